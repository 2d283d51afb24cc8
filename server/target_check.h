// What the server makes of a request target: whether it names a file of the content folder, may
// name one, and which type the answer says.
#pragma once

#include <string_view>

// A target holding a dot anywhere names a file; any other is echoed.
bool namesFile(std::string_view target);

// A target holding "css" anywhere is answered as a style sheet, whatever it names.
bool isAnsweredAsStyleSheet(std::string_view target);

// False for targets that would leave the content folder or open something other than the file
// they name: absolute paths, backslashes, drive and stream colons, NUL bytes, ".." pieces, and
// the devices that Windows opens under any folder.
bool isServableTarget(std::string_view target);

// Why a target is refused, for telling the user; null for a target that may name a file.
const char* whyRefused(std::string_view target);
