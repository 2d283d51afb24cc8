// What the user is told at start: lines that fit a default console, every name shown whole, the
// reason a start failed, and a window of its own kept until it has been read.
#include "app/failed_start.h"
#include "app/start_up_messages.h"
#include "platform/socket_api.h"
#include "server/console_lines.h"
#include "sockets/network_error.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_console.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using cases::caseName;
using cases::PrintTo;

namespace fs = std::filesystem;

// Splits at line feeds only, so a carriage return would stay in its line. A last line counts the
// same with or without its line feed, which is why expectFits checks the ending separately. Blank
// lines come back as empty strings, and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text as one line again: what the user reads, however it was broken.
std::string joined(const std::string& text) {
    std::string line;
    for (const std::string& part : linesOf(text)) {
        // The space goes in only once something has been gathered, so "a\nb\n" becomes "a b". A
        // blank line after that adds a space of its own, so a stray one shows up as a double space
        // in the comparison.
        line += (line.empty() ? "" : " ") + part;
    }
    return line;
}

// Every line fits in 79 columns, but a name that is wider on its own.
void expectFits(const std::string& text, const std::vector<std::string>& wideNames = {}) {
    // A failed ASSERT here leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(text.empty() || text.back() == '\n') << text;
    for (const std::string& line : linesOf(text)) {
        // The exemption needs the whole line to equal the name. A wide name that shares its line
        // with even one other word still fails.
        const bool wideName =
            std::find(wideNames.begin(), wideNames.end(), line) != wideNames.end();
        EXPECT_TRUE(columnsOf(line) <= consoleLineWidth || wideName) << "too wide: " << line;
    }
}

// One call of wrappedLines: the words, the width in columns, and the exact text expected, with a
// line feed after each line.
struct Wrapping {
    const char* name;
    std::vector<std::string> words;
    std::size_t width;
    const char* lines;
};

class WrappingTest : public ::testing::TestWithParam<Wrapping> {};

TEST_P(WrappingTest, BreaksBetweenWordsOnly) {
    EXPECT_EQ(wrappedLines(GetParam().words, GetParam().width), GetParam().lines);
}

