// The library over real loopback connections: lines, transfers, listeners and the connector.
#include "platform/clock.h"
#include "platform/socket_api.h"
#include "sockets/sockets.h"
#include "tests/support/line_cases.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using cases::thrownMessage;
using loopback::Pair;
using loopback::sendAll;
using loopback::waitUntilPending;

namespace {

using cases::linesWhilePending;

// The text errorText gives for a code, read the way the library reads it.
std::string textOfCode(int code) {
    NetworkRuntime runtime;
    platform::WSASetLastError(code);
    return runtime.errorText(true);
}

class SendLineTest : public ::testing::TestWithParam<cases::SentLine> {};

} // namespace

// A marker sent after the line shows that the peer got exactly the line's bytes, no more.
TEST_P(SendLineTest, PeerGetsTheTextWithItsTerminator) {
    Pair pair;
    pair.client.sendLine(GetParam().text);
    ASSERT_TRUE(sendAll(pair.client, "#"));
    const std::string expected = GetParam().bytes + "#";
    std::string received(expected.size(), '\0');
    ASSERT_TRUE(pair.server->receiveExactly(received.data(),
                                            static_cast<std::uint32_t>(received.size()), true));
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(Terminators, SendLineTest, ::testing::ValuesIn(cases::sentLines),
                         cases::caseName);

// Only what has arrived is read: a line whose rest comes later is returned in parts, and what
// arrives after a read is counted and read in turn.
TEST(LoopbackConnection, LineWhoseRestArrivesLaterComesInParts) {
    Pair pair;
    ASSERT_TRUE(sendAll(pair.client, "ab"));
    ASSERT_TRUE(waitUntilPending(*pair.server, 2));
    EXPECT_EQ(pair.server->receiveLine(), "ab");
    EXPECT_EQ(pair.server->pendingBytes(), 0);

    ASSERT_TRUE(sendAll(pair.client, "c\r\nde"));
    ASSERT_TRUE(waitUntilPending(*pair.server, 5));
    EXPECT_EQ(pair.server->receiveLine(), "c");
    EXPECT_EQ(pair.server->pendingBytes(), 2);
    ASSERT_TRUE(sendAll(pair.client, "f\n"));
    ASSERT_TRUE(waitUntilPending(*pair.server, 4));
    EXPECT_EQ(linesWhilePending(*pair.server), (std::vector<std::string>{"def"}));
}

TEST(LoopbackConnection, BothEndsExchangeLines) {
    Pair pair;
    pair.client.sendLine("GET /hello HTTP/1.0\r\n");
    ASSERT_TRUE(waitUntilPending(*pair.server, 21));
    EXPECT_EQ(pair.server->receiveLine(), "GET /hello HTTP/1.0");

    pair.server->sendLine("HTTP/1.0 200 OK\r\n");
    pair.server->sendLine("Content-Length: 0");
    ASSERT_TRUE(waitUntilPending(pair.client, 35));
    EXPECT_EQ(linesWhilePending(pair.client),
              (std::vector<std::string>{"HTTP/1.0 200 OK", "Content-Length: 0"}));
}

TEST(LoopbackConnection, PortsAndAddressesAgreeAcrossTheEnds) {
    Pair pair;
    NetworkRuntime& runtime = pair.client.getRuntime();
    EXPECT_EQ(runtime.peerPort(pair.client), pair.port);
    EXPECT_EQ(runtime.localPort(*pair.server), pair.port);
    EXPECT_EQ(runtime.localPort(pair.client), runtime.peerPort(*pair.server));
    EXPECT_GT(runtime.localPort(pair.client), 0);
    EXPECT_EQ(runtime.peerAddress(pair.client), loopback::address);
    EXPECT_EQ(runtime.peerAddress(*pair.server), loopback::address);

    const Ipv4SocketAddress& peer = pair.listener.getSocketAddress();
    EXPECT_EQ(pair.listener.getAcceptAttempts(), 1);
    EXPECT_EQ(peer.port, htons(static_cast<std::uint16_t>(runtime.localPort(pair.client))));
    EXPECT_EQ(peer.address, platform::inet_addr(loopback::address.c_str()));
}

TEST(LoopbackConnection, UnconnectedSocketReportsFailureValues) {
    TcpSocket socket;
    NetworkRuntime& runtime = socket.getRuntime();
    EXPECT_EQ(runtime.peerPort(socket), -1);
    EXPECT_EQ(runtime.peerAddress(socket), "");
    socket.close();
    EXPECT_EQ(runtime.localPort(socket), -1);
}

TEST(LoopbackConnection, ExactReceiveKeepsWhatArrivedBeforeThePeerClosed) {
    Pair pair;
    ASSERT_TRUE(sendAll(pair.client, "abcde"));
    pair.client.close();
    std::string buffer(10, '.');
    EXPECT_FALSE(pair.server->receiveExactly(buffer.data(), 10, false));
    EXPECT_EQ(buffer, "abcde.....");
}

// Destroying the owner closes even an adopted handle: the peer sees the end of the stream.
TEST(LoopbackConnection, DestroyingTheServerSocketClosesTheConnection) {
    Pair pair;
    pair.server.reset();
    char byte = 0;
    EXPECT_EQ(thrownMessage([&] { pair.client.receiveExactly(&byte, 1, true); }),
              "remote connection closed");
}

TEST(LoopbackSocket, CloseTwiceLeavesTheHandleInvalid) {
    TcpSocket socket;
    ASSERT_NE(socket.getHandle(), invalidSocketHandle);
    socket.close();
    EXPECT_EQ(socket.getHandle(), invalidSocketHandle);
    socket.close();
    EXPECT_EQ(socket.getHandle(), invalidSocketHandle);
}

// Sending to a peer that has gone must fail as an error, never end the process with a signal.
TEST(LoopbackReset, SendingToAPeerThatLeftFailsWithoutASignal) {
    for (const bool reset : {true, false}) {
        Pair pair;
        if (reset) {
            loopback::resetByServer(pair);
        } else {
            pair.server.reset();
        }

        const std::string block(64 * 1024, 'x');
        std::string message = cases::nothingThrown;
        for (int round = 0; round < 50 && message == cases::nothingThrown; ++round) {
            message = thrownMessage([&] { sendAll(pair.client, block); });
        }
        EXPECT_EQ(message, "connection closed") << "reset " << reset;
        EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
        EXPECT_EQ(thrownMessage([&] { sendAll(pair.client, block); }), "connection closed");
    }
}

// A reader that resets halfway through a large response frees the sender at once, not at its
// send deadline, with the reset's code and no signal: the system may notice a reset only when the
// call it comes during ends.
TEST(LoopbackReset, ResetHalfwayThroughALargeSendEndsItLongBeforeTheDeadline) {
    Pair pair;
    // Small buffers on both ends, so the sender is still sending when the reset comes.
    const int small = 16 * 1024;
    platform::setsockopt(pair.client.getHandle(), SOL_SOCKET, SO_SNDBUF,
                         reinterpret_cast<const char*>(&small), sizeof small);
    platform::setsockopt(pair.server->getHandle(), SOL_SOCKET, SO_RCVBUF,
                         reinterpret_cast<const char*>(&small), sizeof small);
    const std::string block(8 * 1024 * 1024, 'x');
    pair.client.limitSends({.deadline = platform::GetTickCount() + 10000, .stall = {}});
    bool sent = true;
    int code = 0;
    std::chrono::steady_clock::duration took{};
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        sent = pair.client.sendExactly(block.data(), block.size(), false);
        code = platform::WSAGetLastError();
        took = std::chrono::steady_clock::now() - start;
    });
    std::string half(4 * 1024 * 1024, '\0');
    EXPECT_TRUE(pair.server->receiveExactly(half.data(), half.size(), false));
    const linger abortive{1, 0};
    platform::setsockopt(pair.server->getHandle(), SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&abortive), sizeof abortive);
    platform::closesocket(pair.server->getHandle());
    pair.server->setHandle(invalidSocketHandle);
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(code, WSAECONNRESET);
    EXPECT_LT(took, std::chrono::seconds(5));
}

