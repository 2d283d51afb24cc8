// The runtime's queries: error texts, decimal texts, names, addresses and ports.
#include "sockets/sockets.h"
#include "tests/support/fake_test.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using cases::thrownMessage;
using QueriesTest = FakeTest;

TEST_F(QueriesTest, ErrorTextOfCodeZeroIsNoErrorForBothKinds) {
    NetworkRuntime runtime;
    platform::WSASetLastError(0);
    EXPECT_EQ(runtime.errorText(true), "no error");
    EXPECT_EQ(runtime.errorText(false), "no error");
}

// The trailing line break belongs to the result, so whoever prints the text must not count on a
// bare message.
TEST_F(QueriesTest, ErrorTextIsTheSystemsWholeMessageUntrimmed) {
    NetworkRuntime runtime;
    platform::WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(runtime.errorText(true), "fake message 10054\r\n");
    platform::WSASetLastError(WSAEADDRINUSE);
    EXPECT_EQ(runtime.errorText(false), "fake message 10048\r\n");
}

// Each character of the system's text becomes one byte; one beyond the 8-bit range cannot,
// and stands as '?' rather than as a byte cut from it.
TEST_F(QueriesTest, ErrorTextKeepsEightBitCharactersAndMarksWiderOnes) {
    // The accented letter U+00E9 fits in one byte and becomes 0xE9; the euro sign U+20AC is above
    // 0xFF and becomes '?'.
    fake::setMessage(WSAECONNRESET, L"r\u00e9initialis\u00e9e \u20ac\r\n");
    NetworkRuntime runtime;
    platform::WSASetLastError(WSAECONNRESET);
    // The literal is split because a hex escape takes in as many hex digits as follow: "\xe9e"
    // would be read as one oversized character.
    EXPECT_EQ(runtime.errorText(true), "r\xe9initialis\xe9"
                                       "e ?\r\n");
}

TEST_F(QueriesTest, ErrorTextForACodeWithoutMessageNamesTheCode) {
    fake::setMessage(12345, L"");
    NetworkRuntime runtime;
    platform::WSASetLastError(12345);
    EXPECT_EQ(runtime.errorText(true), "unknown error 12345");
}

// No digit grouping is allowed, as 1000000 shows. INT32_MIN is the delicate row: its magnitude
// does not fit in 32 bits, so negating it before conversion would overflow.
TEST_F(QueriesTest, DecimalTextIsPlainDigits) {
    const struct {
        std::int32_t value;
        const char* text;
    } rows[] = {{8085, "8085"},
                {-1, "-1"},
                {0, "0"},
                {1000000, "1000000"},
                {INT32_MAX, "2147483647"},
                {INT32_MIN, "-2147483648"}};
    for (const auto& row : rows) {
        EXPECT_EQ(NetworkRuntime::decimalText(row.value), row.text);
    }
}

TEST_F(QueriesTest, HostNameAndLocalAddress) {
    // Two addresses are registered so that order matters: the first one listed is the local
    // address.
    fake::addHost("fakehost", {"192.168.0.9", "10.0.0.2"});
    NetworkRuntime runtime;
    EXPECT_EQ(runtime.hostName(), "fakehost");
    EXPECT_EQ(runtime.localAddress(), "192.168.0.9");
}

TEST_F(QueriesTest, AddressOfDottedFormsNeedsNoLookup) {
    NetworkRuntime runtime;
    const struct {
        const char* given;
        const char* dotted;
    } rows[] = {{"127.0.0.1", "127.0.0.1"}, {"10.1", "10.0.0.1"}, {"10.1.2", "10.1.0.2"}};
    for (const auto& row : rows) {
        EXPECT_EQ(runtime.addressOf(row.given), row.dotted) << row.given;
    }
    EXPECT_EQ(fake::callCount(fake::Call::gethostbyname), 0);
}

TEST_F(QueriesTest, AddressOfANameIsItsFirstAddress) {
    fake::addHost("server.example", {"10.1.2.3", "10.9.9.9"});
    NetworkRuntime runtime;
    EXPECT_EQ(runtime.addressOf("server.example"), "10.1.2.3");
    // A name without an entry throws instead of returning some address text.
    EXPECT_EQ(thrownMessage([&] { runtime.addressOf("nowhere.invalid"); }), "invalid name");
}

// The all-ones address reads like a failed conversion, so it is looked up as a name.
TEST_F(QueriesTest, AllOnesAddressIsLookedUpAsAName) {
    NetworkRuntime runtime;
    EXPECT_EQ(thrownMessage([&] { runtime.addressOf("255.255.255.255"); }), "invalid name");
    // Once a host of that name exists the same call succeeds, which proves that the text went
    // through the name lookup.
    fake::addHost("255.255.255.255", {"1.2.3.4"});
    EXPECT_EQ(runtime.addressOf("255.255.255.255"), "1.2.3.4");
}

TEST_F(QueriesTest, NameOfAnAddress) {
    fake::addReverse("10.0.0.5", "box.example");
    NetworkRuntime runtime;
    EXPECT_EQ(runtime.nameOf("10.0.0.5"), "box.example");
    // The match is exact, including the colon and the space that end the message.
    EXPECT_EQ(thrownMessage([&] { runtime.nameOf("10.0.0.6"); }), "name resolution error: ");
}

TEST_F(QueriesTest, PortsAndPeerOfAConnection) {
    const platform::SOCKET connection = fake::openConnection();
    // The two ports differ, so mixing up local and peer would show. 61000 is also above 32767:
    // held in a signed 16-bit value it would come back as -4536.
    fake::setPeer(connection, "10.2.3.4", 61000);
    fake::setLocalPort(connection, 8085);
    TcpSocket socket(connection);
    NetworkRuntime& runtime = socket.getRuntime();
    EXPECT_EQ(runtime.localPort(socket), 8085);
    EXPECT_EQ(runtime.peerPort(socket), 61000);
    EXPECT_EQ(runtime.peerAddress(socket), "10.2.3.4");
    EXPECT_EQ(socket.getHandle(), connection) << "queries do not change the socket";
}

// Failures are reported as values, not exceptions. -1 cannot be mistaken for a port, since ports
// run from 0 to 65535.
TEST_F(QueriesTest, PortsAndPeerReportFailureValues) {
    TcpSocket unconnected;
    // This reference comes from `unconnected` and also serves the queries on `closed` below, so
    // `unconnected` has to stay alive until the end.
    NetworkRuntime& runtime = unconnected.getRuntime();
    EXPECT_EQ(runtime.localPort(unconnected), -1);
    EXPECT_EQ(runtime.peerPort(unconnected), -1);
    EXPECT_EQ(runtime.peerAddress(unconnected), "");

    // Unlike the socket above, this one had a connection first; after close the queries must not
    // answer from it.
    TcpSocket closed(fake::openConnection());
    closed.close();
    EXPECT_EQ(runtime.localPort(closed), -1);
    EXPECT_EQ(runtime.peerPort(closed), -1);
    EXPECT_EQ(runtime.peerAddress(closed), "");
}
