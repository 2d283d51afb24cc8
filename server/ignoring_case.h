// Comparing texts whose letters may come in either case, as header names and Windows device names
// do. Only ASCII letters have a case here: the program keeps the "C" locale.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
