// What our layer over POSIX sockets must give as Winsock gives it, seen through the library.
#include "platform/socket_api.h"
#include "sockets/sockets.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/thrown.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

using loopback::Pair;
using loopback::waitUntilPending;

// Winsock allows a new connect on a socket whose connect was refused; so must we.
TEST(LinuxLayer, SocketOfARefusedConnectConnectsLater) {
    TcpListener listener(0);
    const int port = loopback::portOf(listener);
    const int closedPort = loopback::freePort();
    TcpConnector connector;
    const SocketHandle held = connector.getHandle();
    ASSERT_FALSE(connector.connect(loopback::address, closedPort, false, 1));
    ASSERT_TRUE(connector.connect(loopback::address, port, false, 1));
    EXPECT_EQ(connector.getHandle(), held);
    TcpSocket served(listener.accept());
    connector.sendLine("after a refusal");
    ASSERT_TRUE(waitUntilPending(served, 16));
    EXPECT_EQ(served.receiveLine(), "after a refusal");
}

// A reset seen by recv, and by send before and after the system has noted it, is one code, and
// its text is the system's own.
TEST(LinuxLayer, ResetIsOneCodeWithTheSystemsText) {
    Pair pair;
    loopback::resetByServer(pair);
    char byte = 0;
    EXPECT_FALSE(pair.client.receiveExactly(&byte, 1, false));
    EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(pair.client.getRuntime().errorText(true), std::strerror(ECONNRESET));

    EXPECT_FALSE(pair.client.sendExactly("x", 1, false)) << "a broken pipe by now";
    EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
}

TEST(LinuxLayer, ErrorTextsAreTheSystemsMessages) {
    NetworkRuntime runtime;
    const struct {
        int code;
        int errnoValue;
    } rows[] = {{WSAECONNRESET, ECONNRESET},
                {WSAENOTCONN, ENOTCONN},
                {WSAEADDRINUSE, EADDRINUSE},
                {WSAECONNREFUSED, ECONNREFUSED}};
    for (const auto& row : rows) {
        platform::WSASetLastError(row.code);
        EXPECT_EQ(runtime.errorText(true), std::strerror(row.errnoValue)) << row.code;
    }
}

TEST(LinuxLayer, PortInUseNamesTheSystemsReason) {
    TcpListener first(0);
    const int port = loopback::portOf(first);
    try {
        TcpListener second(port);
        FAIL() << "a second listener on the port";
    } catch (const NetworkError& error) {
        EXPECT_STREQ(error.what(), "binding error type:");
        EXPECT_EQ(error.reason(), std::strerror(EADDRINUSE));
    }
}

// A peer that goes while a large send is under way: the blocked send fails with the reset code
// instead of a signal ending the process.
TEST(LinuxLayer, PeerLeavingMidSendFailsTheSendWithoutASignal) {
    Pair pair;
    const std::string block(8 * 1024 * 1024, 'x');
    bool sent = true;
    int code = 0;
    std::thread sender([&] {
        sent =
            pair.client.sendExactly(block.data(), static_cast<std::uint32_t>(block.size()), false);
        code = platform::WSAGetLastError();
    });
    ASSERT_TRUE(waitUntilPending(*pair.server, 1));
    platform::closesocket(pair.server->getHandle());
    pair.server->setHandle(invalidSocketHandle);
    sender.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(code, WSAECONNRESET);
}
