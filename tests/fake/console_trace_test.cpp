// The trace's stream buffer over the fake platform's scripted console: one that takes
// everything, one that stops taking output, one whose writes fail, and a file; on the
// console's own clock where the time bound is what is tested.
#include "app/console_trace.h"
#include "tests/support/fake_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <regex>
#include <sstream>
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
        scriptConsole({});
    }
    void TearDown() override { fake::resetConsole(); }

    // The test's body on a fresh console and then on a fresh file, each named in a failure.
    template <typename Body> void onConsoleThenFile(Body body) {
        for (const bool isFile : {false, true}) {
            SCOPED_TRACE(isFile ? "file" : "console");
            SetUp();
            scriptConsole({.isFile = isFile});
            body(isFile);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
};

// The notice of a gap as a console window, or a file, shows it.
std::string notice(std::size_t bytes, bool isFile = false) {
    return "\n  Trace dropped: " + std::to_string(bytes) + " bytes could not be written to " +
           (isFile ? "the file" : "the console") + "\n";
}

} // namespace

TEST_F(ConsoleTraceTest, TwoThreadsTextArrivesWholeEachInItsOwnOrder) {
    // To a file now and then a line as large as a whole response, which the file is given from
    // the writing thread's own buffer.
    const std::string large(300 * 1024, 'x');
    const auto isLarge = [](bool isFile, int i) { return isFile && i % 400 == 7; };
    onConsoleThenFile([&](bool isFile) {
        std::ostream stream(nullptr);
        ConsoleTrace trace(stream);
        // Two streams over the one buffer, as the two threads of the program write std::cout.
        std::ostream other(stream.rdbuf());
        const auto writeLines = [&](std::ostream& out, char name) {
            for (int i = 0; i < 2000; ++i) {
                const std::string line =
                    name + std::to_string(i) + (isLarge(isFile, i) ? " " + large : "") + "\n";
                out << line << std::flush;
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
            const std::string number = std::to_string(next);
            ASSERT_EQ(line.substr(1), isLarge(isFile, next) ? number + " " + large : number)
                << line.substr(0, 20);
            ++next;
            start = end + 1;
        }
        EXPECT_EQ(nextOf[0], 2000);
        EXPECT_EQ(nextOf[1], 2000);
    });
}

TEST_F(ConsoleTraceTest, StoppedConsoleHoldsNoWriterAndTheGapIsCountedExactly) {
    std::ostream stream(nullptr);
    ConsoleTrace trace(stream);
    // More than a console holds: a whole response of the largest size and its request's trace.
    std::string sent;
    for (int i = 0; sent.size() < 20 * 1024 * 1024; ++i) {
        sent += "line " + std::to_string(i) + " of text the stopped console does not take\n";
    }
    scriptConsole({.stopped = true});
    // Written on a thread of its own, so that a writer held by the console fails the test within a
    // bound rather than at the test's time limit: the console is then started again to free it.
    auto writing = std::async(std::launch::async, [&stream, &sent] {
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < sent.size(); at += 1000) {
            stream << sent.substr(at, 1000) << std::flush;
        }
        return std::chrono::steady_clock::now() - began;
    });
    const bool ended = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;

    // Once the console has taken what was kept, the trace goes on behind the notice.
    scriptConsole({});
    ASSERT_TRUE(ended) << "a writer is held by the stopped console";
    EXPECT_LT(writing.get(), std::chrono::seconds(5));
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
    onConsoleThenFile([&](bool isFile) {
        std::ostream stream(nullptr);
        ConsoleTrace trace(stream);
        stream << "kept\n" << std::flush;
        trace.drain(std::chrono::seconds(10));
        scriptConsole({.isFile = isFile, .failing = true});
        for (int i = 0; i < 10; ++i) {
            stream << "lost " << i << '\n' << std::flush;
            trace.drain(std::chrono::seconds(10));
        }
        scriptConsole({.isFile = isFile});
        stream << "back\n" << std::flush;
        trace.drain(std::chrono::seconds(10));
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(written(), "kept\n" + notice(10 * 7, isFile) + "back\n");
    });
}