// The failure names the system's reason for the port in use, as the start-up line shows it.
TEST(LoopbackListener, SecondListenerOnAListenedPortFailsAndLeavesTheCount) {
    TcpListener first(0);
    const int port = loopback::portOf(first);
    const std::int32_t before = NetworkRuntime::liveCount();
    try {
        TcpListener second(port);
        FAIL() << "a second listener on the port";
    } catch (const NetworkError& error) {
        EXPECT_STREQ(error.what(), "binding error type:");
        EXPECT_EQ(error.code(), WSAEADDRINUSE);
        EXPECT_EQ(error.reason(), textOfCode(WSAEADDRINUSE));
    }
    EXPECT_EQ(NetworkRuntime::liveCount(), before);
}

// The server's side closes first, so its end of the connection waits in TIME_WAIT on the port.
TEST(LoopbackListener, PortCanBeListenedOnAgainRightAfterServing) {
    int port = 0;
    {
        Pair pair;
        port = pair.port;
        pair.client.sendLine("ping");
        ASSERT_TRUE(waitUntilPending(*pair.server, 5));
        EXPECT_EQ(pair.server->receiveLine(), "ping");
        pair.server->sendLine("pong");
        pair.server->close();
        char rest[6] = {};
        EXPECT_FALSE(pair.client.receiveExactly(rest, sizeof rest, false));
    }
    TcpListener again(port);
    TcpConnector client;
    EXPECT_TRUE(client.connect(loopback::address, port, false, 1));
    TcpSocket served(again.accept());
}

