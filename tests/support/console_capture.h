// What the code under test writes to std::cout, held instead of shown.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace server_tests {

// Holds what is written to std::cout while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(saved); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* saved;
};

} // namespace server_tests
