// The console the program writes its trace to: standard output, one system call per write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Makes standard input, output and error open descriptors (the null device where one is
// missing), so that no socket made later takes their place, and keeps a console reader that
// goes away, or a limit on the size of the file written, from ending the process: its writes
// fail instead.
// Where standard output is a console that reads bytes in a code page of its own (Windows), makes
// that page UTF-8 until the process ends, and gives the old one back then.
void prepareStandardStreams();

// What standard output is, as far as the trace's writing goes: a sink whose writes never wait
// for a reader (a regular file, the null device), a terminal, a pipe, or another sink whose
// writes may wait (a socket, a console window, a device).
enum class OutputSink { neverWaits, terminal, pipe, mayWait };
OutputSink standardOutputSink();

// How many more bytes standard output takes before a limit on the size of the files the
// process writes refuses them; the largest count where no such limit applies.
std::uint64_t standardOutputRoom();

// Whether standard output and standard error go to the same console, pipe or file, so that what
// is written to one lands among what is written to the other.
bool standardStreamsMeet();

// Writes up to `size` bytes of `data` to standard output with one system call; the count
// written (at least 1), or 0 when nothing could be written.
std::size_t writeStandardOutput(const char* data, std::size_t size);

// Writes UTF-8 text to standard error whole, so that a console shows every name as it is: a
// console that takes text in its own way is given it so.
void writeStandardError(std::string_view text);

// Whether the console window is the program's alone: opened for it (by a double-click) and
// closed the moment it ends, with no shell sharing it that would keep what was written in view.
bool consoleWindowIsOwn();

// Ends the process at once with `status`, running no destructor and no handler of the process:
// for an end that must not wait for a thread still at work. The console is left as it was found.
[[noreturn]] void endProcessNow(int status);

// The clock the trace keeps its time bounds by: the system's steady clock.
std::chrono::steady_clock::time_point consoleClock();

} // namespace platform