TEST(LoopbackListener, AcceptAfterCloseFailsAtOnce) {
    TcpListener listener(0);
    listener.close();
    EXPECT_EQ(thrownMessage([&] { listener.accept(); }), "invalid socket connection");
    EXPECT_EQ(listener.getAcceptAttempts(), 20);
}

TEST(LoopbackListener, ReleaseFreesAThreadBlockedInAcceptAndRefusesNewClients) {
    auto listener = std::make_shared<TcpListener>(0);
    const int port = loopback::portOf(*listener);
    std::future<std::string> released = loopback::acceptThrownOnAThread(listener);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener->release();

    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(released.get(), "invalid socket connection");
    TcpConnector late;
    EXPECT_FALSE(late.connect(loopback::address, port, false, 1));
}

TEST(LoopbackConnector, PortWithoutListenerFailsAfterTheGivenAttempts) {
    const int port = loopback::freePort();
    TcpConnector connector;
    const SocketHandle held = connector.getHandle();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connector.connect(loopback::address, port, false, 3));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(190)) << "two pauses of 100 ms";
    EXPECT_LT(spent, std::chrono::seconds(5));
    EXPECT_EQ(connector.getHandle(), held) << "the failed socket is kept";
}

// The text is the peer query's error: the socket is not connected.
TEST(LoopbackConnector, FailureThrowsTheTextOfNotConnected) {
    const int port = loopback::freePort();
    TcpConnector connector;
    EXPECT_EQ(thrownMessage([&] { connector.connect(loopback::address, port, true, 1); }),
              textOfCode(WSAENOTCONN));
}

TEST(LoopbackConnector, ReachesAListenerByName) {
    TcpListener listener(0);
    const int port = loopback::portOf(listener);
    TcpConnector connector(invalidSocketHandle);
    EXPECT_TRUE(connector.connect("localhost", port, true, 1));
    TcpSocket served(listener.accept());
    EXPECT_EQ(served.getRuntime().peerPort(served), connector.getRuntime().localPort(connector));
}

TEST(LoopbackConnector, ConnectingAConnectedSocketFails) {
    Pair pair;
    EXPECT_FALSE(pair.client.connect(loopback::address, pair.port, false, 2));
    EXPECT_EQ(pair.client.getRuntime().peerPort(pair.client), pair.port);
}

// Sockets made and dropped on several threads at once over the real layer: none finds the
// runtime cleaned up under it (a refused socket() would throw), and under the thread sanitizer
// the layer's own state is checked for races as well.
TEST(LoopbackSocket, SocketsOnSeveralThreadsAtOnceAllGetARuntime) {
    constexpr int threadCount = 4;
    constexpr int rounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < rounds; ++i) {
                try {
                    TcpSocket socket;
                    socket.pendingBytes();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(NetworkRuntime::liveCount(), 0);
}
