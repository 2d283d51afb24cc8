// The send deadline over the scripted fake: one budget for the whole transfer, however the peer
// takes it, and a timed-out call ends the transfer at once. While others wait, a response whose
// reader takes nothing for a second is given up.
#include "server/request_handler.h"
#include "sockets/sockets.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using SendDeadlineTest = FakeTest;

struct SlowPeer {
    const char* name;
    int bytesPerCall;
    platform::DWORD millisecondsPerCall;
    int bytesTaken;
    int sendCalls;
};

const SlowPeer slowPeers[] = {
    // A byte a second: ten calls fit the budget, each given only what is left.
    {"byte_a_second", 1, 1000, 10, 10},
    // A byte every 3 s: the fourth call is limited to the last second and times out.
    {"byte_every_three_seconds", 1, 3000, 3, 4},
    // One call that would take longer than the whole budget.
    {"stalled", 0, 20000, 0, 1},
};

} // namespace

TEST_F(SendDeadlineTest, WholeTransferEndsWithinTheBudget) {
    for (const SlowPeer& peer : slowPeers) {
        SCOPED_TRACE(peer.name);
        fake::reset();
        const platform::SOCKET s = fake::openConnection();
        fake::limitSend(s, peer.bytesPerCall);
        fake::delaySend(s, peer.millisecondsPerCall);
        TcpSocket socket(s);
        socket.setSendDeadline(10000);
        const platform::DWORD start = fake::now();

        const std::string data(100, 'd');
        EXPECT_FALSE(
            socket.sendExactly(data.data(), static_cast<std::uint32_t>(data.size()), false));

        EXPECT_LE(fake::now() - start, 10000u);
        EXPECT_EQ(static_cast<int>(fake::sentBytes(s).size()), peer.bytesTaken);
        EXPECT_EQ(fake::callCount(fake::Call::send), peer.sendCalls);
        // Gone, not retried: no pause was taken.
        EXPECT_TRUE(fake::sleeps().empty());
        const auto timeouts = fake::sendTimeouts(s);
        ASSERT_FALSE(timeouts.empty());
        EXPECT_EQ(timeouts.front(), 10000u);
        for (std::size_t i = 1; i < timeouts.size(); ++i) {
            EXPECT_EQ(timeouts[i], 10000u - i * peer.millisecondsPerCall);
        }
    }
}

TEST_F(SendDeadlineTest, TimedOutTransferThrowsConnectionClosed) {
    const platform::SOCKET s = fake::openConnection();
    fake::delaySend(s, 20000);
    TcpSocket socket(s);
    socket.setSendDeadline(10000);
    try {
        socket.sendLine("never taken");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connection closed");
    }
}

TEST_F(SendDeadlineTest, PlainSocketsSetNoTimeout) {
    const platform::SOCKET s = fake::openConnection();
    fake::delaySend(s, 60000);
    TcpSocket socket(s);
    EXPECT_TRUE(socket.sendExactly("abc", 3, false));
    EXPECT_EQ(fake::sentBytes(s), "abc");
    EXPECT_TRUE(fake::sendTimeouts(s).empty());
}

TEST_F(SendDeadlineTest, HandlerAbandonsAResponseTheClientDoesNotTake) {
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, "GET /echo HTTP/1.1\r\n\r\n");
    fake::limitSend(s, 1);
    fake::delaySend(s, 100);
    RequestHandler handler(s);
    const platform::DWORD start = fake::now();
    EXPECT_THROW(handler.handle(), std::runtime_error);
    EXPECT_LE(fake::now() - start, 10000u + 3000u);
    EXPECT_EQ(fake::sentBytes(s).size(), 100u);
    EXPECT_EQ(fake::closeCalls(s), 1);
}

TEST_F(SendDeadlineTest, HandlerGivesAPromptClientTheWholeResponse) {
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, "GET /echo HTTP/1.1\r\n\r\n");
    fake::limitSend(s, 7);
    RequestHandler handler(s);
    handler.handle();
    EXPECT_EQ(fake::sentBytes(s).substr(0, 16), "HTTP/1.0 200 OK\n");
    EXPECT_TRUE(fake::sentBytes(s).ends_with("Content-Length: 4\n\necho"));
    // Each call is taken at once, so each is limited to the whole deadline.
    const int sendCalls = fake::callCount(fake::Call::send);
    EXPECT_GT(sendCalls, 1);
    EXPECT_EQ(fake::sendTimeouts(s),
              std::vector<platform::DWORD>(static_cast<std::size_t>(sendCalls), 10000u));
}

namespace {

using cases::caseName;
using cases::PrintTo;

constexpr int nobody = -1;

struct ReaderCase {
    const char* name;
    // Bytes the reader takes per send call, and how long each call takes; a call given less
    // time than that runs out having moved nothing.
    int bytesPerCall;
    platform::DWORD millisecondsPerCall;
    // When another connection comes into the backlog, from the start of the response.
    int othersArriveAfterMs;
    bool answered;
    platform::DWORD atLeastMs;
    platform::DWORD atMostMs;
};

class ReaderOfAResponse : public FakeTestWithParam<ReaderCase> {};

TEST_P(ReaderOfAResponse, IsGivenUpOnlyWhenItStallsWhileOthersWait) {
    const ReaderCase& row = GetParam();
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, "GET /echo HTTP/1.1\r\n\r\n");
    fake::limitSend(s, row.bytesPerCall);
    fake::delaySend(s, row.millisecondsPerCall);
    const platform::DWORD start = fake::now();
    if (row.othersArriveAfterMs != nobody) {
        fake::queueIncomingAt(fake::openConnection(),
                              start + static_cast<platform::DWORD>(row.othersArriveAfterMs));
    }
    RequestHandler handler(s, &listener);
    bool answered = true;
    try {
        handler.handle();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connection closed");
        answered = false;
    }
    const platform::DWORD spent = fake::now() - start;
    EXPECT_EQ(answered, row.answered);
    EXPECT_GE(spent, row.atLeastMs);
    EXPECT_LE(spent, row.atMostMs);
    EXPECT_EQ(fake::sentBytes(s).ends_with("\n\necho"), row.answered);
    EXPECT_EQ(fake::closeCalls(s), 1);
}

INSTANTIATE_TEST_SUITE_P(
    StallsAndBacklogs, ReaderOfAResponse,
    ::testing::Values(ReaderCase{"StalledWhileOthersWait", 0, 20000, 0, false, 1000, 1000},
                      // Alone, a stalled reader keeps the whole deadline.
                      ReaderCase{"StalledAlone", 0, 20000, nobody, false, 10000, 10000},
                      // One that comes during the wait gets its turn within a second of stall.
                      ReaderCase{"StalledWhenAnotherComesLater", 0, 20000, 3500, false, 4000, 4000},
                      // Taking a little within each second is progress, whoever waits.
                      ReaderCase{"SlowButTakingWhileOthersWait", 20, 900, 0, true, 5000, 9000},
                      // Taking something every 1.5 s is a second without progress.
                      ReaderCase{"TooSlowWhileOthersWait", 20, 1500, 0, false, 1000, 1000},
                      ReaderCase{"TooSlowAlone", 20, 1500, nobody, false, 10000, 10000}),
    caseName);

} // namespace
