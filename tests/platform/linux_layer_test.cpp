// What our layer over POSIX sockets must give as Winsock gives it, seen through the library.
#include "platform/socket_api.h"
#include "sockets/sockets.h"
#include "tests/support/loopback_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A number closed and given to the next socket brings none of the old socket's send timeout: a
// blocking send on the new one waits for its reader however long that takes.
TEST(LinuxLayer, ASendTimeoutIsNotInheritedByTheNextSocketOfItsNumber) {
    // A client that takes in a few kilobytes at most before the server's sends stall.
    const auto smallWindow = [](TcpConnector& client) {
        const int small = 4096;
        platform::setsockopt(client.getHandle(), SOL_SOCKET, SO_RCVBUF,
                             reinterpret_cast<const char*>(&small), sizeof small);
    };
    auto first = loopback::connectedPair(std::make_unique<TcpListener>(0), smallWindow);
    const platform::DWORD limit = 50;
    ASSERT_EQ(platform::setsockopt(first.server->getHandle(), SOL_SOCKET, SO_SNDTIMEO,
                                   reinterpret_cast<const char*>(&limit), sizeof limit),
              0);
    const SocketHandle oldNumber = first.server->getHandle();
    first.server->close();
    first.client->close();

    auto second = loopback::connectedPair(std::move(first.listener), smallWindow);
    if (second.server->getHandle() != oldNumber) {
        GTEST_SKIP() << "the system gave the new connection another number";
    }
    const std::string response(4 * 1024 * 1024, 'x');
    std::string received(response.size(), '\0');
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        second.client->receiveExactly(received.data(), received.size(), false);
    });
    const int sent = platform::send(second.server->getHandle(), response.data(),
                                    static_cast<int>(response.size()), 0);
    // Closed before the join, so that a reader still waiting for bytes never sent ends.
    second.server->close();
    reader.join();
    EXPECT_EQ(sent, static_cast<int>(response.size()));
    EXPECT_TRUE(received == response);
}

// Winsock fails the receive after a reset, where Wine ends the stream instead, so the behaviour
// test takes either: our layer must give the reset.
TEST(LinuxLayer, AResetFailsTheReceiveInsteadOfEndingTheStream) {
    Pair pair;
    loopback::resetByServer(pair);
    char byte = 0;
    EXPECT_FALSE(pair.client.receiveExactly(&byte, 1, false));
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

// Each call on one socket first asks for a started runtime and for a handle that can be a
// descriptor, as Winsock refuses a call outside the runtime and an unknown handle; a refused
// call leaves the socket as it was.
TEST(LinuxLayer, EveryCallOnASocketRefusesOutsideTheRuntimeAndForAHandleBeyondDescriptors) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* record = reinterpret_cast<const sockaddr*>(&address);
    sockaddr_in other{};
    int length = sizeof other;
    char byte = 0;
    platform::u_long count = 0;
    const platform::DWORD limit = 100;
    const auto inSet = [](platform::SOCKET s) {
        platform::fd_set set{};
        set.fd_count = 1;
        set.fd_array[0] = s;
        return set;
    };
    const timeval none{};
    const struct {
        const char* name;
        std::function<bool(platform::SOCKET)> refused;
    } calls[] = {
        {"bind", [&](auto s) { return platform::bind(s, record, sizeof address) == SOCKET_ERROR; }},
        {"listen", [](auto s) { return platform::listen(s, 1) == SOCKET_ERROR; }},
        {"accept", [](auto s) { return platform::accept(s, nullptr, nullptr) == INVALID_SOCKET; }},
        {"connect",
         [&](auto s) { return platform::connect(s, record, sizeof address) == SOCKET_ERROR; }},
        {"recv", [&](auto s) { return platform::recv(s, &byte, 1, 0) == SOCKET_ERROR; }},
        {"send", [](auto s) { return platform::send(s, "x", 1, 0) == SOCKET_ERROR; }},
        {"ioctlsocket",
         [&](auto s) { return platform::ioctlsocket(s, FIONREAD, &count) == SOCKET_ERROR; }},
        {"shutdown", [](auto s) { return platform::shutdown(s, SD_BOTH) == SOCKET_ERROR; }},
        {"closesocket", [](auto s) { return platform::closesocket(s) == SOCKET_ERROR; }},
        {"getsockname",
         [&](auto s) {
             return platform::getsockname(s, reinterpret_cast<sockaddr*>(&other), &length) ==
                    SOCKET_ERROR;
         }},
        {"getpeername",
         [&](auto s) {
             return platform::getpeername(s, reinterpret_cast<sockaddr*>(&other), &length) ==
                    SOCKET_ERROR;
         }},
        {"setsockopt",
         [&](auto s) {
             return platform::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO,
                                         reinterpret_cast<const char*>(&limit),
                                         sizeof limit) == SOCKET_ERROR;
         }},
        {"select",
         [&](auto s) {
             platform::fd_set readable = inSet(s);
             return platform::select(0, &readable, nullptr, nullptr, &none) == SOCKET_ERROR;
         }},
    };
    const auto expectAllRefused = [&](platform::SOCKET s, int code) {
        for (const auto& call : calls) {
            SCOPED_TRACE(call.name);
            platform::WSASetLastError(0);
            EXPECT_TRUE(call.refused(s));
            EXPECT_EQ(platform::WSAGetLastError(), code);
        }
    };

    platform::WSADATA data{};
    ASSERT_EQ(platform::WSAStartup(0x0101, &data), 0);
    const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    {
        SCOPED_TRACE("a handle beyond descriptors");
        expectAllRefused(static_cast<platform::SOCKET>(INT_MAX) + 1, WSAENOTSOCK);
    }
    ASSERT_EQ(platform::WSACleanup(), 0);
    {
        SCOPED_TRACE("outside the runtime");
        expectAllRefused(s, WSANOTINITIALISED);
    }

    ASSERT_EQ(platform::WSAStartup(0x0101, &data), 0);
    // Still open and unbound: neither bind nor closesocket reached it.
    length = sizeof other;
    EXPECT_EQ(platform::getsockname(s, reinterpret_cast<sockaddr*>(&other), &length), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(platform::closesocket(s), 0);
    EXPECT_EQ(platform::WSACleanup(), 0);
}

