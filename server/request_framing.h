// Where a request ends, judged from the bytes that have arrived: its head ends at the first blank
// line, and its body is as long as the head's Content-Length says.
#pragma once

#include <cstddef>
#include <string_view>

// No request is read beyond this many bytes.
inline constexpr std::size_t maxRequestBytes = 1024 * 1024;

// How much of a request is still to come, judged from the bytes that have arrived: the rest of a
// head until its blank line, then as many body bytes as its Content-Length declares.
// Returns 0 when what has arrived is complete.
std::size_t bytesStillExpected(std::string_view arrived);
