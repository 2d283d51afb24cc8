// A listener whose accepts are deferred, over loopback: the Linux kernel holds silent connections
// back itself, and the Windows layer holds them aside for Winsock, with the same outcome.
#include "platform/accept_deferral.h"
#include "sockets/sockets.h"
#include "tests/support/loopback_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using loopback::address;
using loopback::portOf;

const std::string request = "GET / HTTP/1.1\r\n\r\n";

// Port 0 lets the system choose a free port, which the tests read back. A refused deferral is
// recorded with EXPECT, as ASSERT cannot be used in a function that returns a value, so the
// listener is returned either way.
std::unique_ptr<TcpListener> deferringListener(int seconds) {
    auto listener = std::make_unique<TcpListener>(0);
    EXPECT_TRUE(platform::deferAcceptUntilData(listener->getHandle(), seconds));
    return listener;
}

// Whether the connection accepted last is the client's: its peer is the client's own port.
bool acceptedFrom(const TcpListener& listener, TcpConnector& client) {
    // The listener's record holds the port in network byte order and localPort gives it in host
    // order, hence the ntohs.
    return ntohs(listener.getSocketAddress().port) == client.getRuntime().localPort(client);
}

// The silent client connects first, so an accept in plain order of arrival would return it and
// fail the port check. The 30 seconds keep it held back throughout both accepts.
TEST(DeferredAccept, HandsOverAConnectionThatSendsOrClosesBeforeASilentOne) {
    const auto listener = deferringListener(30);
    const int port = portOf(*listener);
    TcpConnector silent;
    ASSERT_TRUE(silent.connect(address, port, false, 1));
    {
        TcpConnector sending;
        ASSERT_TRUE(sending.connect(address, port, false, 1));
        ASSERT_TRUE(loopback::sendAll(sending, request));
        TcpSocket served(listener->accept());
        EXPECT_TRUE(acceptedFrom(*listener, sending));
        // All 18 bytes of the request must still be there to read: the handover takes none of
        // them.
        EXPECT_TRUE(loopback::waitUntilExactlyPending(served, static_cast<int>(request.size())));
    }
    TcpConnector closing;
    ASSERT_TRUE(closing.connect(address, port, false, 1));
    const int closingPort = closing.getRuntime().localPort(closing);
    closing.endSending();
    TcpSocket served(listener->accept());
    EXPECT_EQ(ntohs(listener->getSocketAddress().port), closingPort);
    char byte = 0;
    EXPECT_EQ(served.receiveOnce(&byte, 1), 0) << "the closed connection is handed over at its end";
}

TEST(DeferredAccept, HandsOverASilentConnectionOnceTheDeferralIsOver) {
    const auto listener = deferringListener(1);
    TcpConnector silent;
    ASSERT_TRUE(silent.connect(address, portOf(*listener), false, 1));
    // The clock starts once connect has returned, when part of the one-second deferral may already
    // be over; the lower bound of 900 ms leaves room for that.
    const auto start = std::chrono::steady_clock::now();
    TcpSocket served(listener->accept());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(acceptedFrom(*listener, silent));
    // Nothing has arrived, so it was the passing of time that let the connection through.
    EXPECT_EQ(served.pendingBytes(), 0);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(DeferredAccept, ReleaseFreesAThreadWaitingWhileSilentConnectionsAreHeld) {
    auto listener = std::shared_ptr<TcpListener>(deferringListener(30));
    TcpConnector silent;
    ASSERT_TRUE(silent.connect(address, portOf(*listener), false, 1));
    std::future<std::string> released = loopback::acceptThrownOnAThread(listener);
    // Gives the other thread time to be inside accept before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener->release();
    // Five seconds is far below the 30 of the deferral, so a silent connection coming due cannot
    // be what ends the wait.
    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(released.get(), "invalid socket connection");
}

} // namespace