TEST_F(ConsoleTraceTest, TheEndSaysWhatIsMissingWithNothingAfterIt) {
    std::ostream stream(nullptr);
    ConsoleTrace trace(stream);
    stream << "kept\n";
    trace.drain(std::chrono::seconds(10));
    scriptConsole({.failing = true});
    stream << "lost\n";
    trace.drain(std::chrono::seconds(10));
    scriptConsole({});
    trace.finish();
    EXPECT_EQ(written(), "kept\n" + notice(5));
}

TEST_F(ConsoleTraceTest, AFileThatStallsIsWaitedForAndLosesNothing) {
    scriptConsole({.isFile = true});
    std::ostream stream(nullptr);
    ConsoleTrace trace(stream);
    // More than is ever kept for a file, and a stall far longer than a console is given.
    const std::string large(9 * 1024 * 1024, 'x');
    scriptConsole({.isFile = true, .stopped = true});
    std::thread restart([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scriptConsole({.isFile = true});
    });
    stream << "head\n" << large << "tail\n";
    restart.join();
    trace.drain(std::chrono::seconds(10));
    EXPECT_EQ(written(), "head\n" + large + "tail\n");
}

TEST_F(ConsoleTraceTest, TextReachesTheSinkWithin50MsHoweverQuietItIsAfterwards) {
    onConsoleThenFile([&](bool) {
        fake::holdConsoleClock();
        std::ostream stream(nullptr);
        ConsoleTrace trace(stream);
        const auto handedOver = fake::consoleNow();
        stream << "one line\n" << std::flush;
        // Gathered for a moment: a flush does not make it go out sooner.
        fake::advanceConsoleClock(std::chrono::milliseconds(49));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(written(), "");
        fake::advanceConsoleClock(std::chrono::milliseconds(1));
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written().empty() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(written(), "one line\n");
        EXPECT_LE(fake::consoleWrites().at(0).at - handedOver, std::chrono::milliseconds(50));
    });
}

TEST_F(ConsoleTraceTest, AThousandConnectionsIn20MsGoOutInAFewLargeWrites) {
    // The trace of one small request, as the server writes it, with its flushes.
    std::string rule(65, '-');
    rule.front() = '\n';
    rule.back() = '\n';
    const auto writeConnection = [&rule](std::ostream& out, int number) {
        out << "\n" + std::string(58, ' ') << "\n\n  Received a request:" << rule << "GET /f"
            << number << ".htm HTTP/1.1\nHost: 127.0.0.1:8085\n\n"
            << rule << "  Message details:" << rule << "\n  fileName: f" << number
            << ".htm\n  size: 8" << std::endl
            << "\n\n  response message:" << rule
            << "HTTP/1.0 200 OK\nContent-Type: text/html\nContent-Length: 2\n\nok" << rule
            << "\nListenThread thread terminating\n"
            << std::flush;
    };
    onConsoleThenFile([&](bool isFile) {
        fake::holdConsoleClock();
        std::ostream stream(nullptr);
        ConsoleTrace trace(stream);
        std::ostringstream expected;
        for (int i = 0; i < 1000; ++i) {
            writeConnection(stream, i);
            writeConnection(expected, i);
            if (i % 50 == 49) {
                fake::advanceConsoleClock(std::chrono::milliseconds(1));
            }
        }
        fake::advanceConsoleClock(std::chrono::milliseconds(50));
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written().size() < expected.str().size() &&
               std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(written(), expected.str());
        // A file takes it all in one write; a console in pieces small enough to show its
        // progress, each of a hundred connections and more.
        const std::size_t writes = fake::consoleWrites().size();
        EXPECT_LE(writes, isFile ? 3U : expected.str().size() / 16384) << writes;
    });
}
