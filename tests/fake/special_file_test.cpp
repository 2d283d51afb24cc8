// What is not a regular file in the content folder: refused at once, as a missing file is, and
// never waited on or read without end.
#include "server/response_builder.h"

#include "server/request_handler.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/expected_response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using cases::caseName;
using cases::PrintTo;
using server_tests::ContentFolder;

// What a file that cannot be opened is answered with: the HTML type and an empty body, compared as
// a whole.
const std::string emptyResponse = expected_response::response(expected_response::htmlType, "");

// The response chosen for `target` and what the handler's trace says of the choice.
struct Answer {
    std::string text;
    std::string trace;
};

Answer answer(const std::string& target) {
    const ChosenResponse chosen =
        chooseResponse("GET /" + target + " HTTP/1.1\n\n", target, "", expected_response::htmlType);
    std::ostringstream trace;
    RequestHandler::writeChoice(trace, chosen.trace);
    return {chosen.text, trace.str()};
}

// A socket bound to `path`, which leaves a socket file there; closed when destroyed.
class BoundSocket {
public:
    // A failure at any step leaves `bound` false instead of throwing, so the test can skip itself.
    explicit BoundSocket(const std::string& path) : descriptor(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, because the copy below takes size() + 1 bytes: with a sun_path of 108
        // bytes, a path of 107 still fits with its closing NUL.
        if (descriptor >= 0 && path.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address),
                           sizeof address) == 0;
        }
    }
    // Closing the descriptor leaves the socket file in the folder, since a bound path stays until
    // it is unlinked.
    ~BoundSocket() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    // A copy would close the same descriptor a second time.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    bool isBound() const { return bound; }

private:
    int descriptor;
    bool bound = false;
};

// `make` is a plain function pointer, so the lambdas in the table can capture nothing and get the
// path as an argument.
struct SpecialCase {
    const char* name;
    // Makes `path` the special file; false when this machine cannot.
    bool (*make)(const server_tests::fs::path& path);
};

// The target is looked up by itself, so it has to be absolute: a relative one would be resolved
// from the working folder here but from the link's folder when opened.
bool linkTo(const char* target, const server_tests::fs::path& path) {
    // With an error code, a link that cannot be made gives false, and so a skipped test, instead
    // of an exception.
    std::error_code error;
    server_tests::fs::create_symlink(target, path, error);
    return !error && server_tests::fs::exists(target);
}

const SpecialCase specialCases[] = {
    // Opened for reading as usual, a FIFO without a writer holds the opening for ever.
    {"Fifo", [](const server_tests::fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
    // Endless: read to its end, it fills the memory.
    {"LinkToDevZero", [](const server_tests::fs::path& path) { return linkTo("/dev/zero", path); }},
    {"LinkToDevNull", [](const server_tests::fs::path& path) { return linkTo("/dev/null", path); }},
    {"LinkToTheTerminal",
     [](const server_tests::fs::path& path) { return linkTo("/dev/tty", path); }},
    {"LinkToAFolder", [](const server_tests::fs::path& path) { return linkTo("/", path); }},
};

class SpecialFile : public ContentFolder, public ::testing::WithParamInterface<SpecialCase> {
protected:
    // The base goes first because it provides `root`. A skip in SetUp also keeps the test body
    // from running.
    void SetUp() override {
        ContentFolder::SetUp();
        if (!GetParam().make(root / "repo" / "special.txt")) {
            GTEST_SKIP() << "cannot make it here";
        }
    }
};

TEST_P(SpecialFile, IsAnsweredLikeAMissingFile) {
    const Answer answered = answer("special.txt");
    EXPECT_EQ(answered.text, emptyResponse);
    EXPECT_EQ(answered.trace, "\n  fileName: special.txt\n  size: 11\nUnable to open file\n");
}

INSTANTIATE_TEST_SUITE_P(NotRegular, SpecialFile, ::testing::ValuesIn(specialCases), caseName);

TEST_F(ContentFolder, ASocketFileIsAnsweredLikeAMissingFile) {
    const BoundSocket socket((root / "repo" / "socket.txt").string());
    if (!socket.isBound()) {
        GTEST_SKIP() << "no socket file can be made here";
    }
    const Answer answered = answer("socket.txt");
    EXPECT_EQ(answered.text, emptyResponse);
    EXPECT_EQ(answered.trace, "\n  fileName: socket.txt\n  size: 10\nUnable to open file\n");
}

TEST_F(ContentFolder, AFifoIsToldAsNotARegularFile) {
    ASSERT_EQ(::mkfifo((root / "repo" / "fifo.txt").c_str(), 0644), 0);
    const ChosenResponse chosen =
        chooseResponse("GET /fifo.txt HTTP/1.1\n\n", "fifo.txt", "", expected_response::htmlType);
    ASSERT_TRUE(chosen.unserved.has_value());
    EXPECT_EQ(chosen.unserved->why, "it is not a regular file (a FIFO, a device or a socket)");
}

} // namespace
