/*
 * Checks which response chooseResponse picks for a request already split into message, target and
 * body, and what it reports of that choice. The tests write files under repo/, call the builder,
 * then compare the response text and, in the larger table, the type line and the trace rendered by
 * RequestHandler::writeChoice. Together the rows spell out the choice: a dot in the target means a
 * file, an empty target in a GET message means the default page, and the rest is an echo of target
 * and body. A refused, missing or oversized file gets the same response as an empty one; the trace
 * tells them apart.
 */
#include "server/response_builder.h"

#include "server/request_handler.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/expected_response.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace {

using cases::caseName;
using cases::PrintTo;

namespace fs = std::filesystem;

using server_tests::ConsoleCapture;
using server_tests::ContentFolder;

using expected_response::cssType;
using expected_response::htmlType;
using expected_response::plainType;
using expected_response::response;

// Ends the expected trace when a file could not be served; it is no part of the response sent to
// the client.
const std::string cannotOpen = "Unable to open file\n";

// The response's text for a request of `messageText` with `target` and `body`.
std::string responseTo(const std::string& messageText, const std::string& target,
                       const std::string& body, const std::string& pageType) {
    // Keeps the text and drops the trace with the temporary. A test that needs the trace calls
    // chooseResponse itself and holds on to the strings it passed.
    return chooseResponse(messageText, target, body, pageType).text;
}

// What the handler's trace says of the builder's choice.
std::string traceOf(const ChosenResponse& chosen) {
    std::ostringstream trace;
    // Uses the handler's own writer, so the escaping of backslashes and NULs is part of what the
    // rows compare. The strings given to chooseResponse must still be alive here.
    RequestHandler::writeChoice(trace, chosen.trace);
    return trace.str();
}

// Lines of `lineCount` numbered lines, each ended by `ending`: a file larger than any one read.
std::string numberedLines(int lineCount, const std::string& ending) {
    // With 30000 lines and "\r\n" this gives 348890 bytes, with "\n" 318890, so a carriage return
    // lost or kept where two reads meet would change the result.
    std::string text;
    for (int i = 0; i < lineCount; ++i) {
        text += "line " + std::to_string(i) + ending;
    }
    return text;
}

// --- the lines of a file ---

struct FileCase {
    const char* name;
    std::string bytes;
    std::string content;
};

class ReadFile : public ContentFolder, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadFile, GivesEveryLineFollowedByOneLineFeed) {
    write("repo/f.txt", GetParam().bytes);
    EXPECT_EQ(responseTo("GET /f.txt HTTP/1.1\n\n", "f.txt", "", htmlType),
              response(htmlType, GetParam().content));
}

// A line ends at "\n", and a "\r" directly before it is dropped; any other "\r" is content. A last
// line without an end gains one, while an empty file has no line and so gains nothing. The row
// with a NUL passes its length of 6, since the literal would otherwise stop at its first byte.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadFile,
    ::testing::Values(FileCase{"LineFeeds", "a\nbc\n", "a\nbc\n"},
                      FileCase{"CarriageReturnLineFeeds", "a\r\nbc\r\n", "a\nbc\n"},
                      FileCase{"LastLineWithoutEnd", "a\nbc", "a\nbc\n"},
                      FileCase{"OneLineWithoutEnd", "x", "x\n"}, FileCase{"Empty", "", ""},
                      FileCase{"EmptyLines", "\n\r\n\n", "\n\n\n"},
                      FileCase{"LoneCarriageReturnStays", "a\rb\r\n", "a\rb\n"},
                      FileCase{"BytesUnchanged", std::string("\0\xff\x1a\tz\n", 6),
                               std::string("\0\xff\x1a\tz\n", 6)},
                      FileCase{"LargeWithCarriageReturns", numberedLines(30000, "\r\n") + "end",
                               numberedLines(30000, "\n") + "end\n"}),
    caseName);

// --- the response chosen ---

struct ResponseCase {
    const char* name;
    std::string messageText;
    // Passed beside the message rather than parsed from it, so a row may pair a target with a
    // message that does not contain it, as FileWithoutGet does.
    std::string target;
    std::string body;
    std::string typeLine;
    std::string content;
    // The whole trace of the choice, with "Unable to open file" at its end where a file was asked
    // for but not served.
    std::string trace;
};

