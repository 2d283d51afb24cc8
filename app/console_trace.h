// The stream buffer behind std::cout while the program runs: the trace goes to standard output
// without either thread ever being held by a console that does not take it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

// Text written is kept in a bounded buffer, in the order written by either thread, and goes out
// at each flush. To a regular file it is written by the writing thread itself, which a file
// never holds for long; to anything else (a terminal, a pipe, a console window) by a writer
// thread of its own. What a console does not take in time is left out and counted, and once it
// takes output again the trace says how many bytes are missing.
class ConsoleTrace : public std::streambuf {
public:
    // Takes the place of `stream`'s buffer until destroyed.
    explicit ConsoleTrace(std::ostream& stream);
    // Hands over what is left, waiting at most a moment for the console to take it.
    ~ConsoleTrace() override;
    ConsoleTrace(const ConsoleTrace&) = delete;
    ConsoleTrace& operator=(const ConsoleTrace&) = delete;

    // Hands over all text written so far and waits at most `patience` for it to be written.
    void drain(std::chrono::milliseconds patience);

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

private:
    struct Shared;

    // Also the writer thread's, which may outlive this object in a write that never returns.
    std::shared_ptr<Shared> shared;
    std::ostream& stream;
    std::streambuf* previous;
};
