#include "sockets/sockets.h"
#include "tests/support/fake_test.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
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

// One thread is held inside the runtime's start-up or its last clean-up while a second makes a
// runtime. The second must wait for the first: were it to pass the zero test meanwhile, it would
// start the runtime a second time or start it while it is being cleaned up.
struct HeldRuntimeCall {
    const char* name;
    bool firstCleansUp;
};

void PrintTo(const HeldRuntimeCall& row, std::ostream* out) {
    *out << row.name;
}

class RuntimeRaceTest : public FakeTestWithParam<HeldRuntimeCall> {};

TEST_P(RuntimeRaceTest, ASecondRuntimeWaitsForTheHeldStartUpOrCleanUp) {
    // Ample for a thread that is not kept waiting to reach the runtime's start-up.
    constexpr std::chrono::milliseconds boundForTheSecond{250};
    std::optional<NetworkRuntime> last;
    if (GetParam().firstCleansUp) {
        last.emplace();
    }
    fake::holdRuntimeCalls();
    std::thread first([&] {
        if (last) {
            last.reset();
        } else {
            NetworkRuntime starting;
        }
    });
    const int heldFirst = fake::waitForHeldRuntimeCalls(1, std::chrono::seconds(10));
    // A promise, not std::latch: with MinGW's GCC 12 under Wine a latch's waiter now and then
    // slept on.
    std::promise<void> secondStarts;
    const std::future<void> secondStarted = secondStarts.get_future();
    std::thread second([&] {
        secondStarts.set_value();
        NetworkRuntime beside;
    });
    secondStarted.wait();
    const int heldBoth = fake::waitForHeldRuntimeCalls(2, boundForTheSecond);
    fake::releaseRuntimeCalls();
    first.join();
    second.join();

    EXPECT_EQ(heldFirst, 1) << "the first thread never reached the runtime call";
    EXPECT_EQ(heldBoth, 1) << "the second thread started the runtime while the first was still in "
                           << (GetParam().firstCleansUp ? "WSACleanup" : "WSAStartup");
    EXPECT_EQ(fake::startupCalls(), fake::cleanupCalls());
}

INSTANTIATE_TEST_SUITE_P(Runtime, RuntimeRaceTest,
                         ::testing::Values(HeldRuntimeCall{"WhileAnotherStartsIt", false},
                                           HeldRuntimeCall{"WhileTheLastCleansItUp", true}),
                         [](const ::testing::TestParamInfo<HeldRuntimeCall>& row) {
                             return std::string(row.param.name);
                         });
