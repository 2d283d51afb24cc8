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
        // UTF-8 on every system: Windows' narrow text would be its code page, which cannot hold
        // every name.
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        // A name that is no text (a lone half of a UTF-16 pair).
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

bool contentFolderExists() {
    std::error_code error;
    return std::filesystem::is_directory(contentFolder, error);
}
