#include "server/target_check.h"

#include "server/ignoring_case.h"

#include <array>

namespace {

// The digits 1 to 9, and the superscripts one, two and three, which Windows takes for ports as
// well: as one byte of the ANSI code page or in UTF-8, whichever the system uses for names.
bool isPortNumber(std::string_view suffix) {
    if (suffix.size() == 1 && suffix[0] >= '1' && suffix[0] <= '9') {
        return true;
    }
    if (suffix.size() == 2 && suffix[0] == '\xC2') {
        suffix.remove_prefix(1);
    }
    return suffix == "\xB9" || suffix == "\xB2" || suffix == "\xB3";
}

// Windows opens these devices whatever folder and extension they are given: "con.txt" is the
// console, and reading it would hand the worker to the user's keyboard.
bool isDeviceName(std::string_view piece) {
    piece = piece.substr(0, piece.find('.'));
    while (!piece.empty() && piece.back() == ' ') {
        piece.remove_suffix(1);
    }
    static constexpr std::array<std::string_view, 6> plainDevices = {"CON", "PRN",    "AUX",
                                                                     "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : plainDevices) {
        if (equalsIgnoringCase(piece, device)) {
            return true;
        }
    }
    if (piece.size() < 4) {
        return false;
    }
    const std::string_view stem = piece.substr(0, 3);
    return (equalsIgnoringCase(stem, "COM") || equalsIgnoringCase(stem, "LPT")) &&
           isPortNumber(piece.substr(3));
}

// Windows drops trailing dots and spaces from a name, so ".. " and "..." climb like "..".
bool climbsUp(std::string_view piece) {
    int dots = 0;
    for (char c : piece) {
        if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

} // namespace

bool namesFile(std::string_view target) {
    return target.find('.') != std::string_view::npos;
}

bool isAnsweredAsStyleSheet(std::string_view target) {
    return target.find("css") != std::string_view::npos;
}

bool isServableTarget(std::string_view target) {
    return whyRefused(target) == nullptr;
}

const char* whyRefused(std::string_view target) {
    if (!target.empty() && target.front() == '/') {
        return "it begins with \"/\"";
    }
    if (target.find('\\') != std::string_view::npos) {
        return "it holds a backslash";
    }
    if (target.find(':') != std::string_view::npos) {
        return "it holds a colon";
    }
    if (target.find('\0') != std::string_view::npos) {
        return "it holds a NUL byte";
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = target.find('/', start);
        const std::string_view piece = target.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (climbsUp(piece)) {
            return "a piece of it is dots alone, which could climb out of the content folder";
        }
        if (isDeviceName(piece)) {
            return "a piece of it is a Windows device name";
        }
        if (end == std::string_view::npos) {
            return nullptr;
        }
        start = end + 1;
    }
}
