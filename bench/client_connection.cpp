/*
 * A blocking IPv4 client for a server on the loopback address, which sends a request and collects
 * the answer in memory. The socket is made on construction, open must succeed before exchange is
 * called, and the destructor closes it. Failures come back as text, with an empty string for
 * success.
 */
#include "client_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds each blocking call, not a whole exchange: an answer that keeps trickling in may take
// longer.
constexpr int ioTimeoutSeconds = 5;

std::string systemFault(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

// The length of a whole answer whose CRLF head is in `received` and names its length; 0 while
// that is not known.
std::size_t wholeLength(std::string_view received) {
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        return 0;
    }
    // The leading CRLF ties the match to the start of a header line, and searching only the head
    // keeps a body with the same words from matching.
    constexpr std::string_view field = "\r\nContent-Length: ";
    const std::size_t at = received.substr(0, headEnd).find(field);
    if (at == std::string_view::npos) {
        return 0;
    }
    // The 4 is the blank line's CRLF pair: a head ending at 40 with length 100 gives 144.
    return headEnd + 4 + std::strtoull(received.data() + at + field.size(), nullptr, 10);
}

} // namespace

ClientConnection::ClientConnection()
    : descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

ClientConnection::~ClientConnection() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

std::string ClientConnection::open(int port) {
    if (descriptor < 0) {
        return systemFault("socket");
    }
    const timeval timeout{ioTimeoutSeconds, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return systemFault("connect");
    }
    return {};
}

std::string ClientConnection::exchange(const std::string& request, std::string& answer,
                                       std::size_t maxAnswer) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        // One send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a signal that would end the process.
        const ssize_t n =
            ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return systemFault("send");
        }
        sent += static_cast<std::size_t>(n);
    }
    answer.clear();
    std::size_t used = 0;
    std::size_t whole = 0;
    for (;;) {
        // The string's size is buffer space, and used counts the bytes received, so each exit
        // trims it. Room must never reach zero, as recv would then return 0 and look like a close.
        // It starts at 65536 and doubles to 131072 once fewer than 16384 bytes are free.
        if (answer.size() - used < 16384) {
            answer.resize(std::max<std::size_t>(answer.size() * 2, used + 65536));
        }
        const ssize_t n = ::recv(descriptor, answer.data() + used, answer.size() - used, 0);
        // A close ends the answer, which is the only end for one that names no length.
        if (n == 0) {
            break;
        }
        if (n < 0) {
            answer.resize(used);
            return systemFault("recv");
        }
        used += static_cast<std::size_t>(n);
        // Checked after the read, so the answer may exceed the limit by what that read brought.
        if (used > maxAnswer) {
            answer.resize(used);
            return "answer longer than expected";
        }
        if (whole == 0) {
            whole = wholeLength(std::string_view(answer.data(), used));
        }
        if (whole != 0 && used >= whole) {
            break;
        }
    }
    answer.resize(used);
    return {};
}
