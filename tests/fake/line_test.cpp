// receiveLine reads only what is pending, in whatever sizes it arrived; sendLine's terminator.
#include "sockets/sockets.h"
#include "tests/support/fake_test.h"
#include "tests/support/line_cases.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using cases::linesWhilePending;
using cases::PrintTo;

std::vector<std::string> chunksOf(const std::string& bytes, std::size_t size) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        chunks.push_back(bytes.substr(at, size));
    }
    return chunks;
}

// 0 stands for everything pending at once.
constexpr std::size_t allAtOnce = 0;

class PendingLinesTest : public FakeTestWithParam<std::tuple<cases::PendingLines, std::size_t>> {};

} // namespace

// Every pending-count query lets the next chunk arrive, so the bytes come in that size while
// the reader is at work; the lines must not depend on it.
TEST_P(PendingLinesTest, YieldTheLinesAndLeaveNothingPending) {
    const auto& [lineCase, arrivalSize] = GetParam();
    const platform::SOCKET connection = fake::openConnection();
    if (arrivalSize == allAtOnce) {
        fake::arrive(connection, lineCase.bytes);
    } else {
        fake::arriveLater(connection, chunksOf(lineCase.bytes, arrivalSize), true);
    }
    TcpSocket socket(connection);
    EXPECT_EQ(linesWhilePending(socket), lineCase.lines);
    EXPECT_EQ(fake::waitingBytes(connection), 0);
}

namespace {

std::string
pendingName(const ::testing::TestParamInfo<std::tuple<cases::PendingLines, std::size_t>>& info) {
    const auto& [lineCase, arrivalSize] = info.param;
    return std::string(lineCase.name) + "_" +
           (arrivalSize == allAtOnce ? std::string("AllAtOnce")
                                     : "By" + std::to_string(arrivalSize));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(ArrivalSizes, PendingLinesTest,
                         ::testing::Combine(::testing::ValuesIn(cases::pendingLines),
                                            ::testing::Values(std::size_t{1}, std::size_t{2},
                                                              std::size_t{3}, std::size_t{7},
                                                              allAtOnce)),
                         pendingName);

using ReceiveLineTest = FakeTest;

TEST_F(ReceiveLineTest, NothingPendingGivesAnEmptyLineWithoutReceiving) {
    const platform::SOCKET connection = fake::openConnection();
    TcpSocket socket(connection);
    EXPECT_EQ(socket.receiveLine(), "");
    EXPECT_EQ(fake::callCount(fake::Call::recv), 0);
}

// Nothing is read ahead: what follows a line stays queued for the next reader.
TEST_F(ReceiveLineTest, TakesOneByteAtATimeAndLeavesTheRestQueued) {
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, "ab\r\ncd");
    TcpSocket socket(connection);
    EXPECT_EQ(socket.receiveLine(), "ab");
    EXPECT_EQ(fake::waitingBytes(connection), 2);
    EXPECT_EQ(socket.pendingBytes(), 2);
}

// A terminator whose second half has not arrived yet ends the line alone; it is not waited for.
TEST_F(ReceiveLineTest, SecondHalfOfATerminatorNotYetArrivedIsNotAwaited) {
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, "a\r");
    fake::arriveLater(connection, {"\nb"});
    TcpSocket socket(connection);
    EXPECT_EQ(socket.receiveLine(), "a");
    EXPECT_TRUE(fake::sleeps().empty());
    EXPECT_EQ(fake::waitingBytes(connection), 0);
}

TEST_F(ReceiveLineTest, FailedPendingQueryCountsAsNothingPending) {
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, "abc\n");
    fake::failCalls(fake::Call::ioctlsocket, 1, 1, transientError);
    TcpSocket socket(connection);
    EXPECT_EQ(socket.pendingBytes(), 0);
    EXPECT_EQ(socket.receiveLine(), "abc");

    fake::arrive(connection, "de\n");
    fake::failCalls(fake::Call::ioctlsocket, fake::callCount(fake::Call::ioctlsocket) + 2, 1,
                    transientError);
    EXPECT_EQ(socket.receiveLine(), "d") << "the line ends where the count failed";
    EXPECT_EQ(fake::waitingBytes(connection), 2);
}

