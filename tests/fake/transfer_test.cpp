// receiveExactly and sendExactly: the failure count over a whole transfer, the pauses, the
// connection-gone codes and partial transfers, run alike for both directions.
#include "sockets/sockets.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_test.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using cases::thrownMessage;

namespace {

using cases::PrintTo;

// The ten bytes all differ, so a piece skipped, repeated or written at the wrong offset changes
// the compared text.
const std::string payload = "0123456789";

// One direction of transfer over a fake connection: what is scripted and what is checked.
struct Direction {
    const char* name;
    // Picks the call whose failures are scripted and counted; `movedView` also tells the two
    // directions apart by it.
    fake::Call call;
    const char* limitMessage;
    void (*limitPerCall)(platform::SOCKET, int);
    // Moves the payload; `moved` gets what reached the other side (or the buffer).
    bool (*transfer)(TcpSocket&, platform::SOCKET, bool throwOnError, std::string& moved);
};

// The handle goes unnamed because the buffer itself shows what was received; the parameter stays
// so that both functions fit `Direction::transfer`.
bool receivePayload(TcpSocket& socket, platform::SOCKET, bool throwOnError, std::string& moved) {
    // Guard bytes around the buffer show any write outside [buffer, buffer + count).
    std::string buffer(payload.size() + 8, '#');
    bool result = false;
    try {
        // The buffer has 18 bytes: guards at 0 to 3, the payload at 4 to 13, guards at 14 to 17.
        result = socket.receiveExactly(buffer.data() + 4,
                                       static_cast<std::uint32_t>(payload.size()), throwOnError);
    } catch (...) {
        // Copied before the exception goes on, so a test can still look at the bytes a throwing
        // transfer had already moved.
        moved = buffer;
        throw;
    }
    moved = buffer;
    return result;
}

bool sendPayload(TcpSocket& socket, platform::SOCKET handle, bool throwOnError,
                 std::string& moved) {
    bool result = false;
    try {
        result = socket.sendExactly(payload.data(), static_cast<std::uint32_t>(payload.size()),
                                    throwOnError);
    } catch (...) {
        // What the fake recorded for the handle, since the source buffer says nothing about how
        // far a send came. It is read on the throwing path too.
        moved = fake::sentBytes(handle);
        throw;
    }
    moved = fake::sentBytes(handle);
    return result;
}

const Direction receiving{"Receive", fake::Call::recv, "recv failed after 100 retries",
                          fake::limitRecv, receivePayload};
const Direction sending{"Send", fake::Call::send, "send failed after 100 retries", fake::limitSend,
                        sendPayload};

// What `moved` holds after a transfer of `count` payload bytes.
std::string movedView(const Direction& direction, std::size_t count) {
    if (direction.call == fake::Call::send) {
        return payload.substr(0, count);
    }
    // The same layout as in `receivePayload`, so one comparison checks both the bytes and the
    // guards. A count of 5 gives "####01234#########": the unfilled half of the payload must still
    // hold its fill.
    std::string buffer(payload.size() + 8, '#');
    buffer.replace(4, count, payload.substr(0, count));
    return buffer;
}

// Comparing with the recorded sleeps checks the number of pauses and the length of each at once.
std::vector<platform::DWORD> pauses(std::size_t count) {
    return std::vector<platform::DWORD>(count, 50);
}

class TransferTest : public FakeTestWithParam<Direction> {
protected:
    void SetUp() override {
        FakeTest::SetUp();
        connection = fake::openConnection();
        // Needed for receiving only; a send leaves these bytes unread in the queue.
        fake::arrive(connection, payload);
    }

    const Direction& direction() const { return GetParam(); }

    bool run(TcpSocket& socket, bool throwOnError) {
        return direction().transfer(socket, connection, throwOnError, moved);
    }

    platform::SOCKET connection = 0;
    std::string moved;
};

} // namespace

