// The server: one listener and its single worker, ListenThread, serving one connection at a time.
#pragma once

#include "server/unserved_files.h"
#include "sockets/socket_handle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class TcpListener;

class WebServer {
public:
    explicit WebServer(int port);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Launches ListenThread, detached.
    void start();
    // Asks the command interpreter to open the interface in the default browser. False when it
    // reports that it could not.
    bool launchUi(std::string url);
    // Asks ListenThread to end, closes the listener to release it from accept, and waits at most
    // `patience` for it to end. True when it has ended, so the server may be destroyed.
    bool stop(std::chrono::milliseconds patience);

private:
    // The signal ListenThread gives as it ends. Shared with the thread, so that it lives on
    // until both sides are done with it, whichever ends last.
    struct Ending {
        std::mutex mutex;
        std::condition_variable signal;
        bool ended = false;
    };

    static void ListenThread(WebServer& server);

    std::unique_ptr<TcpListener> listener;
    SocketHandle connection;
    std::atomic<bool> stopRequested;
    std::shared_ptr<Ending> listenThreadEnding;
    // ListenThread's alone.
    UnservedFiles unserved;
};
