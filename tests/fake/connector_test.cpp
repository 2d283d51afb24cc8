/*
 * Runs TcpConnector against a fake platform that counts calls, records pauses instead of leaving
 * them to the clock, and fails chosen calls with chosen codes. Each test sets up which port
 * accepts and which calls fail, connects, and then checks the result together with the number of
 * connect, socket and lookup calls. A connector built without arguments already makes one socket,
 * while one built from invalidSocketHandle makes none until connect needs it; the expected socket
 * counts rest on that difference.
 */
#include "sockets/sockets.h"
#include "tests/support/fake_test.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using cases::thrownMessage;

namespace {

constexpr int openPort = 9000;
// No test lets the fake accept here, so every connect to this port fails.
constexpr int closedPort = 9001;

// The fake's whole message for a code, line break included.
std::string fakeMessage(int code) {
    return "fake message " + std::to_string(code) + "\r\n";
}

// One row: the limit passed to connect and the number of platform connects it must lead to.
struct Tries {
    std::uint32_t maxTries;
    int attempts;
};

// Lets a failing row be printed by its limit rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Tries& tries) {
    return out << "maxTries " << tries.maxTries;
}

class ConnectTriesTest : public FakeTestWithParam<Tries> {};

} // namespace

TEST_P(ConnectTriesTest, AttemptsAndPausesBetweenThem) {
    TcpConnector connector;
    EXPECT_FALSE(connector.connect("127.0.0.1", closedPort, false, GetParam().maxTries));
    EXPECT_EQ(fake::callCount(fake::Call::connect), GetParam().attempts);
    // Pauses lie only between attempts: 3 attempts give {100, 100}, and 1 attempt gives an empty
    // list.
    EXPECT_EQ(fake::sleeps(),
              std::vector<platform::DWORD>(static_cast<std::size_t>(GetParam().attempts - 1), 100));
}

// The text is the last socket error, which the peer query left: not connected, not refused.
TEST_P(ConnectTriesTest, ThrowsThePeerQuerysErrorText) {
    TcpConnector connector;
    EXPECT_EQ(thrownMessage(
                  [&] { connector.connect("127.0.0.1", closedPort, true, GetParam().maxTries); }),
              fakeMessage(WSAENOTCONN));
    EXPECT_EQ(fake::callCount(fake::Call::connect), GetParam().attempts);
}

// The row with 0 shows that the limit is checked after an attempt, so one is still made.
INSTANTIATE_TEST_SUITE_P(MaxTries, ConnectTriesTest,
                         ::testing::Values(Tries{0, 1}, Tries{1, 1}, Tries{3, 3}),
                         [](const auto& row) {
                             return std::to_string(row.param.maxTries) + "Tries";
                         });

using ConnectorTest = FakeTest;

TEST_F(ConnectorTest, SucceedsAtTheFirstAttemptThatStandsWithoutAFurtherPause) {
    fake::acceptConnectionsOn(openPort);
    // Connects 1 and 2 are refused and the third stands, which gives three calls and two pauses
    // although five tries were allowed.
    fake::failCalls(fake::Call::connect, 1, 2, WSAECONNREFUSED);
    TcpConnector connector;
    EXPECT_TRUE(connector.connect("127.0.0.1", openPort, true, 5));
    EXPECT_EQ(fake::callCount(fake::Call::connect), 3);
    EXPECT_EQ(fake::sleeps(), (std::vector<platform::DWORD>{100, 100}));
    EXPECT_EQ(connector.getRuntime().peerPort(connector), openPort);
}

// A connect that reports success counts only when the socket then has a peer.
TEST_F(ConnectorTest, AConnectWithoutAPeerIsAFailedAttempt) {
    fake::acceptConnectionsOn(openPort);
    // The connect itself succeeds; only the first peer query fails, and that alone must turn the
    // single attempt into a failure.
    fake::failCalls(fake::Call::getpeername, 1, 1, WSAENOTCONN);
    TcpConnector connector;
    EXPECT_FALSE(connector.connect("127.0.0.1", openPort, false, 1));
}

