#include "server/request_handler.h"

#include "server/request_arrival.h"
#include "server/request_framing.h"
#include "server/response_builder.h"
#include "server/time_allowance.h"
#include "server/trace_text.h"
#include "server/unserved_files.h"
#include "sockets/tcp_listener.h"
#include "sockets/tcp_socket.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace {

const std::string rule = "\n---------------------------------------------------------------\n";
// A line is read in pieces of this size, so that a long one cannot outlast the request's time
// where each byte is costly.
constexpr std::size_t linePiece = 1024;

// One line without its terminator, as receiveLine gives it, appended to `line` a piece at a time;
// stops early, with the piece that used up the time, once the request's time is spent. False when
// no byte was waiting for it.
bool readLine(TcpSocket& socket, std::string& line, std::size_t maxLength,
              const TimeAllowance& allowance) {
    for (;;) {
        const std::size_t before = line.size();
        const std::size_t piece = std::min(linePiece, maxLength - before);
        if (!socket.appendLine(line, piece) && before == 0) {
            return false;
        }
        // A piece shorter than asked ended at the line's terminator or at the last waiting byte.
        if (line.size() - before < piece || line.size() >= maxLength || allowance.left() == 0) {
            return true;
        }
    }
}

// Written in one piece, so that no other thread's text can split it.
std::string cutResponseLine(std::size_t sent, std::size_t whole) {
    return "\n  Response cut: " + std::to_string(sent) + " of " + std::to_string(whole) +
           " bytes sent\n";
}

} // namespace

RequestHandler::RequestHandler(SocketHandle acceptedConnection, const TcpListener* backlog,
                               UnservedFiles* unservedFiles)
    : connection(acceptedConnection), listener(backlog), unserved(unservedFiles),
      contentType("Content-Type: text/html\n") {}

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
    // Handed over with nothing to read, a connection has sent nothing for the whole accept
    // deferral, or has closed: while another waits, it costs that one nothing.
    if (listener != nullptr && socket.pendingBytes() <= 0 && listener->connectionWaiting()) {
        return;
    }
    TimeAllowance allowance = requestAllowance(listener);
    // The request is read twice. First it is peeked at whole, as it arrives, to know that it has
    // all come (its framing says so) while every byte stays waiting; then its lines are read as
    // the library reads a line, byte by byte. The second read asks the system for nothing: the
    // platform layer holds what the peek fetched.
    awaitRequest(socket, allowance);
    bool firstLine = true;
    // One buffer for every line: a request's lines cost no allocation each.
    std::string line;
    // The first line is read whatever the time: a request cut short is answered from what came.
    while (messageText.size() < maxRequestBytes && (firstLine || allowance.left() > 0)) {
        line.clear();
        if (!readLine(socket, line, maxRequestBytes - messageText.size(), allowance)) {
            return;
        }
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

void RequestHandler::writeChoice(std::ostream& trace, const ResponseTrace& choice) {
    trace << choice.label;
    writeVisibly(trace, choice.shown);
    trace << choice.sizeLabel << choice.size << std::endl << choice.closing;
}

void RequestHandler::handle() {
    TcpSocket socket(connection);
    readRequest(socket);
    if (messageText.empty()) {
        return;
    }
    std::cout << "\n\n  Received a request:" << rule;
    const bool requestEscaped = writeVisibly(std::cout, messageText);
    std::cout << rule << "  Message details:" << rule;
    const ChosenResponse chosen = chooseResponse(messageText, requestTarget, body, contentType);
    writeChoice(std::cout, chosen.trace);
    if (chosen.unserved && unserved != nullptr) {
        unserved->tellOnce(requestTarget, chosen.unserved->path, chosen.unserved->lookedFor,
                           chosen.unserved->why);
    }
    const std::string& response = chosen.text;
    std::cout << "\n\n  response message:" << rule;
    // The trace is written from the very buffer sent below, so that it shows what went out.
    // An echo carries only bytes of its request, and a file is the operator's own: a response is
    // escaped only behind a request that was, and then wholly, so that it reads like its request.
    if (requestEscaped) {
        writeVisibly(std::cout, response);
    } else {
        std::cout << response;
    }
    limitResponseTime(socket, listener);
    // Exactly the bytes Content-Length counts: a browser that reads to the close would hand any
    // byte more to the page.
    try {
        socket.sendExactly(response.data(), response.size(), true);
    } catch (const std::exception&) {
        // The trace holds the whole response: it says how much of it was sent.
        std::cout << cutResponseLine(socket.sentByLastTransfer(), response.size());
        // What the system still holds of a response given up would only go on taking the link
        // from those waiting behind it.
        socket.resetAtClose();
        throw;
    }
    std::cout << rule << "\nListenThread thread terminating\n";
    discardUnreadRequest(socket, listener);
}
