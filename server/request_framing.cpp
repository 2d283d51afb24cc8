/*
 * Works out how much of a request is missing by finding the end of its head, reading the declared
 * length from that head alone and comparing the sum with what has arrived. Nothing is kept between
 * calls, so a caller passes the request from its first byte each time.
 */
#include "server/request_framing.h"

#include "server/ignoring_case.h"

#include <algorithm>

namespace {

// The Content-Length a head declares, 0 when it declares none that can be read.
std::size_t declaredLength(std::string_view head) {
    constexpr std::string_view name = "content-length";
    std::size_t lineStart = 0;
    while (lineStart < head.size()) {
        std::size_t lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = head.size();
        }
        std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        // A longer name that begins the same way also matches here, but fails the test for a colon
        // below.
        if (equalsIgnoringCase(line.substr(0, name.size()), name)) {
            line.remove_prefix(name.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            if (!line.empty() && line.front() == ':') {
                line.remove_prefix(1);
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                    line.remove_prefix(1);
                }
                std::size_t value = 0;
                bool digits = false;
                for (char c : line) {
                    if (c < '0' || c > '9') {
                        break;
                    }
                    digits = true;
                    // Capping at each digit keeps the product from overflowing however many digits
                    // come. Reading stops at the first other character, so "12ab" gives 12.
                    value =
                        std::min(value * 10 + static_cast<std::size_t>(c - '0'), maxRequestBytes);
                }
                if (digits) {
                    return value;
                }
            }
        }
        lineStart = lineEnd + 1;
    }
    return 0;
}

} // namespace

std::size_t bytesStillExpected(std::string_view arrived) {
    if (arrived.empty()) {
        // The head's length is unknown until its blank line, so 1 only means that something is
        // still to come.
        return 1;
    }
    std::size_t headEnd = std::string_view::npos;
    const std::size_t crlf = arrived.find("\r\n\r\n");
    const std::size_t lf = arrived.find("\n\n");
    // Takes whichever blank line ends first: crlf + 4 < lf + 2, shortened.
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 2 < lf)) {
        headEnd = crlf + 4;
    } else if (lf != std::string_view::npos) {
        headEnd = lf + 2;
    }
    if (headEnd == std::string_view::npos) {
        return 1;
    }
    // With a head of 60 bytes declaring 10 and 65 arrived, 70 are wanted and 5 are missing.
    const std::size_t wanted = headEnd + declaredLength(arrived.substr(0, headEnd));
    return wanted > arrived.size() ? wanted - arrived.size() : 0;
}
