// The stream buffer behind std::cout while the program runs: the trace goes to standard output
// a moment after it is written, without any thread that traces ever being held by a console
// that does not take it.
#pragma once

#include <chrono>
#include <memory>
#include <streambuf>

// Text written is appended to a buffer under its lock, in the order written by any thread; one
// writer thread writes what is there in large pieces, at the latest 50 ms after it was written,
// or at once when much has gathered. A flush (std::flush, std::endl) does not make text go out
// sooner: each write already hands its text over, and the writer still waits for the bound or
// for more text; only `drain` hastens it. To a file, a piece as large as a whole response is
// written by the thread that traces it, from its own buffer, after what waits, instead of being
// copied and handed over. What the sink does not take in time (a console), or a write fails to
// write, is left out and counted, and once writing works again, or at the end, the trace says how
// many bytes are missing.
//
// Two facts keep it safe for several threads:
// - It never gets a put area (setp is never called), so every character written reaches
//   overflow or xsputn, which take the lock; a put area would be filled by any thread unlocked.
// - The order is kept per write call: text of one `<<` arrives whole, but a line written with
//   several `<<` may be interleaved with another thread's text. Write a line in one piece where
//   that matters.
class ConsoleTrace : public std::streambuf {
public:
    // Takes the place of `stream`'s buffer until destroyed; learns where standard output goes.
    explicit ConsoleTrace(std::ostream& stream);
    // Writes what is left as `finish` does.
    ~ConsoleTrace() override;
    ConsoleTrace(const ConsoleTrace&) = delete;
    ConsoleTrace& operator=(const ConsoleTrace&) = delete;

    // Has all text written so far written now, and waits for it as long as a console that keeps
    // up needs to show it, or at most `patience`.
    void drain();
    void drain(std::chrono::milliseconds patience);
    // Has everything written out, with the notice of what is missing if anything is, and waits
    // for it as long as the sink deserves: a file until it is written, a console a moment.
    void finish();

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;

private:
    struct Shared;

    // Also the writer thread's, which may outlive this object in a write that never returns.
    std::shared_ptr<Shared> shared;
    std::ostream& stream;
    std::streambuf* previous;
};
