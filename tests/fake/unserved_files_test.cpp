// Why a file was not served, on standard error once per target: the reason for each kind of
// failure, the path looked at, the hint for a query or an escape, and the bound on what is kept.
#include "server/console_lines.h"
#include "server/request_handler.h"
#include "server/response_builder.h"
#include "server/unserved_files.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/expected_response.h"
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using cases::caseName;
using cases::PrintTo;
using server_tests::ConsoleCapture;
using server_tests::ContentFolder;
namespace fs = std::filesystem;

// Expected only behind a target with "?" or "%", as in the Query and Escape cases below.
const std::string verbatimHint = "; the name is used verbatim: what follows \"?\" is part of it "
                                 "and \"%\" escapes are not decoded";

// A message as one line: its lines joined as the words they were broken between.
std::string unwrapped(std::string message) {
    for (std::size_t at = message.find('\n'); at + 1 < message.size();
         at = message.find('\n', at)) {
        message[at] = ' ';
    }
    return message;
}

// Whether each line of a message fits a default console, or is one word too wide for it.
bool fitsTheConsole(const std::string& message) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        if (columnsOf(line) > consoleLineWidth && line.find(' ') != std::string::npos) {
            return false;
        }
    }
    return true;
}

// The handler with the messages it tells kept as one line each, once each is seen to fit.
class Unserved : public ContentFolder {
protected:
    void SetUp() override {
        fake::reset();
        ContentFolder::SetUp();
    }

    // What a request for `target` was sent.
    std::string answer(const std::string& target) {
        const ConsoleCapture console;
        const platform::SOCKET s = fake::openConnection();
        fake::arrive(s, "GET /" + target + " HTTP/1.1\n\n");
        RequestHandler(s, nullptr, &files).handle();
        trace = console.text();
        return fake::sentBytes(s);
    }

    // The full path the line names for a target: the content folder's as the system gives it,
    // then the target as given.
    std::string pathOf(const std::string& target) const {
        // The slash added before normalising stays at the end, so a target can be appended
        // directly. Going through `u8string` gives UTF-8 whatever the system's own path encoding
        // is.
        const std::u8string folder =
            fs::path((root / "repo").string() + "/").lexically_normal().u8string();
        // `u8string` holds char8_t in C++20, which does not convert to std::string, so the bytes
        // are copied one by one.
        return std::string(folder.begin(), folder.end()) + target;
    }

    std::vector<std::string> lines;
    UnservedFiles files{[this](std::string message) {
        EXPECT_TRUE(fitsTheConsole(message)) << message;
        lines.push_back(unwrapped(std::move(message)));
    }};
    std::string trace;
};

struct ReasonCase {
    const char* name;
    std::string target;
    // The line after "webserver: not served: TARGET (".
    std::string rest;
};

class UnservedReason : public Unserved, public ::testing::WithParamInterface<ReasonCase> {
protected:
    void SetUp() override {
        Unserved::SetUp();
        fs::create_directories(root / "repo" / "dir.d");
        write("repo/page.htm", "<p>x</p>\n");
        write("repo/large.txt", "");
        fs::resize_file(root / "repo" / "large.txt", largestFile + 1);
    }
};

TEST_P(UnservedReason, NamesTheTargetThePathAndWhy) {
    const ReasonCase& c = GetParam();
    const std::string path = pathOf(c.target.empty() ? "portal.htm" : c.target);
    std::string rest = c.rest;
    rest.replace(rest.find("PATH"), 4, path);
    EXPECT_EQ(answer(c.target), expected_response::response(expected_response::htmlType, ""));
    EXPECT_NE(trace.find("\nUnable to open file\n\n\n  response message:"), std::string::npos)
        << "the trace as it was: " << trace;
    EXPECT_EQ(lines,
              std::vector<std::string>{"webserver: not served: " + c.target + " (" + rest + "\n"});
}

// "looked for" goes with names that were tried on the disk, "would be" with names refused for
// their form. The refused ones need no file in the folder, since the name alone decides.
INSTANTIATE_TEST_SUITE_P(
    Reasons, UnservedReason,
    ::testing::Values(
        ReasonCase{"Missing", "missing.txt", "looked for PATH): no such file"},
        ReasonCase{"UnderAFileNotAFolder", "page.htm/x.js", "looked for PATH): no such file"},
        ReasonCase{"Folder", "dir.d", "looked for PATH): it is a folder"},
        ReasonCase{"TheDefaultPage", "", "looked for PATH): no such file"},
        ReasonCase{"Large", "large.txt",
                   "looked for PATH): it is larger than 16 MiB (16777217 bytes)"},
        ReasonCase{"Query", "page.htm?v=2", "looked for PATH): no such file" + verbatimHint},
        ReasonCase{"Escape", "my%20page.htm", "looked for PATH): no such file" + verbatimHint},
        ReasonCase{"DotsAlone", ".../page.htm",
                   "would be PATH): the name is refused: a piece of it is dots alone, which could "
                   "climb out of the content folder"},
        ReasonCase{"DeviceName", "con.txt",
                   "would be PATH): the name is refused: a piece of it is a Windows device name"},
        ReasonCase{"Colon", "c:x.txt", "would be PATH): the name is refused: it holds a colon"}),
    caseName);

