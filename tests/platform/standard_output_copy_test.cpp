// A file copied to standard output inside the system, on the real system: copied where standard
// output is a file written at its offset, refused where it cannot be (appending, a pipe) and said
// so beforehand, and given back when the file changed since it was opened.
#include "platform/console.h"
#include "platform/regular_file.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Standard output goes to `descriptor` while it lives.
class StandardOutputTo {
public:
    // The original output is duplicated before dup2 replaces it. The flush comes in between so
    // that text stdio still holds goes to the old output and not into the test's file. The caller
    // keeps ownership of `descriptor` and closes it.
    explicit StandardOutputTo(int descriptor) : saved(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        ::dup2(descriptor, STDOUT_FILENO);
    }
    ~StandardOutputTo() {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StandardOutputTo(const StandardOutputTo&) = delete;
    StandardOutputTo& operator=(const StandardOutputTo&) = delete;

private:
    int saved;
};

class StandardOutputCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.empty());
        source = (folder / "source.txt").string();
        std::ofstream(source, std::ios::binary) << content;
        trace = (folder / "trace.txt").string();
    }
    // Reads the file afresh at each call, so it sees what was written through raw descriptors. A
    // file that cannot be opened gives an empty string.
    std::string traced() const {
        std::ifstream in(trace, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Two different halves, so that a copy begun at a wrong offset moves the place where 'a' turns
    // to 'b'.
    const std::string content = std::string(100000, 'a') + std::string(100000, 'b');
    test_support::TemporaryFolder temporary{"output-copy"};
    const fs::path& folder = temporary.path();
    std::string source;
    std::string trace;
};

TEST_F(StandardOutputCopy, AFileWrittenAtItsOffsetTakesTheBytesAsTheyAre) {
    platform::RegularFile file(source.c_str());
    ASSERT_TRUE(file.isOpen());
    const int descriptor = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    std::size_t copied = 0;
    {
        const StandardOutputTo redirected(descriptor);
        EXPECT_TRUE(platform::standardOutputTakesCopies());
        // Moves the output's offset to 5, where the copy has to begin.
        ASSERT_EQ(platform::writeStandardOutput("head\n", 5), 5u);
        // One call may copy less than asked. Had the first taken 60000 bytes, the next would ask
        // for 90000 from offset 110000.
        while (copied < content.size() - 50000) {
            const std::size_t some = platform::copyToStandardOutput(
                file, 50000 + copied, content.size() - 50000 - copied);
            // Without this a copy that makes no progress would loop forever; the count checked
            // below then fails the test.
            if (some == 0) {
                break;
            }
            copied += some;
        }
        // Lands behind the copied bytes only if copying moved the output's offset along.
        ASSERT_EQ(platform::writeStandardOutput("tail\n", 5), 5u);
    }
    ::close(descriptor);
    EXPECT_EQ(copied, content.size() - 50000);
    EXPECT_TRUE(traced() == "head\n" + content.substr(50000) + "tail\n") << traced().size();
}

TEST_F(StandardOutputCopy, WhatCannotTakeACopyIsLeftAsItWas) {
    platform::RegularFile file(source.c_str());
    ASSERT_TRUE(file.isOpen());
    {
        // Appending: the system copies nothing to such a file.
        const int descriptor = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(descriptor, 0);
        const StandardOutputTo redirected(descriptor);
        EXPECT_FALSE(platform::standardOutputTakesCopies());
        // Tried in spite of the refusal: it must report 0 and, as the check after this block
        // shows, leave the file empty.
        EXPECT_EQ(platform::copyToStandardOutput(file, 0, content.size()), 0u);
        ::close(descriptor);
    }
    EXPECT_EQ(traced(), "");
    {
        // Both ends stay open until the copy was tried, since writing to a pipe without a reader
        // raises SIGPIPE.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const StandardOutputTo redirected(ends[1]);
        EXPECT_FALSE(platform::standardOutputTakesCopies());
        EXPECT_EQ(platform::copyToStandardOutput(file, 0, 10), 0u);
        ::close(ends[0]);
        ::close(ends[1]);
    }
    {
        // Not appending this time, so the 0 expected below comes from the source offset, 200000,
        // being the end of the file.
        const int descriptor = ::open(trace.c_str(), O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        const StandardOutputTo redirected(descriptor);
        EXPECT_EQ(platform::copyToStandardOutput(file, content.size(), 10), 0u)
            << "nothing is left from the end on";
        ::close(descriptor);
    }
    EXPECT_EQ(traced(), "");
}

TEST_F(StandardOutputCopy, AFileChangedSinceItWasOpenedIsGivenBack) {
    platform::RegularFile file(source.c_str());
    ASSERT_TRUE(file.isOpen());
    // Stands for the bytes a caller had read before the file was cut from 200000 to 150000.
    const std::string read = content;
    fs::resize_file(source, 150000);
    const int descriptor = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(descriptor, 0);
    {
        const StandardOutputTo redirected(descriptor);
        ASSERT_EQ(platform::writeStandardOutput("head\n", 5), 5u);
        EXPECT_EQ(platform::copyToStandardOutput(file, 0, read.size()), 0u);
        // What was read before is written where the copy began, over what it had copied.
        for (std::size_t done = 0; done < read.size();) {
            const std::size_t some =
                platform::writeStandardOutput(read.data() + done, read.size() - done);
            // Ends the test instead of looping forever; the guard's destructor still puts standard
            // output back.
            ASSERT_GT(some, 0u);
            done += some;
        }
    }
    ::close(descriptor);
    // 5 + 200000 bytes: the content follows the head directly, so the refused copy left the
    // output's offset at 5.
    EXPECT_TRUE(traced() == "head\n" + read) << traced().size();
}

} // namespace
