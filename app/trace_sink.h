// Where the trace goes, learnt once at start, and what the sink may cost the server: a regular
// file (or the null device) is waited for and never dropped from unless a write fails; anything
// else (a terminal, a pipe, a console window, a device) is a console, which loses the text that
// finds no room once the tracing threads have waited for it a short while in all, so that a reader
// who reads slowly or not at all never sets the server's pace.
#pragma once

#include "platform/console.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class TraceSink {
public:
    TraceSink();
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    // Text reaches the sink at most this long after it was written, however quiet the server
    // is afterwards.
    std::chrono::milliseconds timeBound() const;
    // Text kept for the sink at most, waiting and being written; beyond it a tracing thread waits
    // for room.
    std::size_t bound() const;
    // Text gathered past this much is written at once, without waiting for the time bound.
    std::size_t writeAtOnce() const;
    // A piece at least this large is written by its tracing thread itself, from its own buffer,
    // after what waits, which costs less than a copy and a hand-over to the writer; a console,
    // which must never hold a tracing thread, has every piece copied.
    std::size_t writtenInPlaceAtLeast() const;
    // Whether text that finds no room is left out once the tracing threads have waited
    // `stallPatience` for it in all since the sink last took everything it was given; a file
    // is waited for instead, however long it takes.
    bool dropsWhenStalled() const { return !isFile; }
    std::chrono::milliseconds stallPatience() const;
    // How long the program waits for the sink to take what it was given before it writes to
    // standard error, which may reach the same console; a console is given as long at the end.
    std::chrono::milliseconds drainPatience() const;
    // How long the end of the program waits for the sink to take what is left.
    std::chrono::milliseconds endPatience() const;

    // The notice that stands where `bytes` of the trace are missing, naming the sink.
    std::string leftOutNotice(std::uint64_t bytes) const;

    // Writes the start of `data` with one system call; the count written, or 0 when the write
    // failed or a size limit leaves no room but the room kept for the notice of what is
    // missing. `isLastNotice` is that notice at the end, which may take the room kept for it.
    std::size_t writeSome(const char* data, std::size_t size, bool isLastNotice);

private:
    // How much of `size` bytes one write may take.
    std::size_t allowedOf(std::size_t size, bool isLastNotice) const;

    platform::OutputSink kind;
    // Whether the sink is a file, or the null device, which is waited for like one.
    bool isFile;
    // What the file may still grow by before a size limit refuses writes.
    std::uint64_t room;
    // Whether standard error writes to the same size-limited file: the room is then learnt from
    // the file before each write, so that what both streams wrote counts and the notice fits.
    bool roomShared;
};
