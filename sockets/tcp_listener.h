// A TCP socket bound to a port on every local IPv4 address and listening from construction on.
#pragma once

#include "sockets/network_runtime.h"
#include "sockets/socket_handle.h"
#include "sockets/tcp_socket.h"

#include <atomic>
#include <cstdint>

class TcpListener {
public:
    // Room in the system's queue for the connections that arrive while the only worker serves
    // one: a full queue drops a handshake, and its client resends it only after a second, then
    // after three. A page's burst of requests, with the browser's spare connections, or a flood,
    // comes faster than the worker takes them from the queue, so the room is for twice a burst of
    // 500; the silent ones are taken out of it and held aside by the accept deferral. Linux caps
    // it at net.core.somaxconn, 4096 by default.
    static constexpr int backlog = 1024;
    // One accept gives up after this many failed platform calls in a row, so that a listener that
    // cannot accept reports it instead of holding its caller for ever.
    static constexpr int acceptAttemptLimit = 20;

    explicit TcpListener(int port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Blocks until a connection is accepted; the handle belongs to the caller.
    SocketHandle accept();
    // Whether a connection waits in the backlog, asked without waiting; false once released.
    bool connectionWaiting() const;
    void close() noexcept;
    // Closes the listening socket while another thread may be blocked in accept on it: that
    // accept fails at once, and so does every later one. Closing or destroying the listener
    // afterwards closes nothing again.
    void release();
    // Whether release has been called, from any thread.
    bool isReleased() const { return released.load(); }

    std::int32_t getAcceptAttempts() const { return acceptAttempts; }
    // The peer of the latest accepted connection.
    const Ipv4SocketAddress& getSocketAddress() const { return socketAddress; }
    SocketHandle getHandle() const { return listenSocket.getHandle(); }

private:
    Ipv4SocketAddress socketAddress;
    TcpSocket listenSocket;
    NetworkRuntime runtime;
    std::int32_t acceptAttempts;
    std::atomic<bool> released;
};
