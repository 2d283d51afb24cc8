// What every response must be, whatever the request: checks that abort the run on a fault.
#pragma once

#include <string_view>

// One fixed HTTP/1.0 head with one of the content types, then exactly Content-Length bytes.
void requireWellFormed(std::string_view response);
// No canary text in a response.
void requireNoCanary(std::string_view response);
