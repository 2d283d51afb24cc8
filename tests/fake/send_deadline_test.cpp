// The send limits over the scripted fake: a deadline is one budget for the whole transfer, however
// the peer takes it; an idle limit counts from the last byte taken. The response's rule: alone, a
// reader that keeps taking bytes gets its whole answer; while others wait, one that takes nothing
// for a second, or is still reading 10 s after the first began to wait, is given up; and the
// trace says how much of a cut response was sent.
#include "server/request_handler.h"
#include "sockets/sockets.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_response.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using SendDeadlineTest = FakeTest;

struct SlowPeer {
    const char* name;
    int bytesPerCall;
    // The peer takes that much at most once in this long.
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
        const platform::DWORD start = fake::now();
        socket.limitSends({.deadline = start + 10000, .stall = {}});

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
    socket.limitSends({.deadline = fake::now() + 10000, .stall = {}});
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

TEST_F(SendDeadlineTest, IdleLimitCountsFromTheLastByteTakenAndLooksComeAtEachCall) {
    const platform::SOCKET s = fake::openConnection();
    fake::limitSend(s, 10);
    fake::delaySend(s, 3000);
    fake::stopTakingAfter(s, 30);
    TcpSocket socket(s);
    std::vector<platform::DWORD> looks;
    socket.limitSends({.deadline = {},
                       .stall = {.idleLimitMs = 4000,
                                 .lookEveryMs = 1000,
                                 .look = [&looks](auto&...) { looks.push_back(fake::now()); }}});
    const platform::DWORD start = fake::now();

    const std::string data(100, 'd');
    EXPECT_FALSE(socket.sendExactly(data.data(), data.size(), false));

    EXPECT_EQ(platform::WSAGetLastError(), WSAETIMEDOUT);
    // Three takes 3 s apart, then 4 s without one.
    EXPECT_EQ(fake::now() - start, 9000u + 4000u);
    EXPECT_EQ(fake::sentBytes(s).size(), 30u);
    EXPECT_EQ(socket.sentByLastTransfer(), 30u);
    // No call waits longer than a look's interval, and each is followed by a look.
    std::vector<platform::DWORD> everySecond;
    for (platform::DWORD at = 1000; at <= 13000; at += 1000) {
        everySecond.push_back(start + at);
    }
    EXPECT_EQ(looks, everySecond);
    for (const platform::DWORD timeout : fake::sendTimeouts(s)) {
        EXPECT_EQ(timeout, 1000u);
    }
    EXPECT_TRUE(fake::sleeps().empty());
}

TEST_F(SendDeadlineTest, TransferTakenWholeAtOnceIsNotLookedAt) {
    const platform::SOCKET s = fake::openConnection();
    TcpSocket socket(s);
    int looks = 0;
    socket.limitSends({.deadline = {},
                       .stall = {.idleLimitMs = 0, .lookEveryMs = 1000, .look = [&looks](auto&...) {
                                     ++looks;
                                 }}});
    EXPECT_TRUE(socket.sendExactly("abc", 3, false));
    EXPECT_EQ(looks, 0);
    EXPECT_EQ(socket.sentByLastTransfer(), 3u);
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
constexpr std::uint64_t everything = UINT64_MAX;

const std::string echoResponse = expected_response::response(expected_response::plainType, "echo");

std::string cutLine(std::size_t sent) {
    return "\n  Response cut: " + std::to_string(sent) + " of " +
           std::to_string(echoResponse.size()) + " bytes sent\n";
}

struct ReaderCase {
    const char* name;
    // The reader takes this many bytes at most once in this long, and this many in all.
    int bytesPerTake;
    platform::DWORD millisecondsPerTake;
    std::uint64_t takesInAll;
    // When another connection comes into the backlog, from the start of the response.
    int othersArriveAfterMs;
    // The server is asked to stop (its listener released) as the response begins.
    bool stopped;
    bool answered;
    // When a cut response ends; a whole one ends at the reader's last take.
    platform::DWORD atLeastMs;
    platform::DWORD atMostMs;
};

class ReaderOfAResponse : public FakeTestWithParam<ReaderCase> {};

TEST_P(ReaderOfAResponse, IsGivenUpOnlyByTheRuleForItsCrowd) {
    const ReaderCase& row = GetParam();
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, "GET /echo HTTP/1.1\r\n\r\n");
    fake::limitSend(s, row.bytesPerTake);
    fake::delaySend(s, row.millisecondsPerTake);
    fake::stopTakingAfter(s, row.takesInAll);
    const platform::DWORD start = fake::now();
    if (row.othersArriveAfterMs != nobody) {
        fake::queueIncomingAt(fake::openConnection(),
                              start + static_cast<platform::DWORD>(row.othersArriveAfterMs));
    }
    if (row.stopped) {
        listener.release();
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
    const std::string sent = fake::sentBytes(s);
    EXPECT_EQ(answered, row.answered);
    if (row.answered) {
        EXPECT_EQ(sent, echoResponse);
        const auto takes = (echoResponse.size() + static_cast<std::size_t>(row.bytesPerTake) - 1) /
                           static_cast<std::size_t>(row.bytesPerTake);
        EXPECT_EQ(spent, takes * row.millisecondsPerTake);
        EXPECT_EQ(traced().find("Response cut"), std::string::npos);
    } else {
        EXPECT_GE(spent, row.atLeastMs);
        EXPECT_LE(spent, row.atMostMs);
        EXPECT_LT(sent.size(), echoResponse.size());
        // Right after the response as traced, once.
        const std::string text = traced();
        EXPECT_NE(text.find(echoResponse + cutLine(sent.size())), std::string::npos) << text;
        EXPECT_EQ(text.find("Response cut"), text.rfind("Response cut"));
    }
    // A response given up is dropped by the system too, so that it does not go on taking the link.
    EXPECT_EQ(fake::resetsAtClose(s), !row.answered);
    EXPECT_EQ(fake::closeCalls(s), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ReadersAndCrowds, ReaderOfAResponse,
    ::testing::Values(
        // Alone, a byte every 1.5 s for minutes: whole.
        ReaderCase{"AloneReadingSlowly", 1, 1500, everything, nobody, false, true, 0, 0},
        ReaderCase{"AloneStalled", 1, 100, 0, nobody, false, false, 10000, 10000},
        // The idle limit counts from the last byte taken, at 500 ms.
        ReaderCase{"AloneStoppedReading", 10, 100, 50, nobody, false, false, 10500, 10500},
        ReaderCase{"StalledWhileOthersWait", 1, 100, 0, 0, false, false, 1000, 1000},
        ReaderCase{"StoppedReadingWhileOthersWait", 10, 100, 50, 0, false, false, 1500, 1500},
        // Stalled since the start: given up at the first look that sees the one waiting.
        ReaderCase{"StalledWhenAnotherComesLater", 1, 100, 0, 3500, false, false, 3500, 3750},
        // Taking something every second is progress, whoever waits; a moment slower is not.
        ReaderCase{"TakingEverySecondWhileOthersWait", 20, 1000, everything, 0, false, true, 0, 0},
        ReaderCase{"TooSlowWhileOthersWait", 20, 1001, everything, 0, false, false, 1000, 1000},
        // Reading on while others wait: ended 10 s after the first began to wait.
        ReaderCase{"ReadingSlowlyWhileOthersWait", 1, 900, everything, 0, false, false, 10000,
                   10000},
        ReaderCase{"ReadingSlowlyWhenAnotherComesLater", 1, 900, everything, 2000, false, false,
                   12000 - 250, 12000},
        // A stop gives the response up at its first look.
        ReaderCase{"ReadingSlowlyWhenTheServerStops", 1, 900, everything, nobody, true, false, 250,
                   250}),
    caseName);

struct FailedSend {
    const char* name;
    // From this send call on every one fails with the code; each takes 10 bytes before.
    int failingFrom;
    int code;
};

class CutResponse : public FakeTestWithParam<FailedSend> {};

TEST_P(CutResponse, IsTracedWithTheBytesSent) {
    const FailedSend& row = GetParam();
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, "GET /echo HTTP/1.1\r\n\r\n");
    fake::limitSend(s, 10);
    fake::failCalls(fake::Call::send, row.failingFrom, fake::forever, row.code);
    RequestHandler handler(s);
    EXPECT_THROW(handler.handle(), std::runtime_error);
    const std::size_t sent = static_cast<std::size_t>(row.failingFrom - 1) * 10;
    EXPECT_EQ(fake::sentBytes(s), echoResponse.substr(0, sent));
    EXPECT_NE(traced().find(echoResponse + cutLine(sent)), std::string::npos) << traced();
    EXPECT_TRUE(fake::resetsAtClose(s));
}

INSTANTIATE_TEST_SUITE_P(WaysOfFailing, CutResponse,
                         ::testing::Values(FailedSend{"ResetByThePeer", 4, WSAECONNRESET},
                                           FailedSend{"FailedAgainAndAgain", 3, transientError},
                                           FailedSend{"FailedAtOnce", 1, WSAECONNABORTED}),
                         caseName);

} // namespace
