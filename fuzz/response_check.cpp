/*
 * Stops the fuzz run at the first bad response, printing it before the abort. The head is not
 * parsed: it is rebuilt from the number of bytes that follow it and compared whole, so a wrong
 * length, type or field order fails alike.
 */
#include "fuzz/response_check.h"

#include "fuzz/fuzz_folder.h"
#include "tests/support/expected_response.h"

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

} // namespace

void requireWellFormed(std::string_view response) {
    const std::size_t headEnd = response.find("\n\n");
    if (headEnd == std::string_view::npos) {
        fault("end of head", response);
    }
    // The head the server builds for the length of what follows it, in one of its content types.
    const std::string_view head = response.substr(0, headEnd + 2);
    // If the first blank line ends at byte 60 of 100, the head must be the one for 40 bytes.
    const std::size_t length = response.size() - head.size();
    if (head != expected_response::head(expected_response::htmlType, length) &&
        head != expected_response::head(expected_response::cssType, length) &&
        head != expected_response::head(expected_response::plainType, length)) {
        fault("head differs from the one for its content", response);
    }
}

void requireNoCanary(std::string_view response) {
    // Only the text up to the colon is searched for, so a canary line cut off after it is still
    // found.
    const std::string_view marker = canaryText.substr(0, canaryText.find(':') + 1);
    if (response.find(marker) != std::string_view::npos) {
        fault("canary file served", response);
    }
}
