// Keeps the platform socket runtime started while any object of the library lives, and answers
// the library's queries about errors, names, addresses and ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class TcpSocket;

class NetworkRuntime {
public:
    NetworkRuntime();
    ~NetworkRuntime();
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

    // The number of live runtimes in the process.
    static std::int32_t liveCount();

    // The text of the last socket error (true) or system error (false); "no error" for 0.
    std::string errorText(bool useSocketError) const;
    static std::string decimalText(std::int32_t value);

    std::string hostName() const;
    std::string addressOf(const std::string& name) const;
    std::string localAddress() const;
    std::string nameOf(const std::string& address) const;

    std::int32_t localPort(TcpSocket& socket) const;
    std::string peerAddress(TcpSocket& socket) const;
    std::int32_t peerPort(TcpSocket& socket) const;

private:
    static std::atomic<std::int32_t> instanceCount;
};
