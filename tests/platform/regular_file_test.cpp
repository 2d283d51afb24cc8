// The content folder's files as the platform opens and reads them: the size as it was when the
// file was opened, reads that stop at the end, and what is not a file refused.
#include "platform/regular_file.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Each test puts real files into a temporary folder the fixture owns, opens them by path through
// platform::RegularFile and compares the size, the bytes read and the failure code with what was
// written. The fixture makes the folder anew for each test, so names such as a.txt can be used
// again.
class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    std::string write(const std::string& name, const std::string& bytes, bool append = false) {
        const fs::path path = folder / name;
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned. Binary mode keeps "\r\n" as two bytes on Windows too.
        std::ofstream(path, append ? std::ios::binary | std::ios::app : std::ios::binary) << bytes;
        return path.string();
    }

    test_support::TemporaryFolder temporary{"regular-file"};
    // Bound to the member above, which must stay declared first because members are initialised in
    // that order.
    const fs::path& folder = temporary.path();
};

TEST_F(RegularFileTest, OpensAFileWithItsSizeAndReadsItToItsEnd) {
    const std::string path = write("a.txt", "line\r\nnext");
    platform::RegularFile file(path.c_str());
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.sizeWhenOpened(), 10u);
    // The filler shows where reading stopped: 4 and 6 bytes fill indexes 0 to 9, and index 10 must
    // still be '#'.
    std::string buffer(32, '#');
    EXPECT_EQ(file.read(buffer.data(), 4), 4u);
    EXPECT_EQ(file.read(buffer.data() + 4, buffer.size() - 4), 6u) << "a short read at the end";
    EXPECT_EQ(buffer.substr(0, 11), "line\r\nnext#");
    EXPECT_EQ(file.read(buffer.data(), buffer.size()), 0u);
}

TEST_F(RegularFileTest, KeepsTheSizeItHadWhenOpenedWhileTheFileGrows) {
    const std::string path = write("growing.txt", "first\n");
    platform::RegularFile file(path.c_str());
    ASSERT_TRUE(file.isOpen());
    // The file now holds 13 bytes while the open object must still report 6.
    write("growing.txt", "second\n", true);
    EXPECT_EQ(file.sizeWhenOpened(), 6u);
    std::string buffer(6, '#');
    EXPECT_EQ(file.read(buffer.data(), buffer.size()), 6u);
    EXPECT_EQ(buffer, "first\n");
}

TEST_F(RegularFileTest, AnEmptyFileOpensWithSizeZero) {
    const std::string path = write("empty.txt", "");
    platform::RegularFile file(path.c_str());
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.sizeWhenOpened(), 0u);
    char byte = '#';
    EXPECT_EQ(file.read(&byte, 1), 0u);
}

TEST_F(RegularFileTest, RefusesAFolderAndWhatDoesNotExistAndSaysWhy) {
    fs::create_directory(folder / "sub.d");
    const std::string file = write("a.txt", "x");
    // The last entry uses a regular file as if it were a folder, which counts as noSuchFile.
    const std::pair<fs::path, platform::OpenFailure> cases[] = {
        {folder / "sub.d", platform::OpenFailure::folder},
        {folder, platform::OpenFailure::folder},
        {folder / "missing.txt", platform::OpenFailure::noSuchFile},
        {folder / "missing.d" / "x.txt", platform::OpenFailure::noSuchFile},
        {fs::path(file) / "x.txt", platform::OpenFailure::noSuchFile},
    };
    for (const auto& [path, failure] : cases) {
        platform::RegularFile refused(path.string().c_str());
        EXPECT_FALSE(refused.isOpen()) << path;
        EXPECT_EQ(refused.failure(), failure) << path;
        char byte = '#';
        EXPECT_EQ(refused.read(&byte, 1), 0u) << path;
    }
    EXPECT_EQ(platform::RegularFile(file.c_str()).failure(), platform::OpenFailure::none);
}

} // namespace