// The joining space counts towards the width: "abc de" is 3 + 1 + 2 = 6 columns and stays on one
// line, while "abc def" is 7 and breaks. In the Cyrillic row 6 + 1 + 1 = 8 columns just fit, where
// counting bytes would give 14 and break the line.
INSTANTIATE_TEST_SUITE_P(
    Words, WrappingTest,
    ::testing::Values(
        Wrapping{"fitsExactly", {"abc", "de"}, 6, "abc de\n"},
        Wrapping{"oneColumnOver", {"abc", "def"}, 6, "abc\ndef\n"},
        Wrapping{"wordWiderThanALine", {"a", "0123456789", "b"}, 6, "a\n0123456789\nb\n"},
        Wrapping{"wordWithSpacesKeptWhole", {"in", "C:\\My Files\\x"}, 8, "in\nC:\\My Files\\x\n"},
        // Six Cyrillic letters take twelve bytes but six columns.
        Wrapping{"charactersNotBytes",
                 {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80", "x"},
                 8,
                 "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80 x\n"},
        Wrapping{"nothing", {}, 79, ""}),
    caseName);

// A system error as text and code, and what the user is to read after the "cannot serve on port
// 8085" opening.
struct Reason {
    const char* name;
    const char* text;
    int code;
    const char* told;
};

class CannotServeTest : public ::testing::TestWithParam<Reason> {};

TEST_P(CannotServeTest, TellsTheReasonInWholeLines) {
    // Whether the port is in use is decided by NetworkError from the code, so rows with quite
    // different texts but WSAEADDRINUSE get the same explanation.
    const std::string text = cannotServeText(
        "binding error type:", GetParam().text,
        NetworkError("binding error type:", GetParam().text, GetParam().code).portInUse());
    expectFits(text);
    // Compared as one line, so the wording is fixed but not where it breaks. A line end that comes
    // with the system's text must be gone, or the joined text would differ.
    EXPECT_EQ(joined(text),
              std::string("webserver: cannot serve on port 8085: ") + GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    SystemTexts, CannotServeTest,
    ::testing::Values(
        Reason{"bare", "Permission denied", WSAEACCES, "binding error type: Permission denied"},
        Reason{"lineFeed", "in use\n", 0, "binding error type: in use"},
        Reason{"none", "", 0, "binding error type:"},
        Reason{"portInUse", "Address already in use", WSAEADDRINUSE,
               "another program is using port 8085, perhaps a copy of this one already running "
               "(binding error type: Address already in use)"},
        Reason{"portInUseWindowsText",
               "Only one usage of each socket address is normally permitted.\r\n", WSAEADDRINUSE,
               "another program is using port 8085, perhaps a copy of this one already running "
               "(binding error type: Only one usage of each socket address is normally "
               "permitted.)"},
        Reason{"portInUseNoText", "unknown error 10048", WSAEADDRINUSE,
               "another program is using port 8085, perhaps a copy of this one already running "
               "(binding error type: unknown error 10048)"}),
    caseName);

// The help names the content folder from a working folder below a name in Cyrillic letters and
// with a space, deep enough that the path needs a line of its own.
class HowToUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything can fail: TearDown runs even after a failed assertion in SetUp and
        // needs a folder to go back to.
        original = fs::current_path();
        ASSERT_FALSE(top.path().empty());
        const fs::path folder =
            top.path() / fs::path(u8"Пример") / "a folder of a name long enough";
        fs::create_directories(folder / "run");
        fs::create_directories(folder / "repo");
        fs::current_path(folder / "run");
        // The canonical path has links resolved, so it is the spelling to compare with. It is
        // taken as UTF-8 and copied character by character, because u8string gives char8_t, which
        // std::string does not accept directly.
        const std::u8string path = (fs::canonical(folder) / "repo").u8string();
        repo.assign(path.begin(), path.end());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time `top` goes.
    void TearDown() override { fs::current_path(original); }

    fs::path original;
    test_support::TemporaryFolder top{"help"};
    std::string repo;
};

// The folder exists but is empty, hence the warning about the default page; the false passed on
// stands for a browser that did not open, hence the last message.
TEST_F(HowToUseTest, ShowsTheFolderAsItIsInLinesThatFit) {
    const std::string url = "http://127.0.0.1:8085";
    // The separator is read off the path itself, so the same expectation holds on Windows and
    // elsewhere.
    const std::string page =
        repo + (repo.find('\\') != std::string::npos ? "\\" : "/") + "portal.htm";
    const std::string text = howToUseText(url, false);
    expectFits(text, {repo, page});
    EXPECT_EQ(joined(text), "webserver: serving the files of " + repo + " at " + url +
                                "; press Enter to stop webserver: warning: the default page " +
                                page + " is not there, so the interface will be blank " +
                                "webserver: the browser could not be opened; open " + url +
                                " by hand");
}

TEST_F(HowToUseTest, WithoutTheFolderSaysWhereToStartFrom) {
    // Relative to the "run" folder that SetUp made current, so this removes the same folder `repo`
    // names. The string was built beforehand and keeps its value.
    fs::remove_all(fs::path("..") / "repo");
    const std::string separator = repo.find('\\') != std::string::npos ? "\\" : "/";
    const std::string text = howToUseText("http://127.0.0.1:8085", true);
    expectFits(text, {repo, repo + separator + "portal.htm"});
    // With a forward slash this reads "start the program from bin/ of the unpacked folder, since
    // it looks for ../repo/ from the folder it is started in".
    const std::string advice = "so the interface will be blank; start the program from bin" +
                               separator + " of the unpacked folder, since it looks for .." +
                               separator + "repo" + separator + " from the folder it is started in";
    EXPECT_NE(joined(text).find(advice), std::string::npos) << text;
}

// The parameter says whether the console window belongs to the program alone. The fake console
// outlives a single test, so it is reset on both sides to keep scripted windows and written text
// from passing between tests.
class FailedStartTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fake::resetConsole(); }
    void TearDown() override { fake::resetConsole(); }
};

TEST_P(FailedStartTest, KeepsAWindowOfItsOwnUntilEnter) {
    const bool ownWindow = GetParam();
    fake::scriptOwnWindow(ownWindow);
    std::istringstream input("typed\nafter");
    EXPECT_EQ(endFailedStart("webserver: cannot serve\n", input), EXIT_FAILURE);
    if (ownWindow) {
        EXPECT_EQ(fake::standardErrorWritten(),
                  "webserver: cannot serve\n\nPress Enter to close this window.\n");
        // "typed" and its line feed are 6 characters, so reading stops just before "after".
        EXPECT_EQ(input.tellg(), 6) << "the line up to Enter is read, and no more";
    } else {
        EXPECT_EQ(fake::standardErrorWritten(), "webserver: cannot serve\n");
        EXPECT_EQ(input.tellg(), 0) << "started from a shell, it ends without reading";
    }
}

// Names the two runs Own and Shared in place of gtest's default names.
INSTANTIATE_TEST_SUITE_P(Windows, FailedStartTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Own" : "Shared"; });

} // namespace
