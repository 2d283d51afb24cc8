// Real sockets over loopback: a listener on a port the system picks, and a connected pair.
#pragma once

#include "platform/socket_api.h"
#include "sockets/sockets.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace loopback {

inline const std::string address = "127.0.0.1";

// The port a listener was bound to: asked of its handle without taking ownership of it.
inline int portOf(const TcpListener& listener) {
    TcpSocket view(listener.getHandle());
    const int port = view.getRuntime().localPort(view);
    view.setHandle(invalidSocketHandle);
    return port;
}

// Every byte sent, or the library's exception, as it throws when told to.
inline bool sendAll(TcpSocket& socket, const std::string& bytes) {
    return socket.sendExactly(bytes.data(), bytes.size(), true);
}

// Waits until the count of pending bytes passes `arrived`. Loopback delivers at once in
// practice; the bound only keeps a broken layer from hanging.
template <typename Arrived> bool waitForPending(TcpSocket& socket, Arrived arrived) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!arrived(socket.pendingBytes())) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lines are read only from bytes that have arrived: wait until at least `count` have.
inline bool waitUntilPending(TcpSocket& socket, std::int32_t count) {
    return waitForPending(socket, [count](std::int32_t pending) { return pending >= count; });
}

// The same where the count itself is under test: one byte too many counted never passes.
inline bool waitUntilExactlyPending(TcpSocket& socket, std::int32_t count) {
    return waitForPending(socket, [count](std::int32_t pending) { return pending == count; });
}

// A client connected to a listener of its own, and the server's end of that connection.
struct Pair {
    Pair() : listener(0), port(portOf(listener)) {
        client.connect(address, port, true, 1);
        server = std::make_unique<TcpSocket>(listener.accept());
    }

    TcpListener listener;
    int port;
    TcpConnector client;
    std::unique_ptr<TcpSocket> server;
};

// The same, with each end owned apart, so a listener can serve more than one pair in turn.
// `prepareClient` runs on the client's socket before it connects.
struct OwnedPair {
    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<TcpConnector> client;
    std::unique_ptr<TcpSocket> server;
};

inline OwnedPair
connectedPair(std::unique_ptr<TcpListener> listener = std::make_unique<TcpListener>(0),
              const std::function<void(TcpConnector&)>& prepareClient = {}) {
    OwnedPair pair;
    pair.listener = std::move(listener);
    pair.client = std::make_unique<TcpConnector>();
    if (prepareClient) {
        prepareClient(*pair.client);
    }
    EXPECT_TRUE(pair.client->connect(address, portOf(*pair.listener), false));
    pair.server = std::make_unique<TcpSocket>(pair.listener->accept());
    return pair;
}

// A port that was free a moment ago and on which nothing listens now.
inline int freePort() {
    TcpListener listener(0);
    return portOf(listener);
}

// The server's end goes away with bytes unread and without a shutdown first, so the system
// resets the connection instead of ending it.
inline void resetByServer(Pair& pair) {
    ASSERT_TRUE(pair.client.sendExactly("unread", 6, true));
    ASSERT_TRUE(waitUntilPending(*pair.server, 6));
    platform::closesocket(pair.server->getHandle());
    pair.server->setHandle(invalidSocketHandle);
}

// An accept on a thread of its own; the future gives what the accept threw. Detached and sharing
// the listener, so a thread that is never released can neither hold up the end of the test
// program nor outlive the listener it waits on.
inline std::future<std::string> acceptThrownOnAThread(std::shared_ptr<TcpListener> listener) {
    auto outcome = std::make_shared<std::promise<std::string>>();
    std::future<std::string> thrown = outcome->get_future();
    std::thread([listener = std::move(listener), outcome] {
        outcome->set_value(cases::thrownMessage([&] { listener->accept(); }));
    }).detach();
    return thrown;
}

} // namespace loopback
