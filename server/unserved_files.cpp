#include "server/unserved_files.h"

#include "server/console_lines.h"
#include "server/trace_text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Of a longer target the line shows the start: the trace shows it whole.
constexpr std::size_t shownTargetBytes = 200;

const char* const verbatimHint = "; the name is used verbatim: what follows \"?\" is part of it "
                                 "and \"%\" escapes are not decoded";

// The start of a longer text, so that one name cannot fill the console.
std::string shown(std::string_view text, std::size_t most) {
    return visibleOnOneLine(text.substr(0, most)) + (text.size() > most ? "..." : "");
}

// A folder as the system was asked for it, from the root, without resolving what is missing.
std::string fullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    try {
        const std::u8string text = full.lexically_normal().u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        // A name that is no text on this system.
        return path;
    }
}

} // namespace

UnservedFiles::UnservedFiles(std::function<void(std::string)> teller) : tell(std::move(teller)) {}

void UnservedFiles::tellOnce(std::string_view target, const std::string& path, bool lookedFor,
                             std::string_view why) {
    const std::size_t key = std::hash<std::string_view>{}(target);
    if (told.count(key) != 0 || toldOfTheRest) {
        return;
    }
    if (told.size() == mostTold) {
        toldOfTheRest = true;
        tell(ConsoleMessage()
                 .text("webserver: more files could not be served; those after the first " +
                       std::to_string(mostTold) + " are not named")
                 .lines());
        return;
    }
    told.insert(key);
    // The folder's full path, then the target as it stands: the system might read a name
    // otherwise ("..." as "..", "con.txt" as the console on Windows), and resolving a path of
    // thousands of pieces would cost more than serving it.
    const std::string folder = path.substr(0, path.size() - std::min(path.size(), target.size()));
    tell(unservedFileLines(target, fullPath(folder), lookedFor, why));
}

std::string unservedFileLines(std::string_view target, const std::string& folderFullPath,
                              bool lookedFor, std::string_view why) {
    // The folder is the program's own, shown as the start-up lines show it; the target is from
    // outside, shown as the trace shows it.
    const std::string shownTarget = shown(target, shownTargetBytes);
    ConsoleMessage message;
    message.text("webserver: not served:")
        .name(shownTarget)
        .text(lookedFor ? "(looked for" : "(would be")
        .name(folderFullPath + shownTarget + "):");
    const bool verbatim = target.find_first_of("?%") != std::string_view::npos;
    message.text(std::string(why) + (verbatim ? verbatimHint : ""));
    return message.lines();
}
