// Lines for standard error: written in order by a thread of their own, so that a console that
// takes nothing holds nobody who writes them, and bounded while it takes nothing.
#include "server/error_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// A console that takes nothing until it is opened, then keeps what it is given.
class HeldConsole {
public:
    void write(std::string_view text) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return isOpen; });
        kept.append(text);
    }
    void open() {
        const std::lock_guard lock(mutex);
        isOpen = true;
        opened.notify_all();
    }
    std::string text() {
        const std::lock_guard lock(mutex);
        return kept;
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
    std::string kept;
};

TEST(ErrorLines, AConsoleThatTakesNothingHoldsNoWriterAndLinesBeyondTheBoundAreLeftOut) {
    HeldConsole console;
    {
        ErrorLines lines([&](std::string_view text) { console.write(text); }, 30);
        const auto began = std::chrono::steady_clock::now();
        for (const char* line : {"first line\n", "second line\n", "third, left out\n"}) {
            lines.write(line);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "a write waited";
        EXPECT_FALSE(lines.drain(50ms)) << "the console takes nothing yet";

        console.open();
        EXPECT_TRUE(lines.drain(10s));
        EXPECT_EQ(console.text(), "first line\nsecond line\n");
        lines.write("fourth, with room again\n");
        EXPECT_TRUE(lines.drain(10s));
    }
    EXPECT_EQ(console.text(), "first line\nsecond line\nfourth, with room again\n");
}

} // namespace
