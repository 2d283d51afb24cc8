// Text from outside the program written to the console: into the trace, and into a line of its own.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// Writes `text` as it is, except for what a terminal would obey and what would make the result
// ambiguous: a control byte (below a space other than line feed and tab, and DEL) and a byte of
// 80 to 9F that is not part of a well-formed UTF-8 sequence (a C1 control to a terminal that
// reads 8-bit bytes) are written as the four characters \xNN, the UTF-8 form of a C1 control
// (C2 80 to C2 9F) as \xc2\xNN, and a backslash as \\. So a backslash in what is written always
// begins an escape. Returns whether anything was written escaped.
bool writeVisibly(std::ostream& stream, std::string_view text);

// `text` as writeVisibly writes it, with a line feed written as \x0a too: for a name from outside
// (a request's target, a file's name) on a console line, which it must not break in two.
std::string visibleOnOneLine(std::string_view text);
