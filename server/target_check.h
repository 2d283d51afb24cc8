// Whether a request target may name a file of the content folder.
#pragma once

#include <string_view>

// False for targets that would leave the content folder or open something other than the file
// they name: absolute paths, backslashes, drive and stream colons, NUL bytes, ".." pieces, and
// the devices that Windows opens under any folder.
bool isServableTarget(std::string_view target);

// Why a target is refused, for telling the user; null for a target that may name a file.
const char* whyRefused(std::string_view target);
