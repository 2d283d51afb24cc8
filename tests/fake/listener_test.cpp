/*
 * Runs TcpListener against a scripted platform, so that failures, queued connections and socket
 * closes can be produced and counted exactly. A test builds a listener, scripts failing calls by
 * their running number or queues a connection, and then compares the returned handle or thrown
 * message with the fake's call counts. Two rules are checked throughout: one accept makes a
 * bounded number of attempts without sleeping, and the listening socket and runtime references are
 * given back once whichever way the listener ends. Loops that reuse the fake call fake::reset
 * first, since its counts would otherwise carry over.
 */
#include "sockets/sockets.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_test.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using cases::thrownMessage;

namespace {

constexpr int anyPort = 8085;

// One scripted run: the first `failures` platform accepts fail. The expected `attempts` is
// failures + 1 capped at 20, so 19 failures still succeed on call 20, while 20 failures use up the
// limit.
struct AcceptRun {
    int failures;
    bool accepted;
    int attempts;
};

// Found by argument-dependent lookup when GoogleTest prints a parameter, so it has to stay in the
// namespace of AcceptRun.
std::ostream& operator<<(std::ostream& out, const AcceptRun& run) {
    return out << run.failures << " failures";
}

class AcceptTest : public FakeTestWithParam<AcceptRun> {};

} // namespace

TEST_P(AcceptTest, TwentyPlatformCallsAtMostAndNoPause) {
    const AcceptRun run = GetParam();
    TcpListener listener(anyPort);
    const platform::SOCKET connection = fake::openConnection();
    // Queued before the failures are scripted: a failed accept must leave the connection waiting
    // for the attempt that succeeds.
    fake::queueIncoming(connection);
    fake::failCalls(fake::Call::accept, 1, run.failures, transientError);

    if (run.accepted) {
        EXPECT_EQ(listener.accept(), connection);
    } else {
        EXPECT_EQ(thrownMessage([&] { listener.accept(); }), "invalid socket connection");
    }
    EXPECT_EQ(listener.getAcceptAttempts(), run.attempts);
    // The listener's own counter is held against the calls the platform really saw, so the two
    // cannot drift apart.
    EXPECT_EQ(fake::callCount(fake::Call::accept), run.attempts);
    EXPECT_TRUE(fake::sleeps().empty());
}

// The rows sit on both sides of the limit; with 21 failures scripted, the last one is never
// reached.
INSTANTIATE_TEST_SUITE_P(FailuresBeforeTheConnection, AcceptTest,
                         ::testing::Values(AcceptRun{0, true, 1}, AcceptRun{1, true, 2},
                                           AcceptRun{19, true, 20}, AcceptRun{20, false, 20},
                                           AcceptRun{21, false, 20}),
                         [](const auto& row) {
                             return std::to_string(row.param.failures) + "Failures";
                         });

using ListenerTest = FakeTest;

TEST_F(ListenerTest, NextAcceptAfterTheLimitCountsFromZero) {
    TcpListener listener(anyPort);
    fake::failCalls(fake::Call::accept, 1, 20, transientError);
    EXPECT_EQ(thrownMessage([&] { listener.accept(); }), "invalid socket connection");
    EXPECT_EQ(listener.getAcceptAttempts(), 20);

    const platform::SOCKET connection = fake::openConnection();
    fake::queueIncoming(connection);
    // The first accept used calls 1 to 20, so this script covers calls 21 to 39 and call 40
    // succeeds. The counter must then read 20, not 40.
    fake::failCalls(fake::Call::accept, 21, 19, transientError);
    EXPECT_EQ(listener.accept(), connection);
    EXPECT_EQ(listener.getAcceptAttempts(), 20);
}

TEST_F(ListenerTest, FirstAcceptHoldsThePeersAddress) {
    TcpListener listener(anyPort);
    const platform::SOCKET connection = fake::openConnection();
    fake::setPeer(connection, "192.168.7.21", 51234);
    fake::queueIncoming(connection);

    const SocketHandle accepted = listener.accept();
    EXPECT_EQ(accepted, connection);
    EXPECT_EQ(listener.getAcceptAttempts(), 1);
    const Ipv4SocketAddress& peer = listener.getSocketAddress();
    EXPECT_EQ(peer.family, AF_INET);
    // The stored port stays in network byte order, hence htons on the expected value.
    EXPECT_EQ(peer.port, htons(51234));
    EXPECT_EQ(peer.address, platform::inet_addr("192.168.7.21"));
    EXPECT_TRUE(fake::isOpen(connection)) << "the listener keeps no hold on it";
}

// No failure is scripted here: the closed handle itself makes the calls fail. Unlike after
// release, the platform is still asked the full twenty times.
TEST_F(ListenerTest, AcceptAfterCloseFailsTwentyTimesAtOnce) {
    TcpListener listener(anyPort);
    listener.close();
    EXPECT_EQ(listener.getHandle(), invalidSocketHandle);
    EXPECT_EQ(thrownMessage([&] { listener.accept(); }), "invalid socket connection");
    EXPECT_EQ(fake::callCount(fake::Call::accept), 20);
    EXPECT_TRUE(fake::sleeps().empty());
}

