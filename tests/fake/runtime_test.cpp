#include "sockets/sockets.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_test.h"
#include "tests/support/thread_state.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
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

namespace {

using cases::caseName;
using cases::PrintTo;

// One thread is held inside the runtime's start-up or its last clean-up while a second makes a
// runtime. The second must wait for the first: were it to pass the zero test meanwhile, it would
// start the runtime a second time or start it while it is being cleaned up.
struct HeldRuntimeCall {
    const char* name;
    bool firstCleansUp;
};

// What one try saw while the first thread was held.
struct RaceSeen {
    int heldFirst = 0;
    int heldBoth = 0;
    // Whether the second thread slept, waiting, before the first was let go.
    std::optional<bool> secondWaited;
};

class RuntimeRaceTest : public FakeTestWithParam<HeldRuntimeCall> {
protected:
    RaceSeen race() {
        // Ample for a thread that is not kept from running to reach the runtime's start-up.
        constexpr std::chrono::milliseconds boundForTheSecond{250};
        RaceSeen seen;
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
        seen.heldFirst = fake::waitForHeldRuntimeCalls(1, std::chrono::seconds(10));
        // A promise, not std::latch: with MinGW's GCC 12 under Wine a latch's waiter now and then
        // slept on.
        std::promise<thread_state::Watched> secondStarts;
        std::future<thread_state::Watched> secondStarted = secondStarts.get_future();
        std::thread second([&] {
            secondStarts.set_value(thread_state::Watched::thisThread());
            NetworkRuntime beside;
        });
        const thread_state::Watched watched = secondStarted.get();
        seen.heldBoth = fake::waitForHeldRuntimeCalls(2, boundForTheSecond);
        // Asleep with the first still held: nothing but the runtime's own wait can hold it there.
        seen.secondWaited = watched.asleep();
        fake::releaseRuntimeCalls();
        first.join();
        second.join();
        return seen;
    }
};

} // namespace

// A try in which the system kept the second thread from running tells nothing, and is made again.
// Where the system does not tell whether a thread sleeps (the Windows build), the bound alone
// stands for it; the native build's run of the same library code is the one that knows.
TEST_P(RuntimeRaceTest, ASecondRuntimeWaitsForTheHeldStartUpOrCleanUp) {
    constexpr int tries = 5;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        const RaceSeen seen = race();
        ASSERT_EQ(seen.heldFirst, 1) << "the first thread never reached the runtime call";
        ASSERT_EQ(seen.heldBoth, 1)
            << "the second thread started the runtime while the first was still in "
            << (GetParam().firstCleansUp ? "WSACleanup" : "WSAStartup");
        EXPECT_EQ(fake::startupCalls(), fake::cleanupCalls());
        if (seen.secondWaited.value_or(true)) {
            return;
        }
    }
    FAIL() << "in " << tries << " tries the second thread was never seen waiting for the first";
}

INSTANTIATE_TEST_SUITE_P(Runtime, RuntimeRaceTest,
                         ::testing::Values(HeldRuntimeCall{"WhileAnotherStartsIt", false},
                                           HeldRuntimeCall{"WhileTheLastCleansItUp", true}),
                         caseName);
