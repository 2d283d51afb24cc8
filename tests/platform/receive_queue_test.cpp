// The platform layer's own receive queue over real loopback sockets, in front of our Linux layer
// and of Winsock alike: byte-at-a-time reading sees exactly the bytes and counts it would see
// without the queue, and a queue never outlives the reading side of its socket.
#include "platform/socket_api.h"
#include "sockets/sockets.h"
#include "tests/support/line_cases.h"
#include "tests/support/loopback_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using loopback::connectedPair;
using Pair = loopback::OwnedPair;
using loopback::sendAll;
using loopback::waitUntilExactlyPending;

bool readable(TcpSocket& socket) {
    platform::fd_set set{};
    set.fd_count = 1;
    set.fd_array[0] = socket.getHandle();
    const timeval none{};
    return platform::select(0, &set, nullptr, nullptr, &none) == 1 && set.fd_count == 1;
}

using cases::linesWhilePending;

class LoopbackPendingLinesTest : public testing::TestWithParam<cases::PendingLines> {};

} // namespace

TEST_P(LoopbackPendingLinesTest, YieldTheLinesAndLeaveNothingPending) {
    const cases::PendingLines& lineCase = GetParam();
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, lineCase.bytes));
    ASSERT_TRUE(
        waitUntilExactlyPending(*pair.server, static_cast<std::int32_t>(lineCase.bytes.size())));
    EXPECT_EQ(linesWhilePending(*pair.server), lineCase.lines);
    EXPECT_EQ(pair.server->pendingBytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LoopbackPendingLinesTest, testing::ValuesIn(cases::pendingLines),
                         cases::caseName);

TEST(ReceiveQueueTest, CountHoldsQueuedBytesAndThoseArrivingLater) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "0123456789"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 10));
    char byte = 0;
    ASSERT_EQ(pair.server->receiveOnce(&byte, 1), 1);
    EXPECT_EQ(byte, '0');
    EXPECT_EQ(pair.server->pendingBytes(), 9);

    // The queue still holds nine bytes when five more reach the kernel.
    ASSERT_TRUE(sendAll(*pair.client, "abcde"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 14));
    std::string rest(14, '\0');
    ASSERT_TRUE(pair.server->receiveExactly(rest.data(), 14, false));
    EXPECT_EQ(rest, "123456789abcde");
    EXPECT_EQ(pair.server->pendingBytes(), 0);
}

// More than one fill of the queue is waiting: the count goes beyond the queue, and every byte
// comes out once, in order.
TEST(ReceiveQueueTest, BytesBeyondOneFillAreCountedAndReadWhole) {
    Pair pair = connectedPair();
    std::string sent(150 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>('a' + i % 26);
    }
    // A failed send is reported from here rather than thrown, which would end the program.
    std::thread sender(
        [&] { EXPECT_TRUE(pair.client->sendExactly(sent.data(), sent.size(), false)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::int32_t most = 0;
    while (most <= 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
        most = std::max(most, pair.server->pendingBytes());
    }
    char first = 0;
    const bool gotFirst = pair.server->receiveOnce(&first, 1) == 1;
    std::string rest(sent.size() - 1, '\0');
    const bool gotRest =
        pair.server->receiveExactly(rest.data(), static_cast<std::uint32_t>(rest.size()), false);
    sender.join();
    EXPECT_GT(most, 64 * 1024);
    ASSERT_TRUE(gotFirst && gotRest);
    EXPECT_EQ(first + rest, sent);
}

TEST(ReceiveQueueTest, PeekLeavesBytesAndALargerReceiveTakesWhatIsQueued) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "abcdef"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 6));
    char buffer[100] = {};
    ASSERT_EQ(pair.server->peekOnce(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    ASSERT_EQ(pair.server->receiveOnce(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'a');
    ASSERT_EQ(pair.server->receiveOnce(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "bcdef");
}

// A request that arrives in two parts is peeked whole once both have arrived.
TEST(ReceiveQueueTest, PeekOfEverythingCountedGetsBytesThatArrivedAfterTheQueueFilled) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "abc"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 3));
    ASSERT_TRUE(sendAll(*pair.client, "def"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 6));
    char buffer[6] = {};
    ASSERT_EQ(pair.server->peekOnce(buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(pair.server->receiveLine(), "abcdef");
    EXPECT_EQ(pair.server->pendingBytes(), 0);
}

TEST(ReceiveQueueTest, ReceiveWithNothingQueuedOrWaitingBlocksUntilBytesArrive) {
    Pair pair = connectedPair();
    EXPECT_EQ(pair.server->pendingBytes(), 0);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(sendAll(*pair.client, "xy"));
    });
    char byte = 0;
    EXPECT_EQ(pair.server->receiveOnce(&byte, 1), 1);
    sender.join();
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(pair.server->receiveLine(), "y");
}

// A count right after the last queued byte was read may stand on the last look; the count after
// it must look again, or bytes that came late would be left unread at the close.
TEST(ReceiveQueueTest, BytesThatArriveAfterTheQueueIsReadAreCountedByTheNextLook) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "ab"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 2));
    EXPECT_EQ(pair.server->receiveLine(), "ab");
    ASSERT_TRUE(sendAll(*pair.client, "late"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!readable(*pair.server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pair.server->pendingBytes(), 4);
    EXPECT_EQ(pair.server->receiveLine(), "late");
}

TEST(ReceiveQueueTest, SelectCountsQueuedBytesAsReadable) {
    Pair pair = connectedPair();
    EXPECT_FALSE(readable(*pair.server));
    ASSERT_TRUE(sendAll(*pair.client, "ab"));
    // The count takes both bytes into the queue: the kernel holds none.
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 2));
    EXPECT_TRUE(readable(*pair.server));
    EXPECT_EQ(pair.server->receiveLine(), "ab");
    EXPECT_FALSE(readable(*pair.server));
}