TEST_P(TransferTest, ZeroBytesSucceedWithoutAnyCall) {
    TcpSocket socket(connection);
    // Gives the call a valid pointer although no byte of it may be touched.
    char unused = 0;
    const bool result = direction().call == fake::Call::recv
                            ? socket.receiveExactly(&unused, 0, true)
                            : socket.sendExactly(&unused, 0, true);
    EXPECT_TRUE(result);
    EXPECT_EQ(fake::callCount(direction().call), 0);
}

TEST_P(TransferTest, PartialCallsContinueAtTheRightOffset) {
    // Ten bytes at three a call make 3 + 3 + 3 + 1, hence the four calls expected below. The short
    // calls must not pause either, as they are progress and not failures.
    direction().limitPerCall(connection, 3);
    TcpSocket socket(connection);
    EXPECT_TRUE(run(socket, true));
    EXPECT_EQ(moved, movedView(direction(), payload.size()));
    EXPECT_EQ(fake::callCount(direction().call), 4);
    EXPECT_TRUE(fake::sleeps().empty());
}

TEST_P(TransferTest, FailedCallsBetweenPartsMoveNothingAndPause) {
    direction().limitPerCall(connection, 4);
    // Call 1 moves 4 bytes, calls 2 to 4 fail, call 5 moves 4 and call 6 the last 2. An offset
    // advanced by a failed call would leave a gap in `moved`.
    fake::failCalls(direction().call, 2, 3, transientError);
    TcpSocket socket(connection);
    EXPECT_TRUE(run(socket, true));
    EXPECT_EQ(moved, movedView(direction(), payload.size()));
    EXPECT_EQ(fake::sleeps(), pauses(3));
}

// Failures before and after one partial transfer: the limit counts both, progress resets
// nothing, and the 100th failure ends the transfer without a pause.
struct FailurePoint {
    int before;
    int after;
    // True exactly where `before` and `after` add up to less than 100.
    bool succeeds;
};

// Lets GoogleTest print the parameter of a failing case as words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const FailurePoint& point) {
    return out << point.before << " failures, progress, " << point.after << " failures";
}

class FailureSweepTest : public FakeTestWithParam<std::tuple<Direction, FailurePoint>> {};

namespace {

// A connection moving 5 bytes a call whose calls fail `before` times, make one call's progress,
// then fail `after` times.
platform::SOCKET scriptedConnection(const Direction& direction, const FailurePoint& point) {
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, payload);
    // Half the payload a call: the first call that works leaves the transfer unfinished, so the
    // second run of failures falls inside it, and the next one that works completes it.
    direction.limitPerCall(connection, 5);
    fake::failCalls(direction.call, 1, point.before, transientError);
    // Call `before` + 1 is left to succeed, so the second run starts one later. With 60 and 40,
    // calls 1 to 60 fail, call 61 moves 5 bytes and calls 62 to 101 fail.
    fake::failCalls(direction.call, point.before + 2, point.after, transientError);
    return connection;
}

} // namespace

TEST_P(FailureSweepTest, LimitCountsEveryFailureOfTheTransfer) {
    const auto& [direction, point] = GetParam();
    const platform::SOCKET connection = scriptedConnection(direction, point);

    TcpSocket socket(connection);
    std::string moved;
    // Asked not to throw, so that reaching the limit shows as false; the throwing form has its own
    // test below.
    const bool result = direction.transfer(socket, connection, false, moved);

    const int failures = point.before + point.after;
    EXPECT_EQ(result, point.succeeds);
    if (point.succeeds) {
        EXPECT_EQ(moved, movedView(direction, payload.size()));
        EXPECT_EQ(fake::sleeps(), pauses(failures));
    } else {
        // Progress comes only if fewer than 100 failures precede it. For 60 and 40 the first five
        // bytes stay in place; for 100 and 0 nothing was moved.
        EXPECT_EQ(moved, movedView(direction, point.before < 100 ? 5 : 0)) << "work is kept";
        EXPECT_EQ(fake::sleeps(), pauses(99));
        // A hundred failed calls, plus the one that made progress if it was reached: 101 calls for
        // 60 and 40, but 100 for 101 and 0, whose last scripted failure is never used.
        EXPECT_EQ(fake::callCount(direction.call), 100 + (point.before < 100 ? 1 : 0));
    }
}

