#include "server/request_arrival.h"

#include "server/request_handler.h"
#include "sockets/tcp_listener.h"
#include "sockets/tcp_socket.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cases::caseName;
using cases::PrintTo;

// A client that sends one byte per millisecond of the fake's clock and never completes its head.
const std::string trickleHead = "GET /probe.txt HTTP/1.1\r\nX-Slow: ";

void trickle(platform::SOCKET s, int bytes) {
    fake::arrive(s, trickleHead);
    fake::arriveLater(s, std::vector<std::string>(static_cast<std::size_t>(bytes), "a"));
}

// When another connection joins the backlog: `nobody` for none, 0 for one already waiting.
inline constexpr int nobody = -1;

struct CrowdCase {
    const char* name;
    // Bytes the client trickles in, one a millisecond; 0 for a connection that sends nothing.
    int trickled;
    // Milliseconds after the accept at which another connection comes, or `nobody`.
    int othersArriveAfterMs;
    platform::DWORD atLeastMs;
    platform::DWORD atMostMs;
};

class TimeOfARequest : public FakeTestWithParam<CrowdCase> {};

TEST_P(TimeOfARequest, IsCutShortOnlyWhileOthersWait) {
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    if (GetParam().trickled > 0) {
        trickle(s, GetParam().trickled);
    }
    const platform::DWORD start = fake::now();
    if (GetParam().othersArriveAfterMs != nobody) {
        fake::queueIncomingAt(fake::openConnection(),
                              start + static_cast<platform::DWORD>(GetParam().othersArriveAfterMs));
    }
    {
        TcpSocket socket(s);
        TimeAllowance allowance = requestAllowance(&listener);
        awaitRequest(socket, allowance);
    }
    const platform::DWORD spent = fake::now() - start;
    EXPECT_GE(spent, GetParam().atLeastMs);
    EXPECT_LE(spent, GetParam().atMostMs);
}

// A connection handed over before its first byte has been held back by the listener until it
// was silent for seconds: waiting for its request, it gets the quiet time once, whoever waits
// behind it (the handler closes it before that while others wait).
INSTANTIATE_TEST_SUITE_P(
    Backlogs, TimeOfARequest,
    ::testing::Values(CrowdCase{"TricklingAlone", 10000, nobody, 3000, 3010},
                      CrowdCase{"TricklingWhileOthersWait", 10000, 0, 150, 160},
                      CrowdCase{"SilentAlone", 0, nobody, 100, 100},
                      CrowdCase{"SilentWhileOthersWait", 0, 0, 100, 100},
                      CrowdCase{"SilentWhenAnotherComesMeanwhile", 0, 40, 100, 100}),
    caseName);

class RequestTime : public FakeTest {};

TEST_F(RequestTime, WithoutAListenerNobodyIsSeenWaiting) {
    const platform::SOCKET s = fake::openConnection();
    trickle(s, 10000);
    fake::queueIncoming(fake::openConnection());
    const platform::DWORD start = fake::now();
    {
        TcpSocket socket(s);
        TimeAllowance allowance = requestAllowance(nullptr);
        awaitRequest(socket, allowance);
    }
    EXPECT_GE(fake::now() - start, 3000u);
    EXPECT_EQ(fake::callCount(fake::Call::select), 0);
}

TEST_F(RequestTime, ACompleteRequestLooksNeitherAtTheClockNorAtTheBacklog) {
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, "GET / HTTP/1.1\r\n\r\n");
    const int selectsBefore = fake::callCount(fake::Call::select);
    {
        TcpSocket socket(s);
        TimeAllowance allowance = requestAllowance(&listener);
        awaitRequest(socket, allowance);
    }
    EXPECT_EQ(fake::callCount(fake::Call::select), selectsBefore);
}

TEST_F(RequestTime, ReadingALongLineStopsWhenTheRequestsTimeIsSpent) {
    const platform::SOCKET s = fake::openConnection();
    // Every byte costs a millisecond to read: the whole line would take over a minute.
    const std::string line(64 * 1024, 'y');
    fake::arrive(s, "GET /" + line);
    fake::delayRecv(s, 1);
    const platform::DWORD start = fake::now();
    RequestHandler handler(s);
    handler.handle();
    const platform::DWORD spent = fake::now() - start;
    // The budget, at most one more piece of the line, and the discard of what is left.
    EXPECT_LE(spent, 3000u + 1100u + 1100u);
    const std::string sent = fake::sentBytes(s);
    EXPECT_EQ(sent.substr(0, 16), "HTTP/1.0 200 OK\n");
    EXPECT_GT(sent.size(), 1000u);
    EXPECT_LT(sent.size(), line.size());
    EXPECT_EQ(fake::closeCalls(s), 1);
}

