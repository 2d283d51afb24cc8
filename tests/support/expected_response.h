// The response the server builds for a content, as the tests and the fuzz check expect it:
// spelled out here once, apart from the server's own code, so that a change to either shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace expected_response {

inline const std::string htmlType = "Content-Type: text/html\n";
inline const std::string cssType = "Content-Type: text/css\n";
inline const std::string plainType = "Content-Type: text/plain\n";

// The head for a content of `length` bytes, after the content type line `typeLine`.
inline std::string head(std::string_view typeLine, std::size_t length) {
    return "HTTP/1.0 200 OK\n" + std::string(typeLine) +
           "Access-Control-Allow-Origin: * \n"
           "Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n"
           "Content-Length: " +
           std::to_string(length) + "\n\n";
}

inline std::string response(std::string_view typeLine, std::string_view content) {
    return head(typeLine, content.size()) + std::string(content);
}

} // namespace expected_response