TEST_F(ConnectorTest, OnlyTheLowSixteenBitsOfThePortCount) {
    fake::acceptConnectionsOn(openPort);
    TcpConnector connector;
    // 65536 + 9000 is 74536, and masking it with 0xffff gives 9000 again.
    EXPECT_TRUE(connector.connect("127.0.0.1", 65536 + openPort, false, 1));
}

// No socket is made and no attempt is made when a name does not resolve.
TEST_F(ConnectorTest, UnresolvedNameFailsAtOnce) {
    // Starting without a socket lets the zero socket count below prove that the lookup comes
    // before the socket is made.
    TcpConnector connector(invalidSocketHandle);
    EXPECT_FALSE(connector.connect("nowhere.invalid", openPort, false, 3));
    EXPECT_EQ(fake::callCount(fake::Call::gethostbyname), 1);
    EXPECT_EQ(fake::callCount(fake::Call::socket), 0);
    EXPECT_EQ(fake::callCount(fake::Call::connect), 0);
    EXPECT_TRUE(fake::sleeps().empty());
    EXPECT_EQ(connector.getHandle(), invalidSocketHandle);
    // The one left is the connector's own runtime; the temporary one used for the lookup has been
    // destroyed.
    EXPECT_EQ(NetworkRuntime::liveCount(), 1) << "the lookup's own reference is released";
}

TEST_F(ConnectorTest, UnresolvedNameThrowsTheLookupsErrorTextNotInvalidName) {
    TcpConnector connector(invalidSocketHandle);
    EXPECT_EQ(thrownMessage([&] { connector.connect("nowhere.invalid", openPort, true, 3); }),
              fakeMessage(WSAHOST_NOT_FOUND));
    EXPECT_EQ(fake::callCount(fake::Call::socket), 0);

    // The lookup above was call 1, so the failure is set for call 2. A different code shows that
    // the text follows the latest error and is not fixed.
    fake::failCalls(fake::Call::gethostbyname, 2, 1, WSATRY_AGAIN);
    EXPECT_EQ(thrownMessage([&] { connector.connect("nowhere.invalid", openPort, true, 3); }),
              fakeMessage(WSATRY_AGAIN));
}

TEST_F(ConnectorTest, ResolvedNameConnectsToItsFirstAddress) {
    fake::addHost("server.example", {"10.1.2.3", "10.9.9.9"});
    fake::acceptConnectionsOn(openPort);
    TcpConnector connector;
    EXPECT_TRUE(connector.connect("server.example", openPort, true, 1));
    // The second address of the host must not be the one used.
    EXPECT_EQ(connector.getRuntime().peerAddress(connector), "10.1.2.3");
}

TEST_F(ConnectorTest, AddressesNotBeginningWithAnAsciiLetterAreNeverLookedUp) {
    fake::acceptConnectionsOn(openPort);
    // The last two begin with bytes outside ASCII, which must not pass for letters whether char is
    // signed or not. The empty string covers the check made before the first character is read.
    for (const std::string address : {"127.0.0.1", "10.1", "1host", "", "\xC4host", "\xFFhost"}) {
        TcpConnector connector;
        // The result is ignored, since some of these addresses cannot connect; only the absence of
        // a lookup matters.
        connector.connect(address, openPort, false, 1);
        EXPECT_EQ(fake::callCount(fake::Call::gethostbyname), 0) << address;
    }
}

