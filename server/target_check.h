// Whether a request target may name a file of the content folder.
#pragma once

#include <string_view>

// False for targets that would leave the content folder or open something other than the file
// they name: absolute paths, backslashes, drive and stream colons, NUL bytes, ".." pieces, and
// the devices that Windows opens under any folder.
bool isServableTarget(std::string_view target);