namespace {

// The third one-byte receive of a line, scripted to fail once although bytes were counted, ends
// the line there: no stale byte of an earlier read enters it, and what it did not take waits for
// the next line.
struct FailingReceive {
    const char* name;
    std::string arrived;
    int waitingAfterTheFirstLine;
    std::vector<std::string> lines;
};

const FailingReceive failingReceives[] = {
    // The third call is the one for 'z'.
    {"ReceiveYieldingNothingEndsTheLineWithoutAGarbageByte", "xyz\n", 2, {"xy", "z"}},
    // The third call peeks for the '\n' of "\r\n", which is then an empty line of its own.
    {"FailedPeekLeavesTheSecondTerminatorByteForTheNextLine", "a\r\nb", 2, {"a", "", "b"}},
};

class FailingReceiveTest : public FakeTestWithParam<FailingReceive> {};

} // namespace

TEST_P(FailingReceiveTest, EndsTheLineThereAndLosesNothing) {
    const FailingReceive& row = GetParam();
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, row.arrived);
    fake::failCalls(fake::Call::recv, 3, 1, transientError);
    TcpSocket socket(connection);
    EXPECT_EQ(socket.receiveLine(), row.lines.front());
    EXPECT_EQ(fake::waitingBytes(connection), row.waitingAfterTheFirstLine);
    for (std::size_t i = 1; i < row.lines.size(); ++i) {
        EXPECT_EQ(socket.receiveLine(), row.lines[i]) << "line " << i;
    }
    EXPECT_EQ(fake::waitingBytes(connection), 0);
}

INSTANTIATE_TEST_SUITE_P(ThirdCall, FailingReceiveTest, ::testing::ValuesIn(failingReceives),
                         cases::caseName);

TEST_F(ReceiveLineTest, ALineEndsAtTheGivenLengthAndTheRestWaits) {
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, "abcdef\n");
    TcpSocket socket(connection);
    EXPECT_EQ(socket.receiveLine(4), "abcd");
    EXPECT_EQ(socket.receiveLine(), "ef");
}

namespace {

// appendLine keeps what the buffer held and tells a line that was there, even an empty one, from
// nothing waiting at all, which the reader of a request's lines stops at.
struct AppendedLine {
    const char* name;
    std::string arrived;
    std::size_t maxLength;
    bool waiting;
    std::string buffer;
    int left;
};

const AppendedLine appendedLines[] = {
    {"NothingWaiting", "", 10, false, "kept", 0},
    {"EmptyLine", "\r\nx", 10, true, "kept", 1},
    {"WholeLine", "ab\nx", 10, true, "keptab", 1},
    {"LengthCountsOnlyWhatIsAppended", "abcdef\n", 4, true, "keptabcd", 3},
    {"NoRoomCountsNothing", "ab\n", 0, false, "kept", 3},
};

class AppendLineTest : public FakeTestWithParam<AppendedLine> {};

} // namespace

TEST_P(AppendLineTest, AppendsTheLineAndTellsWhetherOneWasWaiting) {
    const AppendedLine& row = GetParam();
    const platform::SOCKET connection = fake::openConnection();
    fake::arrive(connection, row.arrived);
    TcpSocket socket(connection);
    std::string buffer = "kept";
    EXPECT_EQ(socket.appendLine(buffer, row.maxLength), row.waiting);
    EXPECT_EQ(buffer, row.buffer);
    EXPECT_EQ(fake::waitingBytes(connection), row.left);
}

INSTANTIATE_TEST_SUITE_P(Buffers, AppendLineTest, ::testing::ValuesIn(appendedLines),
                         cases::caseName);

namespace {

class SendLineTest : public FakeTestWithParam<cases::SentLine> {};

} // namespace

TEST_P(SendLineTest, SendsTheTextWithItsTerminatorInOneTransfer) {
    const platform::SOCKET connection = fake::openConnection();
    TcpSocket socket(connection);
    socket.sendLine(GetParam().text);
    EXPECT_EQ(fake::sentBytes(connection), GetParam().bytes);
    EXPECT_EQ(fake::callCount(fake::Call::send), 1);
}

INSTANTIATE_TEST_SUITE_P(Terminators, SendLineTest, ::testing::ValuesIn(cases::sentLines),
                         cases::caseName);

using SendLineFailureTest = FakeTest;

TEST_F(SendLineFailureTest, ThrowsTheTransferMessages) {
    const platform::SOCKET connection = fake::openConnection();
    TcpSocket socket(connection);

    fake::failCalls(fake::Call::send, 1, 1, WSAECONNRESET);
    EXPECT_EQ(cases::thrownMessage([&] { socket.sendLine("x"); }), "connection closed");

    fake::failCalls(fake::Call::send, 2, 100, transientError);
    EXPECT_EQ(cases::thrownMessage([&] { socket.sendLine("x"); }), "send failed after 100 retries");
    EXPECT_EQ(fake::sleeps().size(), 99u);
}
