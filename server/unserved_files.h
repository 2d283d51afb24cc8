// Why a file was not served, told once per target: every unservable target is answered with an
// empty 200 and the trace says only "Unable to open file", which leaves the author guessing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

// Each target is told once, so that a browser asking for its icon on every load costs one line.
class UnservedFiles {
public:
    // `tell` takes each message, whole lines ended by "\n".
    explicit UnservedFiles(std::function<void(std::string)> tell);
    UnservedFiles(const UnservedFiles&) = delete;
    UnservedFiles& operator=(const UnservedFiles&) = delete;

    // `target` could not be served from `path` (as it was asked of the system, or would have
    // been where the name was refused before) because `why`.
    void tellOnce(std::string_view target, const std::string& path, bool lookedFor,
                  std::string_view why);

    // Targets told of at most: each is remembered, and a client may send any number of them.
    static constexpr std::size_t mostTold = 1000;

private:
    std::function<void(std::string)> tell;
    // Hashes of the targets told, not the targets: one may be a megabyte long.
    std::unordered_set<std::size_t> told;
    bool toldOfTheRest = false;
};

// The lines for a target that could not be served, for a console of the default width: the
// target, the full path looked at (the content folder's full path, ending in its separator, then
// the target) and why.
std::string unservedFileLines(std::string_view target, const std::string& folderFullPath,
                              bool lookedFor, std::string_view why);
