#include "sockets/sockets.h"
#include "tests/support/fake_test.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using cases::thrownMessage;
using RuntimeTest = FakeTest;

TEST_F(RuntimeTest, StartsOnceAndCleansUpAtTheLastReleaseThenStartsAgain) {
    {
        NetworkRuntime a;
        NetworkRuntime b;
        std::optional<NetworkRuntime> c(std::in_place);
        EXPECT_EQ(fake::startupCalls(), 1);
        EXPECT_EQ(NetworkRuntime::liveCount(), 3);
        c.reset();
        EXPECT_EQ(NetworkRuntime::liveCount(), 2);
        EXPECT_EQ(fake::cleanupCalls(), 0) << "cleaned up while objects live";
    }
    EXPECT_EQ(fake::cleanupCalls(), 1);
    EXPECT_FALSE(fake::runtimeStarted());
    {
        NetworkRuntime d;
        EXPECT_EQ(fake::startupCalls(), 2);
        EXPECT_TRUE(fake::runtimeStarted());
    }
    EXPECT_EQ(fake::cleanupCalls(), 2);
}

TEST_F(RuntimeTest, FailedStartupThrowsLeavesTheCountAndIsTriedAgainNextTime) {
    fake::failCalls(fake::Call::startup, 1, 1, WSAVERNOTSUPPORTED);
    EXPECT_EQ(thrownMessage([] { NetworkRuntime runtime; }), "initialization error: ");
    EXPECT_EQ(NetworkRuntime::liveCount(), 0);
    EXPECT_EQ(fake::cleanupCalls(), 0);

    NetworkRuntime second;
    EXPECT_EQ(fake::startupCalls(), 2);
    EXPECT_EQ(NetworkRuntime::liveCount(), 1);
}

TEST_F(RuntimeTest, FailedStartupInEitherSocketConstructorMakesNoSocketAndKeepsTheAdoptedOne) {
    const platform::SOCKET adopted = fake::openConnection();
    fake::failCalls(fake::Call::startup, 1, fake::forever, WSAVERNOTSUPPORTED);

    EXPECT_EQ(thrownMessage([] { TcpSocket created; }), "initialization error: ");
    EXPECT_EQ(fake::callCount(fake::Call::socket), 0);

    EXPECT_EQ(thrownMessage([&] { TcpSocket adopting(adopted); }), "initialization error: ");
    EXPECT_TRUE(fake::isOpen(adopted)) << "the handle stays the caller's";
    EXPECT_EQ(fake::closeCalls(adopted), 0);
    EXPECT_EQ(NetworkRuntime::liveCount(), 0);
}

// A failed socket() releases the reference the constructor took, whoever else holds one.
TEST_F(RuntimeTest, FailedSocketLeavesTheCountAsItWas) {
    fake::failCalls(fake::Call::socket, 1, 2, WSAEMFILE);

    EXPECT_EQ(thrownMessage([] { TcpSocket alone; }), "invalid socket in constructor");
    EXPECT_EQ(NetworkRuntime::liveCount(), 0);
    EXPECT_EQ(fake::startupCalls(), 1);
    EXPECT_EQ(fake::cleanupCalls(), 1);

    {
        NetworkRuntime holder;
        EXPECT_EQ(thrownMessage([] { TcpSocket beside; }), "invalid socket in constructor");
        EXPECT_EQ(NetworkRuntime::liveCount(), 1);
        EXPECT_TRUE(fake::runtimeStarted());
    }
    EXPECT_EQ(fake::cleanupCalls(), 2);
}

// Threads that make and drop sockets at once never find the runtime cleaned up under them.
TEST_F(RuntimeTest, ConcurrentSocketsNeverUseAStoppedRuntime) {
    constexpr int threadCount = 4;
    constexpr int rounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < rounds; ++i) {
                TcpSocket socket;
                socket.pendingBytes();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(fake::startupCalls(), fake::cleanupCalls());
    EXPECT_GE(fake::startupCalls(), 1);
}
