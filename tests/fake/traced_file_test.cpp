// A served file's bytes in a trace that goes to a file: copied from the served file where the
// system can, and the trace byte for byte the one written from memory however the copy goes,
// also when the file changes between the answer and its copy.
#include "app/console_trace.h"
#include "server/request_handler.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace {

using cases::PrintTo;
using server_tests::ConsoleCapture;

std::string lines(std::size_t bytes, const std::string& line) {
    std::string text;
    while (text.size() < bytes) {
        text += line;
    }
    return text;
}

// Pages built when a case runs, not when the test program starts: every test of it runs in a
// process of its own.
std::string largePage() {
    // Large enough for its bytes to be worth a copy.
    return lines(5 * 1024 * 1024, "a line of a large page served as it is\n");
}
std::string crlfPage() {
    return lines(5 * 1024 * 1024, "a line ending in CR LF\r\n");
}
std::string withoutLastLineFeed() {
    return largePage() + "no line feed";
}
std::string mediumPage() {
    return lines(300 * 1024, "a page\n");
}
std::string smallPage() {
    return lines(10 * 1024, "a small page\n");
}
std::string pageWithABackslash() {
    return largePage() + "a back\\slash\n" + largePage();
}

enum class Change { none, cutShort, rewritten };
// How much of the file's bytes the trace takes by copy.
enum class Copied { none, all, firstPiece, allButTheEscaped };

constexpr std::size_t piece = 1 << 20;
constexpr std::size_t whole = 1 << 30;

struct CopyCase {
    const char* name;
    std::string (*content)();
    std::string request;
    bool toFile;
    // Bytes the system copies in one call; 0 where it copies none (a trace opened for
    // appending, another file system, Windows).
    std::size_t perCall;
    // What happens to the file just before the copy call of this number, if anything.
    Change change;
    int changedAtCall;
    Copied copied;
};

const std::string request = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

const CopyCase copyCases[] = {
    {"copies_refused", largePage, request, true, 0, Change::none, 0, Copied::none},
    {"copied_in_one_call", largePage, request, true, whole, Change::none, 0, Copied::all},
    {"copied_in_pieces", largePage, request, true, piece, Change::none, 0, Copied::all},
    {"cut_short_before_it_is_copied", largePage, request, true, whole, Change::cutShort, 1,
     Copied::none},
    {"cut_short_after_a_first_piece", largePage, request, true, piece, Change::cutShort, 2,
     Copied::firstPiece},
    {"rewritten_in_place_before_it_is_copied", largePage, request, true, whole, Change::rewritten,
     1, Copied::none},
    {"to_a_pipe_or_a_terminal", largePage, request, false, whole, Change::none, 0, Copied::none},
    // Not the file's bytes as they are: a dropped CR, an added last line feed.
    {"lines_ending_in_crlf", crlfPage, request, true, whole, Change::none, 0, Copied::none},
    {"without_a_last_line_feed", withoutLastLineFeed, request, true, whole, Change::none, 0,
     Copied::none},
    // Written from the serving thread's buffer, and through the writer's own.
    {"smaller_than_a_copy_is_worth", mediumPage, request, true, whole, Change::none, 0,
     Copied::none},
    {"smaller_than_a_lent_piece", smallPage, request, true, whole, Change::none, 0, Copied::none},
    // Behind an escaped request the response is escaped too: the pieces between the escapes
    // are still the file's bytes.
    {"escaped_behind_an_escaped_request", pageWithABackslash,
     "GET /page.htm HTTP/1.1\r\nX-Path: a\\b\r\n\r\n", true, whole, Change::none, 0,
     Copied::allButTheEscaped},
};

std::size_t copiedOf(Copied copied, std::size_t contentSize) {
    switch (copied) {
    case Copied::all:
        return contentSize;
    case Copied::firstPiece:
        return piece;
    case Copied::allButTheEscaped:
        return contentSize - 1;
    default:
        return 0;
    }
}

class TracedFile : public server_tests::ContentFolder,
                   public ::testing::WithParamInterface<CopyCase> {
protected:
    void SetUp() override {
        fake::reset();
        fake::resetConsole();
        ContentFolder::SetUp();
    }
    void TearDown() override {
        ContentFolder::TearDown();
        fake::resetConsole();
    }

    std::string path() const { return (root / "repo" / "page.htm").string(); }

    // What the connection was sent, the trace written through `std::cout` as it is set up.
    std::string serve(const std::string& bytes) {
        const platform::SOCKET s = fake::openConnection();
        fake::arrive(s, bytes);
        RequestHandler(s).handle();
        return fake::sentBytes(s);
    }
};

TEST_P(TracedFile, TheTraceIsTheOneWrittenFromMemory) {
    const CopyCase& c = GetParam();
    const std::string content = c.content();
    ASSERT_TRUE(write("repo/page.htm", content));
    std::string expectedTrace;
    std::string expectedSent;
    {
        const ConsoleCapture capture;
        expectedSent = serve(c.request);
        expectedTrace = capture.text();
    }
    ASSERT_GT(expectedSent.size(), content.size() / 2);

    fake::scriptConsole(c.toFile, false, false);
    const std::string file = path();
    fake::scriptFileCopies(file, c.perCall, [&c, &content, file](int call) {
        if (call != c.changedAtCall) {
            return;
        }
        if (c.change == Change::cutShort) {
            std::filesystem::resize_file(file, 1000);
        } else if (c.change == Change::rewritten) {
            const auto written = std::filesystem::last_write_time(file);
            std::fstream(file, std::ios::in | std::ios::out | std::ios::binary)
                << std::string(content.size(), 'z');
            // As a clock that moved on shows it, also where the system keeps coarse times.
            std::filesystem::last_write_time(file, written + std::chrono::seconds(1));
        }
    });
    std::string sent;
    {
        ConsoleTrace trace(std::cout);
        sent = serve(c.request);
        trace.finish();
    }
    EXPECT_EQ(sent, expectedSent);
    EXPECT_TRUE(fake::consoleWritten() == expectedTrace)
        << fake::consoleWritten().size() << " bytes traced, " << expectedTrace.size()
        << " expected";
    EXPECT_EQ(fake::consoleCopied(), copiedOf(c.copied, content.size()));
}

INSTANTIATE_TEST_SUITE_P(Copies, TracedFile, ::testing::ValuesIn(copyCases), cases::caseName);

} // namespace
