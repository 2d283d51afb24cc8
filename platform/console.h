// The console the program writes its trace to: standard output, one system call per write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class RegularFile;

// Makes standard input, output and error open descriptors (the null device where one is
// missing), so that no socket made later takes their place, and keeps a console reader that
// goes away, or a limit on the size of the file written, from ending the process: its writes
// fail instead.
void prepareStandardStreams();

// Whether standard output is a regular file, whose writes never wait for a reader.
bool standardOutputIsFile();

// How many more bytes standard output takes before a limit on the size of the files the
// process writes refuses them; the largest count where no such limit applies.
std::uint64_t standardOutputRoom();

// Writes up to `size` bytes of `data` to standard output with one system call; the count
// written (at least 1), or 0 when nothing could be written.
std::size_t writeStandardOutput(const char* data, std::size_t size);

// Whether standard output is a file that can take a copy of another file's bytes: a regular file
// not opened for appending, where the system has such a copy.
bool standardOutputTakesCopies();

// Copies up to `size` bytes of `file` from `offset` on to standard output inside the system, so
// that they never pass through the program, with one system call; the count copied, or 0 when
// the system cannot copy them there (standard output opened for appending, on another file
// system, not a file, or no such call) or the file changed since it was opened, and then what
// was copied is given back: the next write to standard output goes where the copy began.
std::size_t copyToStandardOutput(const RegularFile& file, std::uint64_t offset, std::size_t size);

// Writes UTF-8 text to standard error whole, so that a console shows every name as it is: a
// console that takes text in its own way is given it so.
void writeStandardError(std::string_view text);

// Whether the console window is the program's alone: opened for it (by a double-click) and
// closed the moment it ends, with no shell sharing it that would keep what was written in view.
bool consoleWindowIsOwn();

// The clock the trace keeps its time bounds by: the system's steady clock.
std::chrono::steady_clock::time_point consoleClock();

} // namespace platform