// Released (by another thread, while this one may be in accept), the listening socket is closed
// once; accept then fails without touching the closed handle, and destruction closes nothing.
TEST_F(ListenerTest, ReleaseClosesOnceAndLaterAcceptsFailWithoutAPlatformCall) {
    for (const bool closeAfterwards : {false, true}) {
        fake::reset();
        SocketHandle handle = invalidSocketHandle;
        {
            TcpListener listener(anyPort);
            // Copied now because close resets the listener's handle and the listener is gone when
            // the close count is checked.
            handle = listener.getHandle();
            // With a connection waiting, the failure below can come only from the release, not
            // from an empty queue.
            fake::queueIncoming(fake::openConnection());
            listener.release();
            listener.release();
            EXPECT_FALSE(fake::isOpen(handle));
            EXPECT_EQ(thrownMessage([&] { listener.accept(); }), "invalid socket connection");
            EXPECT_EQ(fake::callCount(fake::Call::accept), 0);
            if (closeAfterwards) {
                // A close after release still resets the handle, but must not close the socket a
                // second time.
                listener.close();
                EXPECT_EQ(listener.getHandle(), invalidSocketHandle);
            }
        }
        EXPECT_EQ(fake::closeCalls(handle), 1) << "closeAfterwards " << closeAfterwards;
        EXPECT_EQ(fake::callsWhileStopped(), 0);
        EXPECT_EQ(NetworkRuntime::liveCount(), 0);
    }
}

TEST_F(ListenerTest, OnlyTheLowSixteenBitsOfThePortCount) {
    // 65536 + 8085 is 73621, whose low sixteen bits are 8085 again.
    TcpListener listener(65536 + 8085);
    sockaddr_in bound{};
    // getsockname reads this as the room available, so it must be set before the call.
    int length = sizeof bound;
    ASSERT_EQ(
        platform::getsockname(listener.getHandle(), reinterpret_cast<sockaddr*>(&bound), &length),
        0);
    EXPECT_EQ(ntohs(bound.sin_port), 8085);
}

// Destruction closes the listening socket once, with or without an earlier close, and before
// either runtime reference is released.
TEST_F(ListenerTest, DestructionClosesTheListeningSocketOnceBeforeTheRuntimeStops) {
    for (const bool closeFirst : {false, true}) {
        fake::reset();
        SocketHandle handle = invalidSocketHandle;
        {
            TcpListener listener(anyPort);
            handle = listener.getHandle();
            EXPECT_EQ(NetworkRuntime::liveCount(), 2) << "its own reference and its socket's";
            if (closeFirst) {
                listener.close();
            }
        }
        EXPECT_EQ(fake::closeCalls(handle), 1) << "closeFirst " << closeFirst;
        EXPECT_EQ(fake::shutdownCalls(handle), 1) << "closeFirst " << closeFirst;
        // Two references were held, yet the platform is cleaned up once, when the last of them
        // goes.
        EXPECT_EQ(fake::cleanupCalls(), 1);
        EXPECT_EQ(fake::callsWhileStopped(), 0);
        EXPECT_EQ(NetworkRuntime::liveCount(), 0);
    }
}

// A failed construction leaves no socket open and every reference released again.
struct SetUpFailure {
    const char* name;
    fake::Call call;
    const char* message;
};

using cases::PrintTo;

class ListenerSetUpTest : public FakeTestWithParam<SetUpFailure> {};

TEST_P(ListenerSetUpTest, ThrowsAndLeavesNothingBehind) {
    // The error code is the same for each row, so the expected message depends on which call
    // failed.
    fake::failCalls(GetParam().call, 1, 1, WSAEADDRINUSE);
    std::unique_ptr<TcpListener> listener;
    EXPECT_EQ(thrownMessage([&] { listener = std::make_unique<TcpListener>(anyPort); }),
              GetParam().message);
    // The assignment is reached only if the constructor returns, so the pointer stays null after a
    // throw.
    EXPECT_EQ(listener, nullptr);
    EXPECT_EQ(NetworkRuntime::liveCount(), 0);
    EXPECT_EQ(fake::startupCalls(), 1);
    EXPECT_EQ(fake::cleanupCalls(), 1);
    EXPECT_EQ(fake::openSockets(), 0);
    // A single socket call shows that a failed set-up is not retried.
    EXPECT_EQ(fake::callCount(fake::Call::socket), 1);
}

TEST_P(ListenerSetUpTest, KeepsTheCountOfOtherHolders) {
    // Holds a reference of its own, so a failed construction that released one too many would drop
    // the count to 0 and stop the runtime under this holder.
    NetworkRuntime holder;
    fake::failCalls(GetParam().call, 1, 1, WSAEADDRINUSE);
    EXPECT_EQ(thrownMessage([] { TcpListener listener(anyPort); }), GetParam().message);
    EXPECT_EQ(NetworkRuntime::liveCount(), 1);
    EXPECT_TRUE(fake::runtimeStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ListenerSetUpTest,
    ::testing::Values(SetUpFailure{"Bind", fake::Call::bind, "binding error type:"},
                      SetUpFailure{"Listen", fake::Call::listen, "listen mode error"},
                      SetUpFailure{"Socket", fake::Call::socket, "invalid socket in constructor"}),
    cases::caseName);