TEST_F(RequestTime, AHandlerAnswersATricklingRequestSoonWhenOthersWait) {
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    trickle(s, 10000);
    fake::queueIncoming(fake::openConnection());
    const platform::DWORD start = fake::now();
    RequestHandler handler(s, &listener);
    handler.handle();
    EXPECT_LE(fake::now() - start, 150u + 50u + 10u);
    EXPECT_EQ(fake::sentBytes(s).substr(0, 16), "HTTP/1.0 200 OK\n");
}

// A request whose time is spent while bytes behind it still wait: its head ends a moment after
// its first line, with the bytes behind it, and each byte costs a millisecond to read, so that
// they outlast any request's time. What the client does once the response is sent is the row's.
struct DiscardCase {
    const char* name;
    // Bytes that come behind the request, in short header lines.
    int behindTheRequest;
    // Single bytes that come after those, one whenever the server waits for more.
    int comingAfter;
    bool peerClosesAfterThem;
    // Milliseconds after the accept at which another connection comes, or `nobody`.
    int othersArriveAfterMs;
    // From the accept to the close.
    platform::DWORD atLeastMs;
    platform::DWORD atMostMs;
};

class UnreadRequest : public FakeTestWithParam<DiscardCase> {};

TEST_P(UnreadRequest, IsReadUntilThePeerClosesOrItsTimeIsUpBeforeTheClose) {
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    std::string headEndAndBehind = "\r\n";
    while (headEndAndBehind.size() < static_cast<std::size_t>(GetParam().behindTheRequest)) {
        headEndAndBehind += "X: y\r\n";
    }
    fake::arrive(s, "GET /probe.txt HTTP/1.1\r\n");
    std::vector<std::string> later(static_cast<std::size_t>(GetParam().comingAfter) + 1, "z");
    later.front() = headEndAndBehind;
    fake::arriveLater(s, later);
    if (GetParam().peerClosesAfterThem) {
        fake::closeByPeer(s);
    }
    fake::delayRecv(s, 1);
    const platform::DWORD start = fake::now();
    if (GetParam().othersArriveAfterMs != nobody) {
        fake::queueIncomingAt(fake::openConnection(),
                              start + static_cast<platform::DWORD>(GetParam().othersArriveAfterMs));
    }
    RequestHandler handler(s, &listener);
    handler.handle();
    const platform::DWORD spent = fake::now() - start;
    EXPECT_GE(spent, GetParam().atLeastMs);
    EXPECT_LE(spent, GetParam().atMostMs);
    EXPECT_EQ(fake::sentBytes(s).substr(0, 16), "HTTP/1.0 200 OK\n");
    // Our side ended once, the rest read, then one close.
    const std::vector<int> ended = GetParam().behindTheRequest > 0
                                       ? std::vector<int>{SD_SEND, SD_BOTH}
                                       : std::vector<int>{SD_BOTH};
    EXPECT_EQ(fake::shutdownDirections(s), ended);
    EXPECT_EQ(fake::waitingBytes(s), 0);
    EXPECT_EQ(fake::closeCalls(s), 1);
}

// The request's time and then the discard's, each alone or crowded; a byte read is a millisecond.
INSTANTIATE_TEST_SUITE_P(
    Peers, UnreadRequest,
    ::testing::Values(
        DiscardCase{"ClosingAlone", 6000, 200, true, nobody, 3000 + 200, 3000 + 200 + 15},
        DiscardCase{"ClosingWhileOthersWait", 6000, 20, true, 0, 150 + 20, 150 + 20 + 15},
        DiscardCase{"SendingOnAlone", 6000, 5000, false, nobody, 3000 + 1000, 3000 + 1000 + 10},
        DiscardCase{"SendingOnWhileOthersWait", 6000, 5000, false, 0, 150 + 50, 150 + 50 + 10},
        DiscardCase{"SendingOnUntilAnotherComes", 6000, 5000, false, 3300, 3300, 3300 + 10},
        DiscardCase{"FallingSilent", 6000, 0, false, nobody, 3000 + 100, 3000 + 100 + 15},
        // Nothing behind the request: it is closed at once, without a discard.
        DiscardCase{"NothingBehind", 0, 5000, false, nobody, 0, 50}),
    caseName);

} // namespace
