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

using server_tests::ConsoleCapture;

// Lines enough for a response that is lent to the trace's writer whole.
std::string lines(std::size_t bytes, const std::string& line) {
    std::string text;
    while (text.size() < bytes) {
        text += line;
    }
    return text;
}

const std::string plain = lines(300 * 1024, "a line of a large page that is served as it is\n");

enum class Change { none, cutShort, rewritten };

struct CopyCase {
    const char* name;
    std::string content;
    std::string request;
    bool toFile;
    // Bytes the system copies in one call; 0 where it copies none (a trace opened for
    // appending, another file system, Windows).
    std::size_t perCall;
    // What happens to the file just before the copy call of this number, if anything.
    Change change;
    int changedAtCall;
    // How much of the file's bytes the trace should have taken by copy.
    std::size_t copied;
};

const std::string request = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

const CopyCase copyCases[] = {
    {"copies_refused", plain, request, true, 0, Change::none, 0, 0},
    {"copied_in_one_call", plain, request, true, 1 << 30, Change::none, 0, plain.size()},
    {"copied_in_pieces", plain, request, true, 4096, Change::none, 0, plain.size()},
    {"cut_short_before_it_is_copied", plain, request, true, 1 << 30, Change::cutShort, 1, 0},
    {"cut_short_after_a_first_piece", plain, request, true, 4096, Change::cutShort, 2, 4096},
    {"rewritten_in_place_before_it_is_copied", plain, request, true, 1 << 30, Change::rewritten, 1,
     0},
    {"to_a_pipe_or_a_terminal", plain, request, false, 1 << 30, Change::none, 0, 0},
    // Not the file's bytes as they are: a dropped CR, an added last line feed.
    {"lines_ending_in_crlf", lines(300 * 1024, "a line ending in CR LF\r\n"), request, true,
     1 << 30, Change::none, 0, 0},
    {"without_a_last_line_feed", plain + "no line feed", request, true, 1 << 30, Change::none, 0,
     0},
    // Written through the writer's own buffer.
    {"smaller_than_a_lent_piece", lines(10 * 1024, "a small page\n"), request, true, 1 << 30,
     Change::none, 0, 0},
    // Behind an escaped request the response is escaped too: the pieces between the escapes
    // are still the file's bytes.
    {"escaped_behind_an_escaped_request", plain + "a back\\slash\n" + plain,
     "GET /page.htm HTTP/1.1\r\nX-Path: a\\b\r\n\r\n", true, 1 << 30, Change::none, 0,
     2 * plain.size() + 12},
};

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
    ASSERT_TRUE(write("repo/page.htm", c.content));
    std::string expectedTrace;
    std::string expectedSent;
    {
        const ConsoleCapture capture;
        expectedSent = serve(c.request);
        expectedTrace = capture.text();
    }
    ASSERT_GT(expectedSent.size(), c.content.size() / 2);

    fake::scriptConsole(c.toFile, false, false);
    const std::string file = path();
    fake::scriptFileCopies(file, c.perCall, [&c, file](int call) {
        if (call != c.changedAtCall) {
            return;
        }
        if (c.change == Change::cutShort) {
            std::filesystem::resize_file(file, 1000);
        } else if (c.change == Change::rewritten) {
            const auto written = std::filesystem::last_write_time(file);
            std::fstream(file, std::ios::in | std::ios::out | std::ios::binary)
                << std::string(c.content.size(), 'z');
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
    EXPECT_EQ(fake::consoleCopied(), c.copied);
}

INSTANTIATE_TEST_SUITE_P(Copies, TracedFile, ::testing::ValuesIn(copyCases), cases::caseName);

} // namespace
