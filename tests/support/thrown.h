// The message of the exception a call throws, so a test compares the whole text at once.
#pragma once

#include <exception>
#include <string>

namespace cases {

inline constexpr const char* nothingThrown = "(nothing thrown)";

template <typename Call> std::string thrownMessage(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return nothingThrown;
}

} // namespace cases