// Neither an unreadable address nor a socket the platform did not make is reported on its own:
// the attempts are made regardless and fail.
TEST_F(ConnectorTest, UnreadableAddressOrMissingSocketStillMakesEveryAttempt) {
    fake::acceptConnectionsOn(openPort);
    {
        TcpConnector connector;
        EXPECT_FALSE(connector.connect("1host", closedPort, false, 2));
        EXPECT_EQ(fake::callCount(fake::Call::connect), 2);
    }
    // Call numbers run on from the first connector, so the failure is set for the next socket
    // call, the one made inside connect.
    fake::failCalls(fake::Call::socket, fake::callCount(fake::Call::socket) + 1, 1, WSAEMFILE);
    TcpConnector connector(invalidSocketHandle);
    EXPECT_FALSE(connector.connect("127.0.0.1", openPort, false, 3));
    // Two connects from the first connector and three from this one.
    EXPECT_EQ(fake::callCount(fake::Call::connect), 5);
    // One pause between the first two attempts and two among the later three.
    EXPECT_EQ(fake::sleeps().size(), 1u + 2u);
    EXPECT_EQ(connector.getHandle(), invalidSocketHandle);
}

TEST_F(ConnectorTest, DottedAddressIsUsedAsGiven) {
    fake::acceptConnectionsOn(openPort);
    TcpConnector connector;
    EXPECT_TRUE(connector.connect("10.1", openPort, true, 1));
    // In the two-part form the last number fills the remaining three bytes, so 10.1 means
    // 10.0.0.1.
    EXPECT_EQ(connector.getRuntime().peerAddress(connector), "10.0.0.1");
}

TEST_F(ConnectorTest, AConnectorWithoutASocketMakesOneBeforeTheFirstAttempt) {
    fake::acceptConnectionsOn(openPort);
    TcpConnector connector(invalidSocketHandle);
    EXPECT_TRUE(connector.connect("127.0.0.1", openPort, true, 1));
    // The constructor was given a handle and made no socket, so this one call comes from connect.
    EXPECT_EQ(fake::callCount(fake::Call::socket), 1);
    EXPECT_NE(connector.getHandle(), invalidSocketHandle);
}

// A failed connect leaves the socket open, and the next connect goes on with it.
TEST_F(ConnectorTest, AConnectorHoldingASocketKeepsItAcrossFailures) {
    TcpConnector connector;
    const SocketHandle held = connector.getHandle();
    EXPECT_FALSE(connector.connect("127.0.0.1", closedPort, false, 2));
    EXPECT_EQ(connector.getHandle(), held);
    EXPECT_TRUE(fake::isOpen(held));

    fake::acceptConnectionsOn(openPort);
    EXPECT_TRUE(connector.connect("127.0.0.1", openPort, false, 1));
    EXPECT_EQ(connector.getHandle(), held);
    // The single socket is the constructor's; neither connect made another.
    EXPECT_EQ(fake::callCount(fake::Call::socket), 1);
}

TEST_F(ConnectorTest, AfterCloseTheNextConnectMakesANewSocket) {
    fake::acceptConnectionsOn(openPort);
    TcpConnector connector;
    const SocketHandle first = connector.getHandle();
    // Closing resets the handle to invalidSocketHandle, which is what makes the next connect ask
    // for a socket.
    connector.close();
    EXPECT_TRUE(connector.connect("127.0.0.1", openPort, true, 1));
    EXPECT_NE(connector.getHandle(), first);
    EXPECT_EQ(fake::callCount(fake::Call::socket), 2);
}

TEST_F(ConnectorTest, ConnectingAConnectedSocketFailsAfterMaxTriesThoughItHasAPeer) {
    fake::acceptConnectionsOn(openPort);
    TcpConnector connector;
    ASSERT_TRUE(connector.connect("127.0.0.1", openPort, true, 1));
    // The peer query succeeds here, but the platform's connect reports an error on a connected
    // socket, and an attempt needs both to stand.
    EXPECT_FALSE(connector.connect("127.0.0.1", openPort, false, 3));
    // One connect from the first call and three from the second; only the second call pauses,
    // twice.
    EXPECT_EQ(fake::callCount(fake::Call::connect), 4);
    EXPECT_EQ(fake::sleeps().size(), 2u);
    // The failed call leaves the earlier connection in place.
    EXPECT_EQ(connector.getRuntime().peerPort(connector), openPort);
}
