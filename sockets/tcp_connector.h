// A TCP socket that opens an outgoing connection, resolving names and retrying with pauses.
#pragma once

#include "sockets/tcp_socket.h"

#include <cstdint>
#include <string>

class TcpConnector : public TcpSocket {
public:
    using TcpSocket::TcpSocket;

    // Connects to a host name or dotted IPv4 address; `maxTries` 0 acts as 1.
    bool connect(std::string address, int port, bool throwOnError = true,
                 std::uint32_t maxTries = 1);
};
