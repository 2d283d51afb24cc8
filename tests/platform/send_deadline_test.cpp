// The send limits over real loopback sockets: a peer that never reads cannot hold a transfer past
// them, and the layer reports a call that ran out of time as Windows does. A call that ran out of
// its time has sent nothing, so the transfer can go on where it stood.
#include "platform/clock.h"
#include "platform/socket_api.h"
#include "sockets/sockets.h"
#include "tests/support/loopback_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// A connected pair whose client takes in at most a few kilobytes before the server's sends stall.
loopback::OwnedPair connectedPair() {
    return loopback::connectedPair(std::make_unique<TcpListener>(0), [](TcpConnector& client) {
        const int small = 4096;
        platform::setsockopt(client.getHandle(), SOL_SOCKET, SO_RCVBUF,
                             reinterpret_cast<const char*>(&small), sizeof small);
    });
}

// Bytes whose order shows any byte lost, doubled or moved.
std::string numberedBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

} // namespace

TEST(SendDeadlineLoopbackTest, TransferGoesOnExactlyAfterStalls) {
    auto pair = connectedPair();
    const std::string response = numberedBytes(8 * 1024 * 1024);
    std::string received(response.size(), '\0');
    // A look after a call that moved nothing sees the same count as the one before it.
    int stalls = 0;
    std::size_t sentAtLastLook = 0;
    pair.server->limitSends(
        {.deadline = {}, .stall = {.idleLimitMs = 20000, .lookEveryMs = 100, .look = [&](auto&...) {
                                       const std::size_t sent = pair.server->sentByLastTransfer();
                                       stalls += sent == sentAtLastLook ? 1 : 0;
                                       sentAtLastLook = sent;
                                   }}});
    // The client lets the server's sends run out of their time a few times, then reads.
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pair.client->receiveExactly(received.data(), received.size(), false);
    });
    const bool sent = pair.server->sendExactly(response.data(), response.size(), false);
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_GE(stalls, 2);
    EXPECT_EQ(pair.server->sentByLastTransfer(), response.size());
    EXPECT_TRUE(received == response);
}

TEST(SendDeadlineLoopbackTest, StalledTransferEndsAtTheIdleLimitOrWhenTheCallerGivesUp) {
    for (const bool givesUp : {false, true}) {
        SCOPED_TRACE(givesUp ? "the caller gives up" : "the idle limit");
        auto pair = connectedPair();
        const std::string response(64 * 1024 * 1024, 'r');
        pair.server->limitSends(
            {.deadline = {},
             .stall = {.idleLimitMs = givesUp ? 20000u : 300u,
                       .lookEveryMs = 200,
                       .look = [&](std::optional<std::uint32_t>& deadline, std::uint32_t&) {
                           if (givesUp) {
                               deadline = platform::GetTickCount();
                           }
                       }}});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(pair.server->sendExactly(response.data(), response.size(), false));
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(platform::WSAGetLastError(), WSAETIMEDOUT);
        EXPECT_LT(spent, std::chrono::seconds(5));
        // What the kernel took before the stall, and no more than it holds.
        EXPECT_GT(pair.server->sentByLastTransfer(), 0u);
        EXPECT_LT(pair.server->sentByLastTransfer(), response.size());
    }
}

TEST(SendDeadlineLoopbackTest, ReaderThatNeverReadsIsAbandonedAtTheDeadline) {
    auto pair = connectedPair();
    const std::string response(64 * 1024 * 1024, 'r');
    pair.server->limitSends({.deadline = platform::GetTickCount() + 500, .stall = {}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.server->sendExactly(response.data(),
                                          static_cast<std::uint32_t>(response.size()), false));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(platform::WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_LT(spent, std::chrono::seconds(5));
}

TEST(SendDeadlineLoopbackTest, TimedOutCallsReportTimedOutAndNonBlockingOnesWouldBlock) {
    struct Case {
        const char* name;
        bool nonBlocking;
        int expected;
    };
    const Case cases[] = {{"blocking_with_timeout", false, WSAETIMEDOUT},
                          {"non_blocking", true, WSAEWOULDBLOCK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = connectedPair();
        const SocketHandle s = pair.server->getHandle();
        const platform::DWORD limit = 100;
        ASSERT_EQ(platform::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO,
                                       reinterpret_cast<const char*>(&limit), sizeof limit),
                  0);
        platform::u_long mode = c.nonBlocking ? 1 : 0;
        ASSERT_EQ(platform::ioctlsocket(s, FIONBIO, &mode), 0);
        char byte = 0;
        EXPECT_EQ(platform::recv(s, &byte, 1, 0), SOCKET_ERROR);
        EXPECT_EQ(platform::WSAGetLastError(), c.expected);
    }
}
