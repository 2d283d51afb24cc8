#include "server/request_handler.h"

#include "server/request_arrival.h"
#include "server/trace_text.h"
#include "sockets/tcp_socket.h"

#include <cstdint>
#include <iostream>
#include <utility>

namespace {

const std::string rule = "\n---------------------------------------------------------------\n";
// A response the client has not taken by then is abandoned, so no reader can hold the worker.
constexpr std::int32_t responseDeadlineMs = 10000;

} // namespace

RequestHandler::RequestHandler(SocketHandle acceptedConnection)
    : connection(acceptedConnection), contentType("Content-Type: text/html\n") {}

std::string RequestHandler::extractTarget(const std::string& line) {
    const std::string marker = "GET /";
    const std::size_t found = line.find(marker);
    if (found == std::string::npos) {
        return {};
    }
    const std::string rest = line.substr(found + marker.size());
    return rest.substr(0, rest.find(' '));
}

bool RequestHandler::isBodyLine(const std::string& line) {
    return line.size() > 2 && line.find(':') == std::string::npos &&
           line.find("HTTP") == std::string::npos;
}

void RequestHandler::readRequest(TcpSocket& socket) {
    awaitRequest(socket);
    bool firstLine = true;
    while (messageText.size() < maxRequestBytes && socket.pendingBytes() >= 1) {
        std::string line = socket.receiveLine(maxRequestBytes - messageText.size());
        line += '\n';
        if (firstLine) {
            requestTarget = extractTarget(line);
            firstLine = false;
        }
        messageText += line;
        if (isBodyLine(line)) {
            body += line;
        }
    }
}

void RequestHandler::handle() {
    TcpSocket socket(connection);
    readRequest(socket);
    if (messageText.empty()) {
        return;
    }
    std::cout << "\n\n  Received a request:" << rule;
    const bool requestHeldControls = writeVisibly(std::cout, messageText);
    std::cout << rule << "  Message details:" << rule;
    // The request's texts are not needed after this: they are moved into the builder.
    const std::string response = buildResponse(std::move(messageText), std::move(requestTarget),
                                               std::move(body), contentType);
    std::cout << "\n\n  response message:" << rule;
    // An echo carries only bytes of its request, and a file is the operator's own: a response is
    // searched for control bytes only behind a request that held some.
    if (requestHeldControls) {
        writeVisibly(std::cout, response);
    } else {
        std::cout << response;
    }
    socket.setSendDeadline(responseDeadlineMs);
    // Exactly the bytes Content-Length counts: a browser that reads to the close would hand any
    // byte more to the page.
    socket.sendExactly(response.data(), response.size(), true);
    std::cout << rule << "\nListenThread thread terminating\n";
    discardUnreadRequest(socket);
}
