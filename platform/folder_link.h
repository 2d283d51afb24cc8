// Telling a link in the content folder from what it leads to.
#pragma once

#include <filesystem>

namespace platform {

// Whether `path` is a symbolic link, or on Windows any reparse point (a junction as well), which
// the standard library there does not tell from a folder.
bool isLink(const std::filesystem::path& path);

} // namespace platform