TEST_P(FailureSweepTest, LimitThrowsItsMessageWhenAsked) {
    const auto& [direction, point] = GetParam();
    const platform::SOCKET connection = scriptedConnection(direction, point);

    TcpSocket socket(connection);
    std::string moved;
    const std::string message =
        thrownMessage([&] { direction.transfer(socket, connection, true, moved); });
    // `nothingThrown` is what `thrownMessage` must give for a transfer that succeeds, so the
    // points below the limit also check that asking for exceptions causes none.
    EXPECT_EQ(message, point.succeeds ? cases::nothingThrown : direction.limitMessage);
}

namespace {

// Totals of 99 and 100 lie on either side of the limit, with the failures all before the progress,
// all after it, or split. The pairs 60/39 and 60/40 would both succeed if progress reset the
// count; 101 checks a script that runs past the limit.
const FailurePoint failurePoints[] = {
    {0, 0, true},    {99, 0, true},  {100, 0, false}, {101, 0, false}, {0, 99, true},
    {0, 100, false}, {60, 39, true}, {60, 40, false}, {1, 98, true},   {1, 99, false},
};

std::string sweepName(const ::testing::TestParamInfo<std::tuple<Direction, FailurePoint>>& info) {
    const auto& [direction, point] = info.param;
    // Gives names such as "Receive_60Then40". GoogleTest requires parameter names to be unique and
    // free of spaces and punctuation, so the two counts are joined by a word.
    return std::string(direction.name) + "_" + std::to_string(point.before) + "Then" +
           std::to_string(point.after);
}

} // namespace

// Two directions times ten points make twenty cases for each of the two sweep tests.
INSTANTIATE_TEST_SUITE_P(AroundTheLimit, FailureSweepTest,
                         ::testing::Combine(::testing::Values(receiving, sending),
                                            ::testing::ValuesIn(failurePoints)),
                         sweepName);

// Codes after which no retry can succeed end the transfer at the first failure, unpaused,
// whatever the count stands at.
class ConnectionGoneTest : public FakeTestWithParam<std::tuple<Direction, int>> {};

TEST_P(ConnectionGoneTest, EndsAtOnceWithConnectionClosed) {
    const auto& [direction, code] = GetParam();
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, payload);
    // Only the first call fails. The payload is ready behind it, so a transfer that wrongly
    // retried would succeed, throw nothing and count more than one call.
    fake::failCalls(direction.call, 1, 1, code);
    TcpSocket socket(connection);
    std::string moved;
    EXPECT_EQ(thrownMessage([&] { direction.transfer(socket, connection, true, moved); }),
              "connection closed");
    EXPECT_EQ(fake::callCount(direction.call), 1);
    EXPECT_TRUE(fake::sleeps().empty());
}

TEST_P(ConnectionGoneTest, ReturnsFalseAfterEarlierFailuresWithoutFurtherPause) {
    const auto& [direction, code] = GetParam();
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, payload);
    direction.limitPerCall(connection, 5);
    fake::failCalls(direction.call, 1, 50, transientError);
    // Calls 1 to 50 fail transiently, call 51 moves five bytes and call 52 meets the code. The 50
    // pauses belong to the transient failures alone, and the count is far from 100, so only the
    // code can have ended the transfer.
    fake::failCalls(direction.call, 52, 1, code);
    TcpSocket socket(connection);
    std::string moved;
    EXPECT_FALSE(direction.transfer(socket, connection, false, moved));
    EXPECT_EQ(moved, movedView(direction, 5));
    EXPECT_EQ(fake::callCount(direction.call), 52);
    EXPECT_EQ(fake::sleeps(), pauses(50));
}

