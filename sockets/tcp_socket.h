// Owns one TCP stream socket: single calls, exact transfers with bounded retries, and lines.
#pragma once

#include "sockets/network_runtime.h"
#include "sockets/send_limits.h"
#include "sockets/socket_handle.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TcpSocket {
public:
    // An exact transfer pauses after each failed call, so that a passing shortage (of buffers,
    // say) can be over by the next, and gives up, without a pause, at the failed call that
    // reaches the limit.
    static constexpr int transferFailureLimit = 100;
    static constexpr std::uint32_t transferRetryPauseMs = 50;

    // Creates a new IPv4 TCP stream socket.
    TcpSocket();
    // Takes ownership of an existing handle, such as an accepted connection.
    explicit TcpSocket(SocketHandle handle);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void close() noexcept;
    SocketHandle getHandle() const { return socketHandle; }
    // Replaces the handle without closing the old one.
    TcpSocket& setHandle(SocketHandle handle);
    NetworkRuntime& getRuntime() { return runtime; }

    std::int32_t pendingBytes();
    // Waits at most `milliseconds` until more than `known` bytes are waiting. False when the time
    // is up or the peer has closed its side first.
    bool waitForMoreBytes(std::int32_t known, std::int32_t milliseconds);

    // The limits every send is held to from now on, in place of those given before.
    void limitSends(SendLimits limits);
    // The bytes the latest sendExactly handed to the system: all it was given when it succeeded,
    // and when it failed what had gone before.
    std::size_t sentByLastTransfer() const { return lastTransferSent; }

    std::int32_t receiveOnce(char* buffer, std::int32_t count);
    std::int32_t sendOnce(const char* data, std::int32_t count);
    // Ends our sending direction: the peer reads to the end while we can still receive.
    void endSending();
    // Makes the coming close a reset: what the system still holds to send is dropped, and the
    // peer learns at once that the stream was cut short.
    void resetAtClose();
    // Copies up to count waiting bytes without taking them.
    std::int32_t peekOnce(char* buffer, std::int32_t count);
    bool receiveExactly(char* buffer, std::size_t count, bool throwOnError);
    bool sendExactly(const char* data, std::size_t count, bool throwOnError);

    // One line without its terminator, read only from bytes already waiting; a line that has
    // not ended after maxLength bytes is returned as it stands.
    std::string receiveLine(std::size_t maxLength = SIZE_MAX);
    // The same line appended to `line`, so that a caller reading many can keep one buffer; false
    // when no byte was waiting for it, which an empty line alone cannot tell.
    bool appendLine(std::string& line, std::size_t maxLength);
    // Sends the text as one line, adding "\n" unless it already ends in CR or LF.
    void sendLine(const std::string& text);

private:
    // Limits the next send call to the look interval and to the time left until the deadline
    // and the idle limit; false, as timed out, when one of them is spent.
    bool limitNextSend();
    // Whether send calls are given a time limit: without one, a timed-out call is the system's
    // own verdict on the connection.
    bool sendCallsLimited() const;

    SocketHandle socketHandle;
    NetworkRuntime runtime;
    SendLimits sendLimits;
    // When the peer last took a byte, or the transfer began.
    std::uint32_t sendProgressAt = 0;
    std::size_t lastTransferSent = 0;
};
