// Connections that send nothing: the server has the platform hold them back, and one handed over
// empty costs a connection waiting behind it nothing.
#include "server/request_handler.h"
#include "server/timing.h"
#include "server/web_server.h"
#include "sockets/tcp_listener.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

namespace {

using cases::caseName;
using cases::PrintTo;

class SilentConnections : public FakeTest {};

TEST_F(SilentConnections, TheServerAsksThePlatformToDeferItsAccepts) {
    WebServer server(8085);
    const std::vector<fake::AcceptDeferral> asked = fake::acceptDeferrals();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].seconds, timing::silentConnectionDeferralSeconds);
    EXPECT_TRUE(fake::isOpen(asked[0].listening));
    EXPECT_EQ(fake::callCount(fake::Call::listen), 1);
}

struct EmptyCase {
    const char* name;
    bool othersWait;
    bool peerClosed;
    platform::DWORD spentMs;
};

class EmptyHandOver : public FakeTestWithParam<EmptyCase> {};

TEST_P(EmptyHandOver, IsClosedUnansweredAtOnceWhileOthersWait) {
    TcpListener listener(8085);
    const platform::SOCKET s = fake::openConnection();
    if (GetParam().peerClosed) {
        fake::closeByPeer(s);
    }
    if (GetParam().othersWait) {
        fake::queueIncoming(fake::openConnection());
    }
    const platform::DWORD start = fake::now();
    RequestHandler handler(s, &listener);
    handler.handle();
    EXPECT_EQ(fake::now() - start, GetParam().spentMs);
    EXPECT_EQ(fake::sentBytes(s), "");
    EXPECT_EQ(fake::closeCalls(s), 1);
}

// Handed over empty, a connection has been silent for the whole deferral, or has closed.
INSTANTIATE_TEST_SUITE_P(Crowds, EmptyHandOver,
                         ::testing::Values(EmptyCase{"SilentAlone", false, false,
                                                     timing::quietLimitMs},
                                           EmptyCase{"SilentWhileOthersWait", true, false, 0},
                                           EmptyCase{"ClosedWhileOthersWait", true, true, 0}),
                         caseName);

} // namespace
