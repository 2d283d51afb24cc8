// One client connection over loopback whose every wait is bounded, so that a peer that stalls
// fails a request instead of stopping the run.
#pragma once

#include <cstddef>
#include <string>

class ClientConnection {
public:
    ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;
    ~ClientConnection();

    // Connects to `port` on loopback; empty when connected, the fault otherwise.
    std::string open(int port);

    // Sends `request`, then fills `answer` with everything the server sends until it closes, or,
    // for an answer with a CRLF head (a server that keeps the connection open for another
    // request, as a browser's stays), until its Content-Length is in; empty, or the fault. More
    // than `maxAnswer` bytes is a fault.
    std::string exchange(const std::string& request, std::string& answer, std::size_t maxAnswer);

private:
    int descriptor;
};