TEST(ReceiveQueueTest, QueuedBytesComeBeforeThePeersClose) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "xy"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 2));
    pair.client->close();
    char bytes[2] = {};
    EXPECT_EQ(pair.server->receiveOnce(&bytes[0], 1), 1);
    EXPECT_EQ(pair.server->receiveOnce(&bytes[1], 1), 1);
    EXPECT_EQ(std::string(bytes, 2), "xy");
    EXPECT_EQ(pair.server->receiveOnce(bytes, 1), 0);
}

namespace {

// A pair whose client has gone with a reset, once the server's end has seen it arrive.
Pair resetByClient() {
    Pair pair = connectedPair();
    const linger abortive{1, 0};
    platform::setsockopt(pair.client->getHandle(), SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&abortive), sizeof abortive);
    // Closed without a shutdown first, so the peer gets a reset and no end of stream.
    platform::closesocket(pair.client->getHandle());
    pair.client->setHandle(invalidSocketHandle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!readable(*pair.server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pair;
}

// What one receive reports: its result, and the last error when it failed.
std::pair<int, int> receiveOutcome(TcpSocket& socket) {
    char byte = 0;
    const int result = socket.receiveOnce(&byte, 1);
    return {result, result == SOCKET_ERROR ? platform::WSAGetLastError() : 0};
}

} // namespace

// The count may be the call that meets the reset; the next receive must still report it, as it
// reports a reset that no count met first (a failure with WSAECONNRESET; Wine says end of stream).
TEST(ReceiveQueueTest, ResetMetByTheCountIsReportedByTheNextReceive) {
    Pair uncounted = resetByClient();
    const std::pair<int, int> expected = receiveOutcome(*uncounted.server);
    EXPECT_TRUE(expected == std::make_pair(SOCKET_ERROR, WSAECONNRESET) ||
                expected == std::make_pair(0, 0));

    Pair counted = resetByClient();
    EXPECT_EQ(counted.server->pendingBytes(), 0);
    EXPECT_EQ(receiveOutcome(*counted.server), expected);
}

TEST(ReceiveQueueTest, ShutdownGivesUpQueuedBytes) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "abc"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 3));
    platform::shutdown(pair.server->getHandle(), SD_BOTH);
    EXPECT_EQ(pair.server->pendingBytes(), 0);
    EXPECT_FALSE(readable(*pair.server) && pair.server->pendingBytes() > 0);
}

// As a server does before it reads what is left of a request.
TEST(ReceiveQueueTest, ShutdownOfSendingKeepsQueuedBytes) {
    Pair pair = connectedPair();
    ASSERT_TRUE(sendAll(*pair.client, "abc"));
    ASSERT_TRUE(waitUntilExactlyPending(*pair.server, 3));
    pair.server->endSending();
    EXPECT_EQ(pair.server->pendingBytes(), 3);
    EXPECT_EQ(pair.server->receiveLine(), "abc");
}

