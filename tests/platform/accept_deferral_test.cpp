// A listener whose accepts are deferred, over loopback: the layer holds silent connections aside
// on every system alike.
#include "platform/accept_deferral.h"

#include "platform/held_connections.h"
#include "sockets/sockets.h"
#include "tests/support/loopback_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using loopback::address;
using loopback::portOf;

// A complete request of 18 bytes; the first test compares this size with what is pending on the
// accepted socket.
const std::string request = "GET / HTTP/1.1\r\n\r\n";

// Port 0 lets the system choose a free port, so callers ask `portOf` for it. The deferral is
// checked with EXPECT because gtest's ASSERT macros need a function that returns void.
std::unique_ptr<TcpListener> deferringListener(int seconds) {
    auto listener = std::make_unique<TcpListener>(0);
    EXPECT_TRUE(platform::deferAcceptUntilData(listener->getHandle(), seconds));
    return listener;
}

// Whether the peer has closed the client's connection within `milliseconds`: readable, and nothing
// or a reset to read.
bool closedByPeerWithin(TcpSocket& client, long milliseconds) {
    // The set is filled by hand with the one handle, so `select` can answer only 0, 1 or an error.
    platform::fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = client.getHandle();
    // Split into whole seconds and the remaining microseconds: 5000 gives 5 s and 0, 100 gives 0 s
    // and 100000.
    const timeval limit{milliseconds / 1000, milliseconds % 1000 * 1000};
    if (platform::select(0, &readable, nullptr, nullptr, &limit) != 1) {
        return false;
    }
    // Readable alone does not mean closed, as arrived data makes a socket readable too. The read
    // tells them apart, and takes one byte if there is any.
    char byte = 0;
    return client.receiveOnce(&byte, 1) <= 0;
}

// Whether the connection accepted last is the client's: its peer is the client's own port.
bool acceptedFrom(const TcpListener& listener, TcpConnector& client) {
    // The listener's address is that of its latest accept, so this must be asked before the next
    // one. The port is held in network byte order, hence `ntohs`.
    return ntohs(listener.getSocketAddress().port) == client.getRuntime().localPort(client);
}

// The silent client connects first, so accepting in order of arrival would return it. The 30 s
// deferral keeps its time from running out during the test.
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
        EXPECT_TRUE(loopback::waitUntilExactlyPending(served, static_cast<int>(request.size())));
    }
    TcpConnector closing;
    ASSERT_TRUE(closing.connect(address, port, false, 1));
    // The port is noted while the connection is still fully open, for comparison after the accept.
    const int closingPort = closing.getRuntime().localPort(closing);
    closing.endSending();
    TcpSocket served(listener->accept());
    EXPECT_EQ(ntohs(listener->getSocketAddress().port), closingPort);
    char byte = 0;
    EXPECT_EQ(served.receiveOnce(&byte, 1), 0) << "the closed connection is handed over at its end";
}

// The clock starts after the connect, when the deferral may already be running, so the lower bound
// is 900 ms and not the full second.
TEST(DeferredAccept, HandsOverASilentConnectionOnceTheDeferralIsOver) {
    const auto listener = deferringListener(1);
    TcpConnector silent;
    ASSERT_TRUE(silent.connect(address, portOf(*listener), false, 1));
    const auto start = std::chrono::steady_clock::now();
    TcpSocket served(listener->accept());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(acceptedFrom(*listener, silent));
    EXPECT_EQ(served.pendingBytes(), 0);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(DeferredAccept, HandsOverOneThatSentBeforeOlderSilentOnesWhoseTimeIsUp) {
    const auto listener = deferringListener(1);
    const int port = portOf(*listener);
    std::vector<std::unique_ptr<TcpConnector>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<TcpConnector>());
        ASSERT_TRUE(silent.back()->connect(address, port, false, 1));
    }
    // 1200 ms outlasts the 1 s deferral, so all three silent connections are due before the newest
    // one even connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    TcpConnector sending;
    ASSERT_TRUE(sending.connect(address, port, false, 1));
    ASSERT_TRUE(loopback::sendAll(sending, request));
    // Long enough for the bytes to have arrived over loopback.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TcpSocket served(listener->accept());
    EXPECT_TRUE(acceptedFrom(*listener, sending));
}

TEST(DeferredAccept, AHeldConnectionWithBytesMakesAConnectionWait) {
    const auto listener = deferringListener(30);
    const int port = portOf(*listener);
    TcpConnector silent;
    ASSERT_TRUE(silent.connect(address, port, false, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(listener->connectionWaiting()) << "a silent connection is held, not waiting";
    TcpConnector sending;
    ASSERT_TRUE(sending.connect(address, port, false, 1));
    ASSERT_TRUE(loopback::sendAll(sending, request));
    // Polls for up to 5 s, as the bytes take a moment to arrive; the check after the loop decides
    // the result.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!listener->connectionWaiting() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(listener->connectionWaiting());
    TcpSocket served(listener->accept());
    EXPECT_TRUE(acceptedFrom(*listener, sending));
}

// The connection that sent is older than all the silent ones. With it, `heldLimit` silent
// connections are one more than the bound, so exactly one has to go, and age alone would pick the
// wrong one.
TEST(DeferredAccept, ClosesTheOldestSilentConnectionBeyondItsBound) {
    const auto listener = deferringListener(30);
    const int port = portOf(*listener);
    TcpConnector sending;
    ASSERT_TRUE(sending.connect(address, port, false, 1));
    ASSERT_TRUE(loopback::sendAll(sending, request));
    std::vector<std::unique_ptr<TcpConnector>> silent;
    for (std::size_t i = 0; i < platform::held::heldLimit; ++i) {
        silent.push_back(std::make_unique<TcpConnector>());
        ASSERT_TRUE(silent.back()->connect(address, port, false, 1)) << "connection " << i;
        // Asking takes whatever the backlog holds into the deferral.
        listener->connectionWaiting();
    }
    // This wait ends as soon as the close is seen, while the two checks below use up their 100 ms
    // when the connection is still held.
    EXPECT_TRUE(closedByPeerWithin(*silent.front(), 5000)) << "the oldest silent one is closed";
    EXPECT_FALSE(closedByPeerWithin(*silent[1], 100)) << "the next one is still held";
    EXPECT_FALSE(closedByPeerWithin(*silent.back(), 100)) << "the newest is held";
    TcpSocket served(listener->accept());
    EXPECT_TRUE(acceptedFrom(*listener, sending)) << "the older one that sent is kept";
}

// The listener is shared with the accepting thread. The 5 s wait is far below the 30 s deferral,
// so an accept that ends in time was ended by `release` and not by the silent connection falling
// due.
TEST(DeferredAccept, ReleaseFreesAThreadWaitingWhileSilentConnectionsAreHeld) {
    auto listener = std::shared_ptr<TcpListener>(deferringListener(30));
    TcpConnector silent;
    ASSERT_TRUE(silent.connect(address, portOf(*listener), false, 1));
    std::future<std::string> released = loopback::acceptThrownOnAThread(listener);
    // Gives the thread time to be inside its accept before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener->release();
    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(released.get(), "invalid socket connection");
}

} // namespace