namespace {

// This machine's name as the system resolves it: the code getaddrinfo gave, and the IPv4
// addresses in the order it gave them, each once.
std::pair<int, std::vector<std::string>> systemLookupOf(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name, nullptr, &hints, &found);
    std::vector<std::string> addresses;
    for (const addrinfo* item = result == 0 ? found : nullptr; item != nullptr;
         item = item->ai_next) {
        const std::string address =
            ::inet_ntoa(reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    if (result == 0) {
        ::freeaddrinfo(found);
    }
    return {result, addresses};
}

} // namespace

// Our lookup of this machine's name agrees with the system's: the same addresses, or, where the
// machine cannot resolve its own name (a hosts file without it, no name server), a failure with
// the Winsock code of the system's reason.
TEST(LinuxLayer, ThisMachinesNameResolvesAsTheSystemResolvesIt) {
    NetworkRuntime runtime;
    const std::string name = runtime.hostName();
    ASSERT_FALSE(name.empty());
    const auto [systemResult, systemAddresses] = systemLookupOf(name.c_str());
    const hostent* entry = platform::gethostbyname(name.c_str());
    if (systemResult == 0) {
        ASSERT_NE(entry, nullptr) << name << ": " << platform::WSAGetLastError();
        std::vector<std::string> addresses;
        for (char** address = entry->h_addr_list; *address != nullptr; ++address) {
            in_addr value{};
            std::memcpy(&value, *address, sizeof value);
            addresses.emplace_back(platform::inet_ntoa(value));
        }
        EXPECT_EQ(addresses, systemAddresses) << name;
        return;
    }
    EXPECT_EQ(entry, nullptr) << name;
    const struct {
        int lookupError;
        int code;
    } rows[] = {{EAI_NONAME, WSAHOST_NOT_FOUND},
                {EAI_AGAIN, WSATRY_AGAIN},
                {EAI_FAIL, WSANO_RECOVERY},
                {EAI_NODATA, WSANO_DATA}};
    for (const auto& row : rows) {
        if (row.lookupError == systemResult) {
            EXPECT_EQ(platform::WSAGetLastError(), row.code)
                << name << ": " << ::gai_strerror(systemResult);
        }
    }
}
