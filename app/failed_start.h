// The end of a start that cannot serve.
#pragma once

#include <istream>
#include <string>

// Tells why on standard error. Where the console window is the program's own, which closes the
// moment it ends (started by a double-click), the window is kept until Enter is read from
// `input`, so the reason can be read; from a shell it ends at once. Returns the exit status.
int endFailedStart(const std::string& reason, std::istream& input);
