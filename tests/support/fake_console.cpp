/*
 * Plays the platform's console for tests from one mutex-guarded record shared by both sides: the
 * functions in `fake` script it and read it back, while those in `platform` are what the code
 * under test calls. A write waits while the console is stopped, then is either refused or appended
 * to a text and logged with its time. Times follow the steady clock until a test holds it.
 */
#include "tests/support/fake_console.h"

#include "platform/console.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

namespace {

struct ScriptedConsole {
    std::mutex mutex;
    std::condition_variable changed;
    bool isFile = true;
    bool stopped = false;
    bool failing = false;
    bool ownWindow = false;
    std::string written;
    std::string errorWritten;
    std::vector<fake::ConsoleWrite> writes;
    std::optional<std::chrono::steady_clock::time_point> heldClock;

    // Takes no lock itself: callers already hold `mutex`, which cannot be locked twice by one
    // thread.
    std::chrono::steady_clock::time_point now() const {
        return heldClock ? *heldClock : std::chrono::steady_clock::now();
    }
};

ScriptedConsole console;

} // namespace

namespace fake {

void resetConsole() {
    const std::lock_guard lock(console.mutex);
    console.isFile = true;
    console.stopped = false;
    console.failing = false;
    console.ownWindow = false;
    console.written.clear();
    console.errorWritten.clear();
    console.writes.clear();
    console.heldClock.reset();
    // A writer held by `stopped` sleeps on `changed` and would sleep on after the reset without
    // this.
    console.changed.notify_all();
}

// Leaves the texts, writes, clock and window as they are, so a test can stop and restart the
// console midway.
void scriptConsole(ConsoleScript script) {
    const std::lock_guard lock(console.mutex);
    console.isFile = script.isFile;
    console.stopped = script.stopped;
    console.failing = script.failing;
    console.changed.notify_all();
}

std::string consoleWritten() {
    const std::lock_guard lock(console.mutex);
    return console.written;
}

void scriptOwnWindow(bool own) {
    const std::lock_guard lock(console.mutex);
    console.ownWindow = own;
}

std::string standardErrorWritten() {
    const std::lock_guard lock(console.mutex);
    return console.errorWritten;
}

void holdConsoleClock() {
    const std::lock_guard lock(console.mutex);
    // If the clock is held already, `now` gives the held time back and nothing changes.
    console.heldClock = console.now();
}

void advanceConsoleClock(std::chrono::milliseconds by) {
    const std::lock_guard lock(console.mutex);
    // With no held clock the step is dropped.
    if (console.heldClock) {
        *console.heldClock += by;
    }
}

std::chrono::steady_clock::time_point consoleNow() {
    const std::lock_guard lock(console.mutex);
    return console.now();
}

std::vector<ConsoleWrite> consoleWrites() {
    const std::lock_guard lock(console.mutex);
    return console.writes;
}

} // namespace fake

namespace platform {

void prepareStandardStreams() {}

OutputSink standardOutputSink() {
    const std::lock_guard lock(console.mutex);
    return console.isFile ? OutputSink::neverWaits : OutputSink::mayWait;
}

std::uint64_t standardOutputRoom() {
    return std::numeric_limits<std::uint64_t>::max();
}

// Standard error is a text of its own.
bool standardStreamsMeet() {
    return false;
}

std::size_t writeStandardOutput(const char* data, std::size_t size) {
    std::unique_lock lock(console.mutex);
    // Waiting gives the mutex up, so a test can still script the console. `failing` is read only
    // afterwards: a script that restarts the console and makes it fail turns the held write into a
    // 0.
    console.changed.wait(lock, [] { return !console.stopped; });
    if (console.failing) {
        return 0;
    }
    console.written.append(data, size);
    console.writes.push_back({console.now(), size});
    return size;
}

void writeStandardError(std::string_view text) {
    const std::lock_guard lock(console.mutex);
    console.errorWritten.append(text);
}

bool consoleWindowIsOwn() {
    const std::lock_guard lock(console.mutex);
    return console.ownWindow;
}

std::chrono::steady_clock::time_point consoleClock() {
    const std::lock_guard lock(console.mutex);
    return console.now();
}

} // namespace platform