const std::string getRoot = "GET / HTTP/1.1\nHost: h\n\n";
// The file is written with "\r\n" in SetUp; this is its content as served, with the carriage
// return gone.
const std::string portalPage = "<p>portal</p>\n";
const std::string styleSheet = "p { color: red; }\n";

class BuildResponse : public ContentFolder, public ::testing::WithParamInterface<ResponseCase> {
protected:
    void SetUp() override {
        // The override replaces the base's SetUp, so the folder has to be prepared by this call
        // before anything is written into it.
        ContentFolder::SetUp();
        write("repo/portal.htm", "<p>portal</p>\r\n");
        write("repo/a.css", styleSheet);
        write("repo/css/app.js", "run();");
        write("repo/style.CSS", "p {}\n");
        write("repo/a..b.txt", "ab\n");
        write("repo/empty.txt", "");
        // Files whose content is one digit shorter, or longer, than the file.
        write("repo/ten.txt", "ab\r\ncd\r\nef");
        // Nine bytes without a line end are served as ten, and the ten bytes of ten.txt as nine. A
        // length taken from the file's size would be wrong even in its number of digits.
        write("repo/nine.txt", "123456789");
        // The dot makes the target count as a file, yet the name belongs to a folder.
        fs::create_directories(root / "repo" / "dir.d");
        // What the refused targets would reach if they were not refused.
        write("x.htm", "outside\n");
        write("b.txt", "outside\n");
        // Lets "a/../../b.txt" resolve step by step from repo/ to the b.txt outside it, so an
        // empty answer comes from the refusal and not from a missing folder.
        fs::create_directories(root / "repo" / "a");
        // A name only some file systems hold; where it cannot be made, nothing is lost.
        writeAsNamed("repo/sub\\x.txt", "named with a backslash\n");
    }
};

TEST_P(BuildResponse, AnswersWithTheChosenContentAndTracesTheChoice) {
    const ResponseCase& c = GetParam();
    // Has to be in place before the builder runs, or output written during the choice would go
    // unnoticed.
    ConsoleCapture console;
    const ChosenResponse chosen = chooseResponse(c.messageText, c.target, c.body, htmlType);
    EXPECT_EQ(chosen.text, response(c.typeLine, c.content));
    EXPECT_EQ(chosen.typeLine, c.typeLine);
    EXPECT_EQ(traceOf(chosen), c.trace);
    EXPECT_EQ(console.text(), "") << "the handler writes the trace";
}

std::string getOf(const std::string& target) {
    return "GET /" + target + " HTTP/1.1\nHost: h\n\n";
}

std::string getTrace(const std::string& target) {
    // The size is the length of the target, not of the file: "a.css" gives 5. The target is
    // inserted unescaped, so rows with a backslash or a NUL write their trace out by hand.
    return "\n  fileName: " + target + "\n  size: " + std::to_string(target.size()) + "\n";
}

// Whether the message contains "GET" decides the form of the trace: fileName with the target, or
// Message with the body. The body's size leaves out its last line feed, so "hello\nthere\n" is
// traced as 11 although all 12 bytes are echoed; a target's line feed is counted, so "page\n" is
// 5.
INSTANTIATE_TEST_SUITE_P(
    DefaultPageAndEcho, BuildResponse,
    ::testing::Values(
        ResponseCase{"DefaultPage", getRoot, "", "", htmlType, portalPage, getTrace("")},
        // "GET" anywhere in the message makes it a GET message.
        ResponseCase{"DefaultPageForGetInAHeader", "POST / HTTP/1.1\nX-Verb: GET\n\n", "", "",
                     htmlType, portalPage, getTrace("")},
        ResponseCase{"EchoOfBodyWithoutGet", "POST / HTTP/1.1\nHost: h\n\nhello\nthere\n", "",
                     "hello\nthere\n", plainType, "hello\nthere\n",
                     "\n  Message: hello\nthere\n  size: 11\n"},
        ResponseCase{"EmptyEchoWithoutGet", "PUT / HTTP/1.1\n\n", "", "", plainType, "",
                     "\n  Message:   size: 0\n"},
        ResponseCase{"EchoOfTarget", getOf("status"), "status", "", plainType, "status",
                     getTrace("status")},
        ResponseCase{"EchoOfTargetAndBody", getOf("note") + "hello there\n", "note",
                     "hello there\n", plainType, "notehello there\n", getTrace("note")},
        ResponseCase{"EchoOfTargetWithItsLineFeed", "GET /page\n", "page\n", "", plainType,
                     "page\n", getTrace("page\n")},
        // The target is echoed verbatim, escapes and query included.
        ResponseCase{"EchoIsNotDecoded", getOf("a%20b?q=1"), "a%20b?q=1", "", plainType,
                     "a%20b?q=1", getTrace("a%20b?q=1")},
        // What a form of another site can send: as a page it would run on the server's origin.
        ResponseCase{"EchoOfAScriptIsPlainText", "POST /x HTTP/1.1\n\nx=<script>run()</script>\n",
                     "", "x=<script>run()</script>\n", plainType, "x=<script>run()</script>\n",
                     "\n  Message: x=<script>run()</script>\n  size: 24\n"},
        ResponseCase{"EchoNamedCssIsAStyleSheet", getOf("css"), "css", "", cssType, "css",
                     getTrace("css")}),
    caseName);

