/*
 * Looks up a target that begins with a letter, fills one address record and calls the platform's
 * connect until an attempt stands or the tries run out. The socket may come from the constructor
 * or be made here. It stays open after a failure, so a later call goes on with it.
 */
#include "sockets/tcp_connector.h"

#include "platform/socket_api.h"

#include <stdexcept>

namespace {

constexpr platform::DWORD attemptPauseMs = 100;

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

bool TcpConnector::connect(std::string address, int port, bool throwOnError,
                           std::uint32_t maxTries) {
    if (!address.empty() && isAsciiLetter(address.front())) {
        try {
            const NetworkRuntime lookup;
            address = lookup.addressOf(address);
        } catch (...) {
            if (throwOnError) {
                throw std::runtime_error(getRuntime().errorText(true));
            }
            return false;
        }
    }

    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_addr.s_addr = platform::inet_addr(address.c_str());
    record.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));

    if (getHandle() == invalidSocketHandle) {
        setHandle(platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    }

    for (std::uint32_t attempts = 1;; ++attempts) {
        const int result = platform::connect(
            getHandle(), reinterpret_cast<const sockaddr*>(&record), sizeof record);
        // Asked even after a failed connect, so when this query fails too, its error replaces
        // connect's in the text thrown below.
        const std::int32_t peer = getRuntime().peerPort(*this);
        if (result != SOCKET_ERROR && peer != -1) {
            return true;
        }
        // Counting starts at 1, so maxTries 0 and 1 both end after one attempt, with no pause.
        if (attempts >= maxTries) {
            if (throwOnError) {
                throw std::runtime_error(getRuntime().errorText(true));
            }
            return false;
        }
        platform::Sleep(attemptPauseMs);
    }
}
