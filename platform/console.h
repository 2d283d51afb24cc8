// The console the program writes its trace to: standard output, one system call per write.
#pragma once

#include <cstddef>

namespace platform {

// Makes standard input, output and error open descriptors (the null device where one is
// missing), so that no socket made later takes their place, and keeps a console reader that
// goes away from ending the process: its writes fail instead.
void prepareStandardStreams();

// Whether standard output is a regular file, whose writes never wait for a reader.
bool standardOutputIsFile();

// Writes up to `size` bytes of `data` to standard output with one system call; the count
// written (at least 1), or 0 when nothing could be written.
std::size_t writeStandardOutput(const char* data, std::size_t size);

} // namespace platform
