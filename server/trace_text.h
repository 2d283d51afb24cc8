// Text from outside the program written into the console trace.
#pragma once

#include <ostream>
#include <string_view>

// Writes `text` as it is, except for the control bytes a terminal would obey (those below a
// space other than line feed and tab, and DEL): each is written as the four characters \xNN.
// Whether there was any.
bool writeVisibly(std::ostream& stream, std::string_view text);
