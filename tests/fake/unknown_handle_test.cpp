// The fake with a handle it does not know: its calls answer as Winsock does, a test that
// scripts or asks about it is told so, and no socket appears on the way.
#include "sockets/sockets.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// The tests rest on the fake never having handed out this handle.
constexpr platform::SOCKET neverMade = 4242;

struct PlatformCall {
    const char* name;
    // True if the call returned its own failure value, which is INVALID_SOCKET for accept and
    // SOCKET_ERROR for the others. The error code is left to the test to check.
    std::function<bool(platform::SOCKET)> failed;
};

sockaddr_in loopbackOn(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = platform::inet_addr("127.0.0.1");
    // The port has to be put into network byte order here; inet_addr already returns the address
    // in it.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

const PlatformCall platformCalls[] = {
    {"bind",
     [](platform::SOCKET s) {
         // Port 0 asks for any free port, so no port in use can be the reason for the failure.
         const sockaddr_in address = loopbackOn(0);
         return platform::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                SOCKET_ERROR;
     }},
    {"listen", [](platform::SOCKET s) { return platform::listen(s, 5) == SOCKET_ERROR; }},
    {"accept",
     [](platform::SOCKET s) { return platform::accept(s, nullptr, nullptr) == INVALID_SOCKET; }},
    {"connect",
     [](platform::SOCKET s) {
         const sockaddr_in address = loopbackOn(8085);
         return platform::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                SOCKET_ERROR;
     }},
    {"recv",
     [](platform::SOCKET s) {
         char byte = 0;
         return platform::recv(s, &byte, 1, 0) == SOCKET_ERROR;
     }},
    {"send", [](platform::SOCKET s) { return platform::send(s, "x", 1, 0) == SOCKET_ERROR; }},
    {"ioctlsocket",
     [](platform::SOCKET s) {
         platform::u_long pending = 0;
         // ioctlsocket takes its command as a long, hence the cast.
         return platform::ioctlsocket(s, static_cast<long>(FIONREAD), &pending) == SOCKET_ERROR;
     }},
    {"shutdown", [](platform::SOCKET s) { return platform::shutdown(s, SD_BOTH) == SOCKET_ERROR; }},
    {"closesocket", [](platform::SOCKET s) { return platform::closesocket(s) == SOCKET_ERROR; }},
    {"getsockname",
     [](platform::SOCKET s) {
         sockaddr_in address{};
         // Has to hold the size of the buffer beforehand, as getsockname reads it as well as
         // writing it.
         int length = sizeof address;
         return platform::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) ==
                SOCKET_ERROR;
     }},
    {"getpeername",
     [](platform::SOCKET s) {
         sockaddr_in address{};
         int length = sizeof address;
         return platform::getpeername(s, reinterpret_cast<sockaddr*>(&address), &length) ==
                SOCKET_ERROR;
     }},
    {"setsockopt",
     [](platform::SOCKET s) {
         // Winsock takes this timeout as a DWORD of milliseconds, handed over as plain bytes with
         // their size.
         const platform::DWORD milliseconds = 10000;
         return platform::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO,
                                     reinterpret_cast<const char*>(&milliseconds),
                                     sizeof milliseconds) == SOCKET_ERROR;
     }},
    {"select",
     [](platform::SOCKET s) {
         platform::fd_set readable{};
         // A Winsock set is a count and an array of handles, so it can be filled directly. The
         // first argument of select is ignored there and stays 0.
         readable.fd_count = 1;
         readable.fd_array[0] = s;
         // A zero timeout makes select a poll: if the handle were accepted by mistake, the test
         // would fail instead of hanging.
         const timeval noWait{};
         return platform::select(0, &readable, nullptr, nullptr, &noWait) == SOCKET_ERROR;
     }},
};

struct Script {
    const char* name;
    // Returns nothing, since the tests look only at whether the use throws and what it leaves
    // behind.
    std::function<void(platform::SOCKET)> use;
};

// Every accessor finds its socket through the same lookup, so one that scripts, one that asks
// and one that only names the socket stand for them all.
const Script scripts[] = {
    {"arrive", [](platform::SOCKET s) { fake::arrive(s, "GET"); }},
    {"sentBytes", [](platform::SOCKET s) { fake::sentBytes(s); }},
    {"queueIncoming", [](platform::SOCKET s) { fake::queueIncoming(s); }},
};

// Asks the handle itself through a plain recv. Had an accessor created a record for it on the way,
// the answer would no longer be WSAENOTSOCK.
bool answersAsNoSocket(platform::SOCKET s) {
    char byte = 0;
    return platform::recv(s, &byte, 1, 0) == SOCKET_ERROR &&
           platform::WSAGetLastError() == WSAENOTSOCK;
}

} // namespace

using UnknownHandleTest = FakeTest;

TEST_F(UnknownHandleTest, EveryCallFailsWithNotASocketForAHandleNeverMadeOrClosed) {
    NetworkRuntime runtime;
    const platform::SOCKET closed = fake::openConnection();
    // Has to succeed before the loop, or the handle would still be open and its calls could
    // rightly work.
    ASSERT_EQ(platform::closesocket(closed), 0);
    for (const PlatformCall& call : platformCalls) {
        // For the closed handle the list includes closesocket again, so a second close must fail
        // like any other call.
        for (const platform::SOCKET handle : {neverMade, closed}) {
            // Cleared before each call, so that a WSAENOTSOCK left by the one before cannot pass
            // for this one's answer.
            platform::WSASetLastError(0);
            EXPECT_TRUE(call.failed(handle)) << call.name << " on " << handle;
            EXPECT_EQ(platform::WSAGetLastError(), WSAENOTSOCK) << call.name << " on " << handle;
        }
    }
    // Counted after all the calls: none of them may have opened a socket under either handle, and
    // the closed one must not have come back.
    EXPECT_EQ(fake::openSockets(), 0);
}

TEST_F(UnknownHandleTest, ScriptingOrAskingAboutAHandleNeverMadeThrowsAndMakesNoSocket) {
    NetworkRuntime runtime;
    for (const Script& script : scripts) {
        EXPECT_THROW(script.use(neverMade), std::invalid_argument) << script.name;
        // Checked within the loop, so the message names the accessor that made the socket. The
        // count covers sockets under any handle, the probe after it this handle alone.
        EXPECT_EQ(fake::openSockets(), 0) << script.name << " made a socket";
        EXPECT_TRUE(answersAsNoSocket(neverMade)) << "after " << script.name;
    }
}

// A closed socket keeps its record: what it was sent and how often it was closed stay readable.
TEST_F(UnknownHandleTest, AClosedSocketCanStillBeAskedAbout) {
    NetworkRuntime runtime;
    const platform::SOCKET connection = fake::openConnection();
    // send returns the number of bytes taken, so 3 shows that the whole text was recorded before
    // the close.
    ASSERT_EQ(platform::send(connection, "bye", 3, 0), 3);
    ASSERT_EQ(platform::closesocket(connection), 0);
    EXPECT_FALSE(fake::isOpen(connection));
    EXPECT_EQ(fake::sentBytes(connection), "bye");
    // Exactly the close above; asking about the socket in between must not add to it.
    EXPECT_EQ(fake::closeCalls(connection), 1);
    EXPECT_EQ(fake::openSockets(), 0);
}
