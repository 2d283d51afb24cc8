// A served file's bytes in the trace, through the writer's own buffers or written in place from
// the serving thread's: the trace is byte for byte the text the handler wrote, to a file or to a
// console.
#include "app/console_trace.h"
#include "server/request_handler.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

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
    // Large enough to be written in place whole.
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

struct TraceCase {
    const char* name;
    std::string (*content)();
    std::string request;
    bool toFile;
};

const std::string request = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

const TraceCase traceCases[] = {
    // Written in place from the serving thread's buffer.
    {"large_to_a_file", largePage, request, true},
    {"to_a_pipe_or_a_terminal", largePage, request, false},
    // Not the file's bytes as they are: a dropped CR, an added last line feed.
    {"lines_ending_in_crlf", crlfPage, request, true},
    {"without_a_last_line_feed", withoutLastLineFeed, request, true},
    // Through the writer's own buffers.
    {"medium_to_a_file", mediumPage, request, true},
    {"smaller_than_a_lent_piece", smallPage, request, true},
    // Behind an escaped request the response is escaped too.
    {"escaped_behind_an_escaped_request", pageWithABackslash,
     "GET /page.htm HTTP/1.1\r\nX-Path: a\\b\r\n\r\n", true},
};

class TracedFile : public server_tests::ContentFolder,
                   public ::testing::WithParamInterface<TraceCase> {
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

    // What the connection was sent, the trace written through `std::cout` as it is set up.
    std::string serve(const std::string& bytes) {
        const platform::SOCKET s = fake::openConnection();
        fake::arrive(s, bytes);
        RequestHandler(s).handle();
        return fake::sentBytes(s);
    }
};

TEST_P(TracedFile, TheTraceIsTheOneWrittenFromMemory) {
    const TraceCase& c = GetParam();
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

    fake::scriptConsole({.isFile = c.toFile});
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
}

INSTANTIATE_TEST_SUITE_P(Sinks, TracedFile, ::testing::ValuesIn(traceCases), cases::caseName);

} // namespace
