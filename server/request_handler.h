// Serves one accepted connection: reads the request, traces it, answers it and closes it.
#pragma once

#include "sockets/socket_handle.h"

#include <ostream>
#include <string>

struct ResponseTrace;
class TcpListener;
class TcpSocket;
class UnservedFiles;

class RequestHandler {
public:
    // `listener` is the listener the connection came from: while others wait in its backlog,
    // this connection is given less time. Without one, nobody is taken to wait. `unserved` is
    // told why a file could not be served; without it, nobody is.
    explicit RequestHandler(SocketHandle connection, const TcpListener* listener = nullptr,
                            UnservedFiles* unserved = nullptr);
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    void handle();

    // The request target of one line (with its added "\n"): the text after "GET /" up to the
    // first space.
    static std::string extractTarget(const std::string& line);
    // Whether a line (with its added "\n") counts as body text.
    static bool isBodyLine(const std::string& line);

    // Writes what the trace says of the builder's choice, as it was made for a request.
    static void writeChoice(std::ostream& trace, const ResponseTrace& choice);

private:
    void readRequest(TcpSocket& socket);

    SocketHandle connection;
    const TcpListener* listener;
    UnservedFiles* unserved;
    std::string requestTarget;
    std::string messageText;
    std::string body;
    std::string contentType;
};
