#include "fuzz/response_check.h"

#include "fuzz/fuzz_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fault(const char* what, std::string_view response) {
    std::fprintf(stderr, "fault: %s\nresponse (%zu bytes): %.*s\n", what, response.size(),
                 static_cast<int>(std::min<std::size_t>(response.size(), 2000)), response.data());
    std::fprintf(stderr, "last bytes:");
    for (std::size_t i = response.size() > 16 ? response.size() - 16 : 0; i < response.size();
         ++i) {
        std::fprintf(stderr, " %02x", static_cast<unsigned char>(response[i]));
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

bool consume(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

} // namespace

void requireWellFormed(std::string_view response) {
    std::string_view rest = response;
    if (!consume(rest, "HTTP/1.0 200 OK\n")) {
        fault("status line", response);
    }
    if (!consume(rest, "Content-Type: text/html\n") && !consume(rest, "Content-Type: text/css\n")) {
        fault("content type line", response);
    }
    if (!consume(rest, "Access-Control-Allow-Origin: * \n") ||
        !consume(rest, "Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n") ||
        !consume(rest, "Content-Length: ")) {
        fault("fixed head lines", response);
    }
    std::size_t length = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        length = length * 10 + static_cast<std::size_t>(rest[digits] - '0');
        ++digits;
    }
    if (digits == 0 || (digits > 1 && rest[0] == '0')) {
        fault("length digits", response);
    }
    rest.remove_prefix(digits);
    if (!consume(rest, "\n\n")) {
        fault("end of head", response);
    }
    if (rest.size() != length) {
        fault("content length differs from the content", response);
    }
}

void requireNoCanary(std::string_view response) {
    const std::string_view marker = canaryText.substr(0, canaryText.find(':') + 1);
    if (response.find(marker) != std::string_view::npos) {
        fault("canary file served", response);
    }
}