namespace {

using cases::PrintTo;

// How a socket goes away with bytes in its queue that no read took.
struct UnreadClose {
    std::string name;
    void (*close)(TcpSocket&);
};

// The library shuts down before it closes, which gives the bytes up; a bare close leaves them in
// the queue. Either way the close is a reset, and the next socket given the number must find
// neither those bytes nor the reset.
const UnreadClose unreadCloses[] = {
    {"ShutDownFirst", [](TcpSocket& socket) { socket.close(); }},
    {"Bare",
     [](TcpSocket& socket) {
         platform::closesocket(socket.getHandle());
         socket.setHandle(invalidSocketHandle);
     }},
};

class NextSocketOfItsNumberTest : public testing::TestWithParam<UnreadClose> {};

} // namespace

TEST_P(NextSocketOfItsNumberTest, InheritsNoneOfTheClosedSocketsQueue) {
    Pair first = connectedPair();
    ASSERT_TRUE(sendAll(*first.client, "old bytes"));
    ASSERT_TRUE(waitUntilExactlyPending(*first.server, 9));
    const SocketHandle oldNumber = first.server->getHandle();
    GetParam().close(*first.server);
    first.client->close();

    // A client that takes in a few kilobytes at a time: much of what the server sends is still
    // in its system when it closes, and a reset would drop it.
    Pair second = connectedPair(std::move(first.listener), [](TcpConnector& client) {
        const int small = 4096;
        platform::setsockopt(client.getHandle(), SOL_SOCKET, SO_RCVBUF,
                             reinterpret_cast<const char*>(&small), sizeof small);
    });
    if (second.server->getHandle() != oldNumber) {
        GTEST_SKIP() << "the system gave the new connection another number";
    }
    EXPECT_EQ(second.server->pendingBytes(), 0);
    ASSERT_TRUE(sendAll(*second.client, "new"));
    ASSERT_TRUE(waitUntilExactlyPending(*second.server, 3));
    EXPECT_EQ(second.server->receiveLine(), "new");

    const std::string response(1024 * 1024, 'x');
    std::size_t received = 0;
    std::thread reader([&] {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            const int got = second.client->receiveOnce(buffer.data(), 64 * 1024);
            if (got <= 0) {
                return;
            }
            received += static_cast<std::size_t>(got);
        }
    });
    EXPECT_TRUE(second.server->sendExactly(response.data(), response.size(), false));
    second.server->close();
    reader.join();
    EXPECT_EQ(received, response.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, NextSocketOfItsNumberTest, testing::ValuesIn(unreadCloses),
                         cases::caseName);

// The one call that comes from another thread in the server: the listener closed to release
// its thread, which may be looking at the backlog meanwhile (while it serves a connection).
TEST(ReceiveQueueTest, AListenerReleasedWhileItsThreadLooksAtTheBacklogLooksEmpty) {
    Pair pair = connectedPair();
    // A count gives the listener's number a queue record to look at.
    EXPECT_EQ(pair.server->pendingBytes(), 0);
    std::atomic<bool> looking{false};
    std::atomic<bool> released{false};
    std::thread server([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!released.load() && std::chrono::steady_clock::now() < deadline) {
            pair.listener->connectionWaiting();
            looking.store(true);
        }
    });
    while (!looking.load()) {
        std::this_thread::yield();
    }
    pair.listener->release();
    released.store(true);
    server.join();
    EXPECT_FALSE(pair.listener->connectionWaiting());
}

// Threads each with sockets of their own, numbers freed and taken again all the time.
TEST(ReceiveQueueTest, ThreadsReadingTheirOwnSocketsSeeOnlyTheirOwnBytes) {
    constexpr int threadCount = 8;
    constexpr int connectionsEach = 40;
    std::vector<std::thread> threads;
    std::vector<int> faults(threadCount, 0);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &faults] {
            auto listener = std::make_unique<TcpListener>(0);
            for (int i = 0; i < connectionsEach; ++i) {
                Pair pair = connectedPair(std::move(listener));
                const std::string tag = std::to_string(t) + "/" + std::to_string(i);
                const std::string request = "GET /" + tag + " HTTP/1.1\r\nHost: x\r\n\r\n";
                pair.client->sendExactly(request.data(), static_cast<std::uint32_t>(request.size()),
                                         false);
                const std::vector<std::string> expected = {"GET /" + tag + " HTTP/1.1", "Host: x",
                                                           ""};
                if (!waitUntilExactlyPending(*pair.server,
                                             static_cast<std::int32_t>(request.size())) ||
                    linesWhilePending(*pair.server) != expected) {
                    ++faults[static_cast<std::size_t>(t)];
                }
                listener = std::move(pair.listener);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults, std::vector<int>(threadCount, 0));
}
