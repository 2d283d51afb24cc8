// The look at the content folder: what the server would make of each name and each file's start,
// the walk's bounds and links, and the lines that tell it.
#include "server/content_look.h"

#include "app/start_up_messages.h"
#include "server/console_lines.h"
#include "tests/support/case_name.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using cases::caseName;
using cases::PrintTo;

namespace fs = std::filesystem;

using Faults = std::vector<ContentFault>;
// The faults a name alone can earn, shortened so that each row of the table below stays readable.
constexpr ContentFault neverSent = ContentFault::neverSentByBrowser;
constexpr ContentFault refused = ContentFault::refusedName;
constexpr ContentFault noDot = ContentFault::noDot;
constexpr ContentFault surprising = ContentFault::surprisingType;

// `target` is the path below the content folder, with forward slashes and no leading one. `faults`
// is compared as a vector, so order counts as well as content: "my notes" must give neverSent
// first and noDot second.
struct NameCase {
    const char* name;
    std::string target;
    Faults faults;
};

class FaultsOfName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FaultsOfName, FollowTheServersRules) {
    EXPECT_EQ(faultsOfName(GetParam().target), GetParam().faults);
}

// The rows also fix which faults exclude one another. "con.CSS" gives refused alone, although its
// capital ending would be surprising by itself, and "aux" gives noDot alone, although the same
// kind of name with a dot is refused. Only neverSent is seen here beside another fault.
INSTANTIATE_TEST_SUITE_P(
    Names, FaultsOfName,
    ::testing::Values(
        NameCase{"page", "portal.htm", {}}, NameCase{"styleSheet", "portal.css", {}},
        // "?" and "%" reach the server as they stand, and the name is taken verbatim.
        NameCase{"questionMark", "a?b.htm", {}}, NameCase{"percent", "100%.htm", {}},
        NameCase{"space", "my page.htm", {neverSent}},
        NameCase{"spaceInFolder", "my docs/a.htm", {neverSent}},
        NameCase{"nonAscii", "caf\xc3\xa9.htm", {neverSent}},
        NameCase{"fragment", "notes#1.htm", {neverSent}},
        NameCase{"quote", "a\"b.htm", {neverSent}}, NameCase{"braces", "{x}.htm", {neverSent}},
        NameCase{"backtick", "a`b.htm", {neverSent}}, NameCase{"angle", "a<b.htm", {neverSent}},
        NameCase{"tab", "a\tb.htm", {neverSent}}, NameCase{"delete", "a\x7f.htm", {neverSent}},
        NameCase{"noDot", "README", {noDot}},
        // The request target is the path: a dot in a folder's name makes it a file's.
        NameCase{"noDotInFolder", "docs/guide", {noDot}},
        NameCase{"dotInFolderOnly", "v1.0/LICENSE", {}},
        NameCase{"spaceAndNoDot", "my notes", {neverSent, noDot}},
        // Without a dot it is an echo, and the server never checks the name.
        NameCase{"deviceWithoutDot", "aux", {noDot}}, NameCase{"device", "con.txt", {refused}},
        NameCase{"deviceInFolder", "sub/NUL.css", {refused}},
        NameCase{"backslash", "a\\b.htm", {refused}}, NameCase{"colon", "x:y.htm", {refused}},
        NameCase{"dotsAlone", "...", {refused}},
        NameCase{"capitalEnding", "STYLE.CSS", {surprising}},
        NameCase{"scriptUnderCss", "css/app.js", {surprising}},
        NameCase{"cssInName", "mycss.htm", {surprising}},
        NameCase{"refusedBeforeType", "con.CSS", {refused}}),
    caseName);

// `size` and `firstBytes` are independent inputs: a row can claim 16 MiB and supply a single byte,
// so the size limit is tested without building a large file. An empty `fault` means that the file
// is served as it is.
struct ContentCase {
    const char* name;
    bool opened;
    std::uint64_t size;
    std::string firstBytes;
    std::optional<ContentFault> fault;
};

class FaultOfContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(FaultOfContent, TellsWhatTheServerWouldSpoilOrRefuse) {
    const ContentCase& row = GetParam();
    EXPECT_EQ(faultOfContent(row.opened, row.size, row.firstBytes), row.fault);
}

constexpr std::uint64_t mib = 1024 * 1024;

// Both limits are tested on each side. Exactly 16 MiB passes and one byte more is too large; a NUL
// at index 4095 is the last one noticed, and at index 4096 it goes unseen. The string that begins
// with NUL needs its explicit length, because the constructor without one would stop at once and
// give an empty string.
INSTANTIATE_TEST_SUITE_P(
    Contents, FaultOfContent,
    ::testing::Values(
        ContentCase{"text", true, 6, "hello\n", std::nullopt},
        ContentCase{"empty", true, 0, "", std::nullopt},
        ContentCase{"crLfAndUtf8", true, 9, "caf\xc3\xa9\r\n", std::nullopt},
        ContentCase{"notOpened", false, 0, "", ContentFault::unreadable},
        ContentCase{"largestServed", true, 16 * mib, "x", std::nullopt},
        ContentCase{"oneByteTooLarge", true, 16 * mib + 1, "", ContentFault::tooLarge},
        ContentCase{"nulFirst", true, 4, std::string("\0PNG", 4), ContentFault::notText},
        ContentCase{"nulLastTested", true, 4096, std::string(4095, 'x') + '\0',
                    ContentFault::notText},
        ContentCase{"nulBeyondTested", true, 4097, std::string(4096, 'x') + '\0', std::nullopt}),
    caseName);

class WalkTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty path, `root` would be a
    // plain "repo" in the working directory, and the tests would write there.
    void SetUp() override { ASSERT_FALSE(top.path().empty()); }

    // The first call also creates `root`, so a test that never writes has no content folder. The
    // temporary stream closes at the end of the statement, which puts the bytes in place before a
    // survey reads them; binary mode keeps line feeds as given.
    void write(const fs::path& relative, const std::string& bytes = "text\n") {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << bytes;
    }

    // Appending an empty path leaves a separator at the end of the folder's name.
    std::string folder() const { return (root / "").string(); }

    const ContentSurvey::Found& found(const ContentSurvey& survey, ContentFault fault) {
        return survey.found[static_cast<std::size_t>(fault)];
    }

    // Declared before `root`, whose initializer uses it. As `root` lies one level down,
    // "../outside" is beyond the content folder but still within the temporary one.
    test_support::TemporaryFolder top{"look"};
    const fs::path root = top.path() / "repo";
};

TEST_F(WalkTest, KeepsTheFirstNamesInOrderAndCountsTheRest) {
    // Created out of order, so the sorted result cannot come from the order of creation. "sub/a"
    // sorts by its whole path, behind "f"; by file name alone it would be among the five names
    // kept.
    for (const char* name : {"g", "c", "sub/a", "e", "b", "f", "d"}) {
        write(name);
    }
    write("portal.htm");
    const ContentSurvey survey = surveyContentFolder(folder());
    const ContentSurvey::Found& echoed = found(survey, ContentFault::noDot);
    EXPECT_EQ(echoed.count, 7u);
    EXPECT_EQ(echoed.firstNames, (std::vector<std::string>{"b", "c", "d", "e", "f"}));
    // Seven files without a dot, portal.htm and the folder "sub", which counts as an entry too.
    EXPECT_EQ(survey.entriesLookedAt, 9u);
    EXPECT_FALSE(survey.stoppedAtEntries || survey.stoppedAtTime);
    EXPECT_EQ(contentLookText(survey),
              "webserver: in the content folder, paths without a dot, which the server echoes\n"
              "instead of serving (7 files): b, c, d, e, f and 2 more\n");
}

TEST_F(WalkTest, StopsAtItsBoundOfEntries) {
    for (int i = 0; i < 8; ++i) {
        write(std::string("f") + std::to_string(i) + ".htm");
    }
    // Which five of the eight files come first is up to the file system. None of their names has a
    // fault, so the text is the same whichever they are.
    const ContentSurvey survey = surveyContentFolder(folder(), LookBounds{5, LookBounds{}.time});
    EXPECT_EQ(survey.entriesLookedAt, 5u);
    EXPECT_TRUE(survey.stoppedAtEntries);
    const std::string text = contentLookText(survey);
    EXPECT_EQ(text, "webserver: the look at the content folder stopped at its bound, after 5\n"
                    "entries; what lies beyond them was not looked at\n");
}

TEST_F(WalkTest, NeverFollowsALinkButLooksAtAFileLinksName) {
    write("sub/inner.htm");
    // The one NUL byte would make this file notText if the walk reached it or opened it through a
    // link.
    write("../outside/logo.png", std::string("\0", 1));
    std::error_code error;
    // Each later link is tried only while `error` is clear, since a successful call would clear it
    // and hide an earlier failure.
    fs::create_directory_symlink(".", root / "loop", error);
    if (!error) {
        // The target is resolved from the link's own folder, so this one leads back to `root` and
        // would make a walk that followed it go round.
        fs::create_directory_symlink("..", root / "sub" / "up", error);
    }
    if (!error) {
        fs::create_directory_symlink(top.path() / "outside", root / "out", error);
    }
    if (!error) {
        fs::create_symlink(top.path() / "outside" / "logo.png", root / "logo.htm", error);
    }
    if (!error) {
        fs::create_symlink(top.path() / "nowhere", root / "gone", error);
    }
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    const ContentSurvey survey = surveyContentFolder(folder());
    // repo: sub, loop, out, logo.htm, gone; sub: inner.htm, up.
    EXPECT_EQ(survey.entriesLookedAt, 7u);
    // "gone" is told for its name although its target does not exist. "logo.htm" has a faultless
    // name and is not reported, although the file behind it begins with NUL.
    EXPECT_EQ(contentLookText(survey),
              "webserver: in the content folder, paths without a dot, which the server echoes\n"
              "instead of serving (1 file): gone\n");
}

TEST_F(WalkTest, AMissingFolderGivesNothing) {
    const ContentSurvey survey = surveyContentFolder(folder());
    EXPECT_EQ(survey.entriesLookedAt, 0u);
    EXPECT_EQ(contentLookText(survey), "");
}

TEST(ContentLookText, NamesShowEscapedInLinesThatFit) {
    ContentSurvey survey;
    // The names are added straight to the survey, as some file systems do not allow control
    // characters in a file's name.
    survey.add(ContentFault::neverSentByBrowser, "bell\x07.htm");
    // A line feed too, which the trace keeps: it would break the line in two.
    survey.add(ContentFault::neverSentByBrowser, "lf\n.htm");
    survey.add(ContentFault::neverSentByBrowser, "a name with spaces.htm");
    survey.add(ContentFault::unreadable, "gone.htm");
    const std::string text = contentLookText(survey);
    // The name added last comes first, because names are sorted within their fault. The doubled
    // backslash stands for the visible characters \x07, not for the control byte itself.
    EXPECT_EQ(text,
              "webserver: in the content folder, names a browser never sends as they stand (it\n"
              "escapes a space, \", <, >, `, {, }, control and non-ASCII characters and cuts\n"
              "the path at #) (3 files): a name with spaces.htm, bell\\x07.htm, lf\\x0a.htm\n"
              "webserver: in the content folder, files the server cannot read, which it\n"
              "answers empty (1 file): gone.htm\n");
}

} // namespace
