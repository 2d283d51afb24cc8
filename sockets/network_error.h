// The library's failure: the standard exception type with its fixed message, and where the system
// gave one, its reason and error number, read before anything else could overwrite them.
#pragma once

#include <stdexcept>
#include <string>

class NetworkError : public std::runtime_error {
public:
    NetworkError(const char* message, std::string reason, int code = 0)
        : std::runtime_error(message), systemReason(std::move(reason)), systemCode(code) {}

    const std::string& reason() const { return systemReason; }
    // The system's error number (Winsock's on every system), 0 where none was given.
    int code() const { return systemCode; }
    // Whether the system refused the address because another socket holds it.
    bool portInUse() const;

private:
    std::string systemReason;
    int systemCode;
};
