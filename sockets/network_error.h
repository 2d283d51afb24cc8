// The library's failure: the standard exception type with its fixed message, and where the system
// gave one, its reason, read before anything else could overwrite it.
#pragma once

#include <stdexcept>
#include <string>

class NetworkError : public std::runtime_error {
public:
    NetworkError(const char* message, std::string reason)
        : std::runtime_error(message), systemReason(std::move(reason)) {}

    const std::string& reason() const { return systemReason; }

private:
    std::string systemReason;
};
