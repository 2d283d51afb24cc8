// Lines for standard error written while the server serves.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The lines are written with `write` (which may take as long as the console does) by a thread of
// their own, waiting while there is none, so that a console that takes nothing (a pipe nobody
// reads, a terminal stopped with Ctrl-S) never holds the thread that writes them. At most `bound`
// bytes wait to be written; a line that finds no room is left out.
class ErrorLines {
public:
    explicit ErrorLines(std::function<void(std::string_view)> write, std::size_t bound = 64 * 1024);
    // Waits a moment for what is left to be written.
    ~ErrorLines();
    ErrorLines(const ErrorLines&) = delete;
    ErrorLines& operator=(const ErrorLines&) = delete;

    // Never waits for the console.
    void write(std::string line);
    // Waits at most `patience` for every line handed over to be written; whether they were.
    bool drain(std::chrono::milliseconds patience);

private:
    struct Shared;

    // Also the writer thread's, which may outlive this object in a write that never returns.
    std::shared_ptr<Shared> shared;
};

// The lines for the process's standard error, written as the start-up messages are.
ErrorLines& standardErrorLines();
