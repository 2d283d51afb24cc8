#include "server/content_paths.h"

#include <filesystem>
#include <system_error>

namespace {

std::string fullPath(const std::string& relative) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(relative, error);
    if (error) {
        return relative;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    path = error ? path.lexically_normal() : resolved;
    // A folder is named without the separator that may end it.
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    try {
        return path.string();
    } catch (const std::exception&) {
        // A name this system's narrow text cannot hold.
        return relative;
    }
}

} // namespace

std::string contentFolderFullPath() {
    return fullPath(contentFolder);
}

std::string defaultPageFullPath() {
    return fullPath(defaultPage);
}

bool defaultPageExists() {
    std::error_code error;
    return std::filesystem::is_regular_file(defaultPage, error);
}
