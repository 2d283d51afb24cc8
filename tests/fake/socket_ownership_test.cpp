/*
 * Follows handles through TcpSocket objects, then asks the fake how often each was shut down and
 * closed. A socket is closed by hand or goes out of scope in an inner block, and the counts are
 * read after that, so the handle's value has to be known outside the block. The fake counts closes
 * per handle and calls per function, which tells a repeated request from a repeated close.
 */
#include "sockets/sockets.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

using SocketOwnershipTest = FakeTest;

TEST_F(SocketOwnershipTest, CloseShutsDownAndClosesOnceAndASecondCloseIsHarmless) {
    TcpSocket socket;
    const SocketHandle handle = socket.getHandle();
    ASSERT_NE(handle, invalidSocketHandle);

    socket.close();
    EXPECT_EQ(socket.getHandle(), invalidSocketHandle);
    EXPECT_EQ(fake::shutdownCalls(handle), 1);
    EXPECT_EQ(fake::closeCalls(handle), 1);

    socket.close();
    EXPECT_EQ(socket.getHandle(), invalidSocketHandle);
    EXPECT_EQ(fake::closeCalls(handle), 1);
    // The object holds an invalid handle by now, so the second call adds to the total without
    // adding to the count for the real handle.
    EXPECT_EQ(fake::callCount(fake::Call::closesocket), 2) << "the second close still asks";
}

TEST_F(SocketOwnershipTest, DestructionClosesAnAdoptedHandle) {
    const platform::SOCKET connection = fake::openConnection();
    { TcpSocket adopted(connection); }
    EXPECT_FALSE(fake::isOpen(connection));
    EXPECT_EQ(fake::shutdownCalls(connection), 1);
    EXPECT_EQ(fake::closeCalls(connection), 1);
}

TEST_F(SocketOwnershipTest, DestructionAfterCloseClosesNothingTwice) {
    SocketHandle handle = invalidSocketHandle;
    {
        TcpSocket socket;
        handle = socket.getHandle();
        socket.close();
    }
    EXPECT_EQ(fake::closeCalls(handle), 1);
}

TEST_F(SocketOwnershipTest, SetHandleLeavesTheOldHandleOpenAndTheNewOneIsClosedAtTheEnd) {
    const platform::SOCKET first = fake::openConnection();
    const platform::SOCKET second = fake::openConnection();
    {
        TcpSocket socket(first);
        // Replacing a handle gives up the old one without shutting it down; the destructor closes
        // the one held at the end.
        TcpSocket& returned = socket.setHandle(second);
        EXPECT_EQ(&returned, &socket);
        EXPECT_EQ(socket.getHandle(), second);
        EXPECT_TRUE(fake::isOpen(first));
        EXPECT_EQ(fake::shutdownCalls(first), 0);
    }
    EXPECT_TRUE(fake::isOpen(first)) << "the replaced handle is the caller's to close";
    EXPECT_FALSE(fake::isOpen(second));
}

// The handle is closed before the socket's runtime reference goes, so the last socket's
// close never reaches a runtime that has been cleaned up.
TEST_F(SocketOwnershipTest, TheLastSocketClosesBeforeTheRuntimeIsCleanedUp) {
    SocketHandle handle = invalidSocketHandle;
    {
        TcpSocket socket;
        handle = socket.getHandle();
    }
    EXPECT_EQ(fake::closeCalls(handle), 1);
    EXPECT_EQ(fake::cleanupCalls(), 1);
    // One close and one cleanup do not tell which came first; no call made while stopped does.
    EXPECT_EQ(fake::callsWhileStopped(), 0);
}
