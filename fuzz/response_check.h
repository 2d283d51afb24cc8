// What every response must be, whatever the request: checks that abort the run on a fault.
#pragma once

#include <string_view>

// One fixed HTTP/1.0 head with either content type, then exactly Content-Length bytes. Sent as a
// line, a response whose content does not end in CR or LF is followed by one added "\n".
void requireWellFormed(std::string_view response, bool asSentLine);
// No canary text in a response.
void requireNoCanary(std::string_view response);
