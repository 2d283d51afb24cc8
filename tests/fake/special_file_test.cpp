// What is not a regular file in the content folder: refused at once, as a missing file is, and
// never waited on or read without end.
#include "server/request_handler.h"
#include "server/unserved_files.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/expected_response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using cases::caseName;
using cases::PrintTo;
using server_tests::ConsoleCapture;
using server_tests::ContentFolder;

// What a file that cannot be opened is answered with: the HTML type and an empty body, compared as
// a whole.
const std::string emptyResponse = expected_response::response(expected_response::htmlType, "");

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
    ConsoleCapture console;
    EXPECT_EQ(RequestHandler::buildResponse("GET /special.txt HTTP/1.1\n\n", "special.txt", "",
                                            "Content-Type: text/html\n"),
              emptyResponse);
    // The size in the trace is the length of the name, not of the file: "special.txt" has 11
    // characters, "socket.txt" below has 10.
    EXPECT_EQ(console.text(), "\n  fileName: special.txt\n  size: 11\nUnable to open file\n");
}

TEST_P(SpecialFile, GivesNothingToReadFile) {
    ConsoleCapture console;
    // The path is relative, so the working folder has to lie beside repo for it to name the
    // special file.
    EXPECT_EQ(RequestHandler::readFile("../repo/special.txt"), "");
    EXPECT_EQ(console.text(), "Unable to open file\n");
}

INSTANTIATE_TEST_SUITE_P(NotRegular, SpecialFile, ::testing::ValuesIn(specialCases), caseName);

TEST_F(ContentFolder, ASocketFileIsAnsweredLikeAMissingFile) {
    // Kept as a local so that the descriptor stays open for the whole test, which a `make`
    // function returning a bool could not do.
    const BoundSocket socket((root / "repo" / "socket.txt").string());
    if (!socket.isBound()) {
        GTEST_SKIP() << "no socket file can be made here";
    }
    ConsoleCapture console;
    EXPECT_EQ(RequestHandler::buildResponse("GET /socket.txt HTTP/1.1\n\n", "socket.txt", "",
                                            "Content-Type: text/html\n"),
              emptyResponse);
    EXPECT_EQ(console.text(), "\n  fileName: socket.txt\n  size: 10\nUnable to open file\n");
}

TEST_F(ContentFolder, AFifoIsToldAsNotARegularFile) {
    ASSERT_EQ(::mkfifo((root / "repo" / "fifo.txt").c_str(), 0644), 0);
    std::vector<std::string> lines;
    // The callback holds `lines` by reference, so `lines` is declared first and outlives `files`.
    UnservedFiles files([&](std::string line) { lines.push_back(std::move(line)); });
    ConsoleCapture console;
    RequestHandler::buildResponse("GET /fifo.txt HTTP/1.1\n\n", "fifo.txt", "",
                                  "Content-Type: text/html\n", &files);
    // A fatal check, since lines[0] is read right after it.
    ASSERT_EQ(lines.size(), 1u);
    const std::string reason = "): it is not a regular file (a FIFO, a device or a socket)\n";
    // The tail alone is compared; the front of the line, up to the closing bracket, is left open
    // and shown on failure.
    EXPECT_EQ(lines[0].substr(lines[0].size() - reason.size()), reason) << lines[0];
}

} // namespace
