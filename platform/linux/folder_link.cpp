/*
 * Looks at the path itself, not its target; a failed lookup gives false.
 */
#include "platform/folder_link.h"

#include <system_error>

namespace platform {

bool isLink(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

} // namespace platform
