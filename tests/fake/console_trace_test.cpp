// The trace's stream buffer over the fake platform's scripted console: one that takes
// everything, one that stops taking output, one whose writes fail, and a file.
#include "app/console_trace.h"
#include "tests/support/fake_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using fake::scriptConsole;
std::string written() {
    return fake::consoleWritten();
}

// A console that is not a file unless asked, and holds nothing written before.
class ConsoleTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::resetConsole();
        scriptConsole(false, false, false);
    }
    void TearDown() override { fake::resetConsole(); }
};

std::string notice(std::size_t bytes) {
    return "\n  Trace dropped: " + std::to_string(bytes) +
           " bytes could not be written to the console\n";
}

} // namespace

TEST_F(ConsoleTraceTest, TwoThreadsTextArrivesWholeEachInItsOwnOrder) {
    std::ostream stream(nullptr);
    ConsoleTrace trace(stream);
    // Two streams over the one buffer, as the two threads of the program write std::cout.
    std::ostream other(stream.rdbuf());
    const auto writeLines = [](std::ostream& out, char name) {
        for (int i = 0; i < 2000; ++i) {
            out << name + std::to_string(i) + "\n" << std::flush;
        }
    };
    std::thread first(writeLines, std::ref(stream), 'a');
    std::thread second(writeLines, std::ref(other), 'b');
    first.join();
    second.join();
    trace.drain(std::chrono::seconds(10));

    int nextOf[2] = {0, 0};
    std::size_t start = 0;
    const std::string text = written();
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        int& next = nextOf[line[0] == 'a' ? 0 : 1];
        ASSERT_EQ(line.substr(1), std::to_string(next)) << line;
        ++next;
        start = end + 1;
    }
    EXPECT_EQ(nextOf[0], 2000);
    EXPECT_EQ(nextOf[1], 2000);
}

TEST_F(ConsoleTraceTest, StoppedConsoleHoldsNoWriterAndTheGapIsCountedExactly) {
    std::ostream stream(nullptr);
    ConsoleTrace trace(stream);
    std::string sent;
    for (int i = 0; sent.size() < 2 * 1024 * 1024; ++i) {
        sent += "line " + std::to_string(i) + " of text the stopped console does not take\n";
    }
    scriptConsole(false, true, false);
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < sent.size(); at += 1000) {
        stream << sent.substr(at, 1000) << std::flush;
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(5));

    // Once the console has taken what was kept, the trace goes on behind the notice.
    scriptConsole(false, false, false);
    trace.drain(std::chrono::seconds(10));
    stream << "after\n" << std::flush;
    trace.drain(std::chrono::seconds(10));
    EXPECT_TRUE(stream.good());

    const std::string text = written();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex("\n  Trace dropped: ([0-9]+) bytes")));
    const std::size_t dropped = std::stoul(found[1].str());
    const std::size_t kept = static_cast<std::size_t>(found.position(0));
    // What was kept is the start of what was sent, the rest is counted, and the trace goes on.
    EXPECT_EQ(kept + dropped, sent.size());
    EXPECT_EQ(text, sent.substr(0, kept) + notice(dropped) + "after\n");
}

TEST_F(ConsoleTraceTest, FailedWritesAreCountedAndTheTraceComesBack) {
    for (const bool isFile : {false, true}) {
        SCOPED_TRACE(isFile ? "file" : "console");
        SetUp();
        scriptConsole(isFile, false, false);
        std::ostream stream(nullptr);
        ConsoleTrace trace(stream);
        stream << "kept\n" << std::flush;
        trace.drain(std::chrono::seconds(10));
        scriptConsole(isFile, false, true);
        for (int i = 0; i < 10; ++i) {
            stream << "lost " << i << '\n' << std::flush;
            trace.drain(std::chrono::seconds(10));
        }
        scriptConsole(isFile, false, false);
        stream << "back\n" << std::flush;
        trace.drain(std::chrono::seconds(10));
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(written(), "kept\n" + notice(10 * 7) + "back\n");
    }
}

TEST_F(ConsoleTraceTest, ToAFileSmallPiecesAreGatheredAndALargeOneIsWrittenWithoutACopy) {
    scriptConsole(true, false, false);
    std::ostream stream(nullptr);
    ConsoleTrace trace(stream);
    const std::string large(200 * 1024, 'x');
    stream << "a"
           << "b" << 7 << std::flush;
    stream << "head\n" << large << std::flush;
    trace.drain(std::chrono::seconds(10));

    EXPECT_EQ(written(), "ab7head\n" + large);
    const std::vector<const char*> from = fake::consoleWrittenFrom();
    ASSERT_EQ(from.size(), 3U);
    EXPECT_EQ(from[2], large.data());
}
