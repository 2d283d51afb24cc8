#include "server/web_server.h"

#include "platform/accept_deferral.h"
#include "platform/command_interpreter.h"
#include "platform/console.h"
#include "server/error_lines.h"
#include "server/request_handler.h"
#include "server/timing.h"
#include "sockets/tcp_listener.h"

#include <exception>
#include <functional>
#include <iostream>
#include <thread>
#include <utility>

namespace {

const std::string separator = "\n" + std::string(58, ' ');

// Where standard error goes where standard output goes, its lines are written in one piece into
// the trace, which keeps them after the trace of the request they are about; alone, by a writer of
// their own, which no console can hold.
std::function<void(std::string)> errorLineWriter() {
    if (platform::standardStreamsMeet()) {
        return [](std::string line) { std::cout << line; };
    }
    return [lines = &standardErrorLines()](std::string line) { lines->write(std::move(line)); };
}

} // namespace

WebServer::WebServer(int listenPort)
    : listener(std::make_unique<TcpListener>(listenPort)), connection(0), stopRequested(false),
      // The lines' writer is made now, before the first connection, not while serving one.
      unserved(errorLineWriter()) {
    platform::deferAcceptUntilData(listener->getHandle(), timing::silentConnectionDeferralSeconds);
}

WebServer::~WebServer() = default;

void WebServer::start() {
    listenThreadEnding = std::make_shared<Ending>();
    std::thread([this, ending = listenThreadEnding] {
        ListenThread(*this);
        // Notified under the lock: once stop sees the flag, this thread no longer touches the
        // server.
        const std::lock_guard lock(ending->mutex);
        ending->ended = true;
        ending->signal.notify_all();
    }).detach();
}

bool WebServer::launchUi(std::string url) {
    // One piece, so that the trace of a connection served meanwhile cannot split the line.
    std::cout << "\n  2) Launching User Interface: " + url + "\n";
    const std::string command = "start \"\" \"" + url + "\"";
    return platform::system(command.c_str()) == 0;
}

bool WebServer::stop(std::chrono::milliseconds patience) {
    stopRequested.store(true);
    if (!listenThreadEnding) {
        return true;
    }
    // Closing the listener brings the worker out of accept at once, however full its backlog;
    // a response being sent is given up at its next look (limitResponseTime), and the trace says
    // how much of it was sent.
    listener->release();
    std::unique_lock lock(listenThreadEnding->mutex);
    return listenThreadEnding->signal.wait_for(lock, patience,
                                               [this] { return listenThreadEnding->ended; });
}

void WebServer::ListenThread(WebServer& server) {
    for (;;) {
        if (server.connection == invalidSocketHandle || server.stopRequested.load()) {
            return;
        }
        try {
            server.connection = server.listener->accept();
        } catch (const std::exception& error) {
            if (server.stopRequested.load()) {
                return;
            }
            std::cout << "\n  Accepting a connection failed: " << error.what() << "\n"
                      << std::flush;
            std::this_thread::sleep_for(timing::acceptRetryPause);
            continue;
        }
        std::cout << separator;
        try {
            RequestHandler handler(server.connection, server.listener.get(), &server.unserved);
            handler.handle();
        } catch (const std::exception& error) {
            std::cout << "\n  Serving a connection failed: " << error.what() << "\n";
        }
    }
}