// A lower-case "css" anywhere in the target, even in a folder name, selects the style sheet type;
// otherwise a file gets the caller's type, whatever its extension.
INSTANTIATE_TEST_SUITE_P(
    Files, BuildResponse,
    ::testing::Values(ResponseCase{"StyleSheet", getOf("a.css"), "a.css", "", cssType, styleSheet,
                                   getTrace("a.css")},
                      ResponseCase{"CssInTheFolderName", getOf("css/app.js"), "css/app.js", "",
                                   cssType, "run();\n", getTrace("css/app.js")},
                      ResponseCase{"CssTestIsCaseSensitive", getOf("style.CSS"), "style.CSS", "",
                                   htmlType, "p {}\n", getTrace("style.CSS")},
                      ResponseCase{"DoubleDotInsideAName", getOf("a..b.txt"), "a..b.txt", "",
                                   htmlType, "ab\n", getTrace("a..b.txt")},
                      // A file needs no GET: a dot in the target is enough.
                      ResponseCase{"FileWithoutGet", "PUT /x HTTP/1.1\n\n", "a..b.txt", "",
                                   htmlType, "ab\n", "\n  Message:   size: 0\n"},
                      ResponseCase{"LengthADigitShorterThanTheFile", getOf("ten.txt"), "ten.txt",
                                   "", htmlType, "ab\ncd\nef\n", getTrace("ten.txt")},
                      ResponseCase{"LengthADigitLongerThanTheFile", getOf("nine.txt"), "nine.txt",
                                   "", htmlType, "123456789\n", getTrace("nine.txt")},
                      ResponseCase{"EmptyFile", getOf("empty.txt"), "empty.txt", "", htmlType, "",
                                   getTrace("empty.txt")},
                      ResponseCase{"MissingFile", getOf("missing.txt"), "missing.txt", "", htmlType,
                                   "", getTrace("missing.txt") + cannotOpen},
                      ResponseCase{"TheContentFolderItself", getOf("."), ".", "", htmlType, "",
                                   getTrace(".") + cannotOpen},
                      ResponseCase{"AFolderWithADot", getOf("dir.d"), "dir.d", "", htmlType, "",
                                   getTrace("dir.d") + cannotOpen}),
    caseName);

// In the Nul row the explicit length of 10 keeps the part behind the NUL. A path cut at the NUL
// would name the existing a.css, so the empty content shows that the target was refused; the type
// is still chosen from the target's text.
INSTANTIATE_TEST_SUITE_P(
    RefusedTargets, BuildResponse,
    ::testing::Values(ResponseCase{"ParentFolder", getOf("../x.htm"), "../x.htm", "", htmlType, "",
                                   getTrace("../x.htm") + cannotOpen},
                      ResponseCase{"ParentThroughASubfolder", getOf("a/../../b.txt"),
                                   "a/../../b.txt", "", htmlType, "",
                                   getTrace("a/../../b.txt") + cannotOpen},
                      ResponseCase{"Backslash", getOf("sub\\x.txt"), "sub\\x.txt", "", htmlType, "",
                                   // The trace shows the backslash escaped.
                                   "\n  fileName: sub\\\\x.txt\n  size: 9\n" + cannotOpen},
                      ResponseCase{"Colon", getOf("c:x.txt"), "c:x.txt", "", htmlType, "",
                                   getTrace("c:x.txt") + cannotOpen},
                      ResponseCase{"Nul", getOf("a.css"), std::string("a.css\0.htm", 10), "",
                                   cssType, "",
                                   // The trace shows the NUL escaped, and its true size.
                                   "\n  fileName: a.css\\x00.htm\n  size: 10\n" + cannotOpen}),
    caseName);

