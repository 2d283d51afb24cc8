// The platform's socket handle as the library's users see it, free of any system header.
#pragma once

#include <cstdint>

using SocketHandle = std::uintptr_t;

// The platform's INVALID_SOCKET: all ones, -1 when read as signed.
inline constexpr SocketHandle invalidSocketHandle = ~SocketHandle{0};

// The platform's 16-byte IPv4 socket address record, laid out as sockaddr_in: family, then port
// and address in network byte order.
struct Ipv4SocketAddress {
    std::uint16_t family;
    std::uint16_t port;
    std::uint32_t address;
    std::uint8_t zero[8];
};
static_assert(sizeof(Ipv4SocketAddress) == 16);