TEST_F(Unserved, ARefusedNameIsShownAsItStandsAfterTheFolder) {
    // The dots must stay visible in the path: `pathOf` normalises the folder only and appends the
    // target untouched, so the expected text ends in "repo/../x.htm" and not in a folded path.
    answer("../x.htm");
    EXPECT_EQ(lines, std::vector<std::string>{
                         "webserver: not served: ../x.htm (would be " + pathOf("../x.htm") +
                         "): the name is refused: a piece of it is dots alone, which could climb "
                         "out of the content folder\n"});
}

// Broken between words for a console of 80 columns, the paths and the target kept whole.
TEST(UnservedFileLines, AreBrokenBetweenWordsToFitADefaultConsole) {
    EXPECT_EQ(unservedFileLines("app.js?v=2", "/home/me/ui/repo/", true, "no such file"),
              "webserver: not served: app.js?v=2 (looked for /home/me/ui/repo/app.js?v=2): no\n"
              "such file; the name is used verbatim: what follows \"?\" is part of it and \"%\"\n"
              "escapes are not decoded\n");
    const std::string deep = "C:\\Users\\Ann Lee\\" + std::string(70, 'd') + "\\repo\\";
    EXPECT_EQ(
        unservedFileLines("my page.htm", deep, false, "the name is refused: it holds a colon"),
        "webserver: not served: my page.htm (would be\n" + deep +
            "my page.htm):\nthe name is refused: it holds a colon\n");
}

TEST_F(Unserved, EachTargetIsToldOnceAndServedFilesNotAtAll) {
    write("repo/page.htm", "<p>x</p>\n");
    write("repo/empty.txt", "");
    // Three requests for favicon.ico give one line and gone.js another. The page, the empty file
    // and "status" give none: an empty body alone does not count as not served.
    for (const char* target : {"favicon.ico", "page.htm", "favicon.ico", "empty.txt", "gone.js",
                               "favicon.ico", "status"}) {
        answer(target);
    }
    // Stops the test here if the count is wrong, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    // `rfind` from position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(lines[0].rfind("webserver: not served: favicon.ico (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("webserver: not served: gone.js (", 0), 0u) << lines[1];
}

TEST_F(Unserved, ALongTargetIsShortenedAndControlBytesAndLineFeedsAreShownAsEscapes) {
    const std::string target = "a\x1b[2J\x9b" + std::string(230, 'x') + ".txt";
    answer(target);
    ASSERT_EQ(lines.size(), 1u);
    const std::string shown = "a\\x1b[2J\\x9b" + std::string(194, 'x') + "...";
    EXPECT_EQ(lines[0], "webserver: not served: " + shown + " (looked for " + pathOf(shown) +
                            "): no such file\n");

    // A request line without "HTTP" leaves its line feed in the target.
    answer("gone.txt\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "webserver: not served: gone.txt\\x0a (looked for " +
                            pathOf("gone.txt\\x0a") + "): no such file\n");
}

TEST_F(Unserved, AfterTheMostTargetsOneLineSaysTheRestAreNotNamed) {
    // Runs from 0 to `mostTold` + 5, which is 1006 different targets for a limit of 1000. The
    // first 1000 get a line each, the next one brings the closing line and the last five nothing.
    for (std::size_t i = 0; i <= UnservedFiles::mostTold + 5; ++i) {
        const std::string target = "gone" + std::to_string(i) + ".txt";
        // Told directly, without building a response for each of the thousand targets.
        files.tellOnce(target, "../repo/" + target, true, "no such file");
    }
    // A target already named must stay silent after the limit too, and must not bring a second
    // closing line.
    files.tellOnce("gone0.txt", "../repo/gone0.txt", true, "no such file");
    ASSERT_EQ(lines.size(), UnservedFiles::mostTold + 1);
    EXPECT_EQ(lines.back(), "webserver: more files could not be served; those after the first "
                            "1000 are not named\n");
}

} // namespace
