/*
 * Passes lines to a detached thread through a queue that both sides hold by shared_ptr, under one
 * mutex. A line enters in write, and the thread takes it out and writes it with the lock released.
 * One condition variable announces new lines, finished writes and the end alike, so each waiter
 * checks its own condition. The destructor drains first and only then tells the thread to end.
 */
#include "server/error_lines.h"

#include "platform/console.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr std::chrono::milliseconds endPatience{200};

} // namespace

struct ErrorLines::Shared {
    Shared(std::function<void(std::string_view)> writer, std::size_t room)
        : write(std::move(writer)), bound(room) {}

    const std::function<void(std::string_view)> write;
    const std::size_t bound;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;
    // Includes the line being written: its bytes are given back only once its write returns, so a
    // stuck console still counts against the bound.
    std::size_t waitingBytes = 0;
    // A line taken from `waiting` and not yet written.
    bool writing = false;
    bool ending = false;
};

ErrorLines::ErrorLines(std::function<void(std::string_view)> write, std::size_t bound)
    : shared(std::make_shared<Shared>(std::move(write), bound)) {
    std::thread([state = shared] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->ending || !state->waiting.empty(); });
            // Being told to end is not enough to stop: lines still queued are written first.
            if (state->waiting.empty()) {
                return;
            }
            std::string next = std::move(state->waiting.front());
            state->waiting.pop_front();
            state->writing = true;
            lock.unlock();
            state->write(next);
            lock.lock();
            state->waitingBytes -= next.size();
            state->writing = false;
            state->changed.notify_all();
        }
    }).detach();
}

ErrorLines::~ErrorLines() {
    drain(endPatience);
    const std::lock_guard lock(shared->mutex);
    shared->ending = true;
    shared->changed.notify_all();
}

void ErrorLines::write(std::string line) {
    const std::lock_guard held(shared->mutex);
    if (shared->waitingBytes + line.size() > shared->bound) {
        return;
    }
    shared->waitingBytes += line.size();
    shared->waiting.push_back(std::move(line));
    shared->changed.notify_all();
}

bool ErrorLines::drain(std::chrono::milliseconds patience) {
    std::unique_lock lock(shared->mutex);
    // A line being written has already left the queue, so an empty queue alone does not mean that
    // everything is out.
    return shared->changed.wait_for(lock, patience,
                                    [&] { return shared->waiting.empty() && !shared->writing; });
}

ErrorLines& standardErrorLines() {
    static ErrorLines lines(platform::writeStandardError);
    return lines;
}