TEST_F(ContentFolder, ResponseBytesOfTheDefaultPageAndAnEmptyEcho) {
    write("repo/portal.htm", "<title>t</title>\r\n<p>hi</p>");
    // The page is 27 bytes on disk and 27 as served: the first line loses its carriage return and
    // the last gains a line feed.
    EXPECT_EQ(responseTo(getRoot, "", "", htmlType),
              expected_response::head(htmlType, 27) + "<title>t</title>\n<p>hi</p>\n");
    EXPECT_EQ(responseTo("DELETE / HTTP/1.1\n\n", "", "", htmlType),
              expected_response::head(plainType, 0));
}

TEST_F(ContentFolder, AQueryIsPartOfTheFileName) {
    if (!write("repo/app.js?v=2", "v2\n")) {
        GTEST_SKIP() << "this file system cannot hold a name with '?'";
    }
    // A decoy: if the query were cut off, this file's "plain" would be served instead of "v2".
    write("repo/app.js", "plain\n");
    EXPECT_EQ(responseTo(getOf("app.js?v=2"), "app.js?v=2", "", htmlType),
              response(htmlType, "v2\n"));
}

// The caller's line goes with the operator's own pages; an echo and a style sheet have their own.
TEST_F(ContentFolder, TheContentTypeLineOfTheCallerIsUsedAsItIsForFilesOnly) {
    const std::string otherType = "Content-Type: application/xhtml+xml\n";
    write("repo/portal.htm", "<p>portal</p>\n");
    write("repo/page.htm", "<p>page</p>\n");
    EXPECT_EQ(responseTo(getRoot, "", "", otherType), response(otherType, "<p>portal</p>\n"));
    EXPECT_EQ(responseTo(getOf("page.htm"), "page.htm", "", otherType),
              response(otherType, "<p>page</p>\n"));
    EXPECT_EQ(responseTo(getOf("missing.htm"), "missing.htm", "", otherType),
              response(otherType, ""));
    EXPECT_EQ(responseTo(getOf("ping"), "ping", "", otherType), response(plainType, "ping"));
    // No such file exists, so the content is empty, but the target's "css" still outranks the
    // caller's type.
    EXPECT_EQ(responseTo(getOf("ping.css"), "ping.css", "", otherType), response(cssType, ""));
}

TEST_F(ContentFolder, AChangedFileIsServedChanged) {
    write("repo/note.txt", "first\n");
    EXPECT_EQ(responseTo(getOf("note.txt"), "note.txt", "", htmlType),
              response(htmlType, "first\n"));
    // The new content differs in length as well, 15 bytes after 6, so a remembered length would
    // show up just as remembered content would.
    write("repo/note.txt", "second, longer\n");
    EXPECT_EQ(responseTo(getOf("note.txt"), "note.txt", "", htmlType),
              response(htmlType, "second, longer\n"));
}

// Files of the largest size served and one byte larger, holes that read as zero bytes.
TEST_F(ContentFolder, AFileOverTheLargestSizeIsAnsweredLikeAMissingFile) {
    write("repo/largest.txt", "");
    // resize_file needs an existing file, hence the empty write before it. The limit applies to
    // the size on disk: this file is served with an added line feed, one byte more than
    // largestFile.
    fs::resize_file(root / "repo" / "largest.txt", largestFile);
    write("repo/larger.txt", "");
    fs::resize_file(root / "repo" / "larger.txt", largestFile + 1);

    const std::string largest = responseTo(getOf("largest.txt"), "largest.txt", "", htmlType);
    // Compared without printing: a failure would print megabytes of zero bytes.
    EXPECT_TRUE(largest == response(htmlType, std::string(largestFile, '\0') + "\n"));
    // The trace's pieces are views of the request's texts: they live as long as the choice.
    const std::string target = "larger.txt";
    const std::string request = getOf(target);
    const ChosenResponse larger = chooseResponse(request, target, "", htmlType);
    EXPECT_TRUE(larger.text == response(htmlType, ""));
    EXPECT_EQ(traceOf(larger), getTrace("larger.txt") + cannotOpen);
}

} // namespace