namespace {

std::string goneName(const ::testing::TestParamInfo<std::tuple<Direction, int>>& info) {
    const auto& [direction, code] = info.param;
    // The numeric code keeps the names unique within a direction, as the listed codes all differ.
    return std::string(direction.name) + "_" + std::to_string(code);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Codes, ConnectionGoneTest,
                         ::testing::Combine(::testing::Values(receiving, sending),
                                            ::testing::Values(WSAECONNRESET, WSAECONNABORTED,
                                                              WSAENOTCONN, WSAESHUTDOWN,
                                                              WSAETIMEDOUT)),
                         goneName);

// The peer's own reset, not a scripted code: queued bytes are still read first.
TEST_P(TransferTest, PeerResetEndsAtTheFirstFailure) {
    fake::resetByPeer(connection);
    TcpSocket socket(connection);
    // More than the ten bytes queued by `SetUp`, so a receive cannot be satisfied by them and has
    // to call again and meet the reset.
    std::string target(64, '.');
    const bool result = direction().call == fake::Call::recv
                            ? socket.receiveExactly(target.data(), 64, false)
                            : socket.sendExactly(target.data(), 64, false);
    EXPECT_FALSE(result);
    // Receiving takes one call for the queued bytes and one that fails; sending fails on its
    // first.
    EXPECT_EQ(fake::callCount(direction().call), direction().call == fake::Call::recv ? 2 : 1);
    EXPECT_TRUE(fake::sleeps().empty());
    // The code must outlast the return, so that a caller given only false can still ask for the
    // cause.
    EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
}

INSTANTIATE_TEST_SUITE_P(BothWays, TransferTest, ::testing::Values(receiving, sending),
                         cases::caseName);

using ReceiveTest = FakeTest;

TEST_F(ReceiveTest, PeerClosingHalfWayKeepsTheFirstHalf) {
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, "abcde");
    // After the five bytes the stream ends in order. That is no error code to retry, so the
    // transfer stops without a pause and leaves the rest of the buffer untouched.
    fake::closeByPeer(connection);
    TcpSocket socket(connection);
    std::string buffer(10, '.');
    EXPECT_FALSE(socket.receiveExactly(buffer.data(), 10, false));
    EXPECT_EQ(buffer, "abcde.....");
    EXPECT_TRUE(fake::sleeps().empty());

    // Nothing is left to read now, so this call meets the end at once. Its message differs from
    // the "connection closed" given for the error codes.
    EXPECT_EQ(thrownMessage([&] { socket.receiveExactly(buffer.data(), 10, true); }),
              "remote connection closed");
}

TEST_F(ReceiveTest, BytesArrivingLaterAreAwaitedByTheBlockingCall) {
    const platform::SOCKET connection = fake::openConnection();
    // Two arrivals of 3 and 4 bytes for a request of 7: the transfer has to go on after the first.
    // The waiting happens inside recv, which is why no sleep may be recorded.
    fake::arriveLater(connection, {"abc", "defg"});
    TcpSocket socket(connection);
    std::string buffer(7, '.');
    EXPECT_TRUE(socket.receiveExactly(buffer.data(), 7, true));
    EXPECT_EQ(buffer, "abcdefg");
    EXPECT_TRUE(fake::sleeps().empty());
}

using SendTest = FakeTest;

// A send that moves nothing is neither a failure nor a reason to pause.
TEST_F(SendTest, CallsThatMoveNothingAreRepeatedUncountedAndUnpaused) {
    const platform::SOCKET connection = fake::openConnection();
    // More stalls than the limit of 100, so counting them as failures would end the transfer
    // before a byte was sent.
    fake::stallSends(connection, 150);
    // Calls 151 to 249 fail and call 250 sends the payload. With 99 real failures, a single stall
    // counted as one more would reach the limit.
    fake::failCalls(fake::Call::send, 151, 99, transientError);
    TcpSocket socket(connection);
    EXPECT_TRUE(socket.sendExactly(payload.data(), 10, false));
    EXPECT_EQ(fake::sentBytes(connection), payload);
    EXPECT_EQ(fake::sleeps(), pauses(99));
}
