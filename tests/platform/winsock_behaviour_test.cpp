// The platform layer as the library relies on it, over loopback: built natively these tests hold
// our Linux layer to Winsock's behaviour, and built for Windows they check the same against the
// system's own Winsock. A case that passes only on one side is a difference to fix.
#include "platform/socket_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr std::uint16_t winsock11 = 0x0101;
constexpr std::uint32_t loopback = 0x7f000001;

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(loopback);
    return address;
}

const sockaddr* asRecord(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// Closes the handle it holds when it goes, unless the test took it back first.
class Handle {
public:
    explicit Handle(platform::SOCKET s = INVALID_SOCKET) : value(s) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : value(std::exchange(other.value, INVALID_SOCKET)) {}

    platform::SOCKET get() const { return value; }
    void reset() {
        if (value != INVALID_SOCKET) {
            platform::closesocket(value);
            value = INVALID_SOCKET;
        }
    }

private:
    platform::SOCKET value;
};

Handle newSocket() {
    return Handle(platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

std::uint16_t localPortOf(const Handle& s) {
    sockaddr_in address{};
    int length = sizeof address;
    if (platform::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Waits at most a few seconds for the socket to become readable: bytes, the peer's end, or a
// reset have arrived.
bool readableSoon(const Handle& s) {
    platform::fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = s.get();
    timeval timeout{};
    timeout.tv_sec = 5;
    return platform::select(0, &readable, nullptr, nullptr, &timeout) == 1;
}

class WinsockBehaviour : public ::testing::Test {
protected:
    void SetUp() override {
        platform::WSADATA data{};
        ASSERT_EQ(platform::WSAStartup(winsock11, &data), 0);
        EXPECT_EQ(data.wVersion, winsock11);
    }
    void TearDown() override { EXPECT_EQ(platform::WSACleanup(), 0); }

    // A socket listening on a free loopback port, and that port.
    Handle listening(std::uint16_t& port) {
        Handle s = newSocket();
        const sockaddr_in address = loopbackAddress(0);
        EXPECT_EQ(platform::bind(s.get(), asRecord(address), sizeof address), 0);
        EXPECT_EQ(platform::listen(s.get(), 10), 0);
        port = localPortOf(s);
        return s;
    }

    Handle connected(std::uint16_t port) {
        Handle s = newSocket();
        const sockaddr_in address = loopbackAddress(port);
        EXPECT_EQ(platform::connect(s.get(), asRecord(address), sizeof address), 0)
            << platform::WSAGetLastError();
        return s;
    }

    Handle accepted(const Handle& listener) {
        sockaddr_in peer{};
        int length = sizeof peer;
        return Handle(
            platform::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
    }

    // Both ends of one loopback connection, the client's first.
    std::pair<Handle, Handle> connection() {
        std::uint16_t port = 0;
        Handle listener = listening(port);
        Handle client = connected(port);
        Handle server = accepted(listener);
        return {std::move(client), std::move(server)};
    }
};

TEST(WinsockRuntime, CallsOutsideStartupAndCleanupAreRefused) {
    EXPECT_EQ(platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(platform::WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(platform::WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockBehaviour, AcceptReportsThePeerAndBothEndsKnowEachOther) {
    std::uint16_t port = 0;
    Handle listener = listening(port);
    ASSERT_NE(port, 0);
    Handle client = connected(port);
    sockaddr_in peer{};
    int length = sizeof peer;
    Handle server(platform::accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length));
    ASSERT_NE(server.get(), INVALID_SOCKET);
    EXPECT_EQ(length, static_cast<int>(sizeof peer));
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), loopback);
    EXPECT_EQ(ntohs(peer.sin_port), localPortOf(client));

    sockaddr_in other{};
    length = sizeof other;
    ASSERT_EQ(platform::getpeername(client.get(), reinterpret_cast<sockaddr*>(&other), &length), 0);
    EXPECT_EQ(ntohs(other.sin_port), port);
    EXPECT_EQ(localPortOf(server), port);
}

TEST_F(WinsockBehaviour, BytesArePeekedCountedAndReceivedInOrder) {
    auto [client, server] = connection();
    ASSERT_EQ(platform::send(client.get(), "abc", 3, 0), 3);
    ASSERT_TRUE(readableSoon(server));

    platform::u_long waiting = 0;
    ASSERT_EQ(platform::ioctlsocket(server.get(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 3u);
    char byte = 0;
    ASSERT_EQ(platform::recv(server.get(), &byte, 1, MSG_PEEK), 1);
    EXPECT_EQ(byte, 'a');
    char bytes[8] = {};
    ASSERT_EQ(platform::recv(server.get(), bytes, sizeof bytes, 0), 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    ASSERT_EQ(platform::ioctlsocket(server.get(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(WinsockBehaviour, SelectTimesOutWhenIdleAndReportsThePeersEnd) {
    auto [client, server] = connection();
    platform::fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = server.get();
    timeval none{};
    EXPECT_EQ(platform::select(0, &readable, nullptr, nullptr, &none), 0);
    EXPECT_EQ(readable.fd_count, 0u);

    client.reset();
    ASSERT_TRUE(readableSoon(server));
    char byte = 0;
    EXPECT_EQ(platform::recv(server.get(), &byte, 1, 0), 0);
}

TEST_F(WinsockBehaviour, APeerThatResetsFailsReceiveAndSendWithoutEndingTheProcess) {
    auto [client, server] = connection();
    // Closing with unread bytes resets the connection.
    ASSERT_EQ(platform::send(client.get(), "unread", 6, 0), 6);
    ASSERT_TRUE(readableSoon(server));
    server.reset();
    ASSERT_TRUE(readableSoon(client));

    // Windows and our layer fail the receive with the reset; Wine reports it as the end of the
    // stream. Neither hands out a byte.
    char byte = 0;
    const int received = platform::recv(client.get(), &byte, 1, 0);
    if (received == SOCKET_ERROR) {
        EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
        // The system error is the same per-thread value.
        EXPECT_EQ(platform::GetLastError(), static_cast<platform::DWORD>(WSAECONNRESET));
    } else {
        EXPECT_EQ(received, 0);
    }

    EXPECT_EQ(platform::send(client.get(), "more", 4, 0), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(platform::send(client.get(), "more", 4, 0), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAECONNRESET);
}

// The limit holds for every send after it, also when the sends before the one that has to wait
// were taken at once.
TEST_F(WinsockBehaviour, ASendTimeLimitEndsALaterSendToAPeerThatNeverReads) {
    auto [client, server] = connection();
    const platform::DWORD limit = 200;
    ASSERT_EQ(platform::setsockopt(server.get(), SOL_SOCKET, SO_SNDTIMEO,
                                   reinterpret_cast<const char*>(&limit), sizeof limit),
              0);
    ASSERT_EQ(platform::send(server.get(), "x", 1, 0), 1);
    const std::string block(64 * 1024, 'b');
    int result = 0;
    for (int round = 0; round < 4096 && result != SOCKET_ERROR; ++round) {
        result = platform::send(server.get(), block.data(), static_cast<int>(block.size()), 0);
    }
    ASSERT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAETIMEDOUT);
}

TEST_F(WinsockBehaviour, ConnectIsRefusedWithoutListenerAndMayBeTriedAgainOnTheSameSocket) {
    std::uint16_t port = 0;
    { Handle probe = listening(port); }
    Handle client = newSocket();
    const sockaddr_in address = loopbackAddress(port);
    EXPECT_EQ(platform::connect(client.get(), asRecord(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAECONNREFUSED);

    Handle listener = newSocket();
    ASSERT_EQ(platform::bind(listener.get(), asRecord(address), sizeof address), 0);
    ASSERT_EQ(platform::listen(listener.get(), 10), 0);
    // Windows and our layer connect at the next call. Wine answers the call right after a
    // refusal with WSAECONNABORTED without trying, and tries again at the one after.
    int result = SOCKET_ERROR;
    int code = 0;
    for (int attempt = 0; attempt < 2 && result == SOCKET_ERROR; ++attempt) {
        result = platform::connect(client.get(), asRecord(address), sizeof address);
        code = result == SOCKET_ERROR ? platform::WSAGetLastError() : 0;
        if (attempt == 0 && result == SOCKET_ERROR) {
            EXPECT_EQ(code, WSAECONNABORTED);
        }
    }
    EXPECT_EQ(result, 0) << code;
    Handle served = accepted(listener);
    EXPECT_NE(served.get(), INVALID_SOCKET);
}

TEST_F(WinsockBehaviour, APortBeingListenedOnCannotBeBoundAgain) {
    std::uint16_t port = 0;
    Handle listener = listening(port);
    Handle second = newSocket();
    const sockaddr_in address = loopbackAddress(port);
    EXPECT_EQ(platform::bind(second.get(), asRecord(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAEADDRINUSE);
}

TEST_F(WinsockBehaviour, ClosingAListenerReleasesAThreadBlockedInAccept) {
    std::uint16_t port = 0;
    Handle listener = listening(port);
    // A listening socket has no connection to shut down; only closing it releases the accept.
    EXPECT_EQ(platform::shutdown(listener.get(), SD_BOTH), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAENOTCONN);

    const platform::SOCKET handle = listener.get();
    using Outcome = std::pair<platform::SOCKET, int>;
    auto outcome = std::make_shared<std::promise<Outcome>>();
    auto started = std::make_shared<std::promise<void>>();
    std::future<Outcome> released = outcome->get_future();
    // Detached and owning its promises, so a thread that is never released can neither hold up
    // the end of the test program nor outlive what it writes to.
    std::thread([handle, outcome, started] {
        sockaddr_in peer{};
        int length = sizeof peer;
        started->set_value();
        const platform::SOCKET result =
            platform::accept(handle, reinterpret_cast<sockaddr*>(&peer), &length);
        outcome->set_value({result, platform::WSAGetLastError()});
    }).detach();
    started->get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.reset();

    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [result, code] = released.get();
    EXPECT_EQ(result, INVALID_SOCKET);
    // Windows and our layer say the blocking call was cancelled; Wine says the operation was
    // aborted (ERROR_OPERATION_ABORTED). A thread that reached accept only after the close, on a
    // machine under load, finds no socket.
    constexpr int operationAborted = 995;
    EXPECT_TRUE(code == WSAEINTR || code == operationAborted || code == WSAENOTSOCK) << code;
    sockaddr_in peer{};
    int length = sizeof peer;
    EXPECT_EQ(platform::accept(handle, reinterpret_cast<sockaddr*>(&peer), &length),
              INVALID_SOCKET);
    EXPECT_EQ(platform::WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockBehaviour, AConnectionOnTheNumberOfAClosedListenerShutsDownAsAConnection) {
    std::uint16_t port = 0;
    Handle listener = listening(port);
    Handle client = connected(port);
    {
        std::uint16_t otherPort = 0;
        Handle other = listening(otherPort);
    }
    // Linux gives the accepted connection the lowest free number, the closed listener's.
    Handle server = accepted(listener);
    ASSERT_NE(server.get(), INVALID_SOCKET);
    EXPECT_EQ(platform::shutdown(server.get(), SD_BOTH), 0) << platform::WSAGetLastError();
    ASSERT_TRUE(readableSoon(client));
    char byte = 0;
    EXPECT_EQ(platform::recv(client.get(), &byte, 1, 0), 0);
}

TEST_F(WinsockBehaviour, APortWhoseLastConnectionWaitsOutItsCloseCanBeBoundAgainAtOnce) {
    std::uint16_t port = 0;
    {
        Handle listener = listening(port);
        Handle ours = connected(port);
        Handle theirs = accepted(listener);
        // The server closes first, so the connection on its port waits out TIME_WAIT.
        theirs.reset();
        ASSERT_TRUE(readableSoon(ours));
    }
    Handle again = newSocket();
    const sockaddr_in address = loopbackAddress(port);
    EXPECT_EQ(platform::bind(again.get(), asRecord(address), sizeof address), 0)
        << platform::WSAGetLastError();
    EXPECT_EQ(platform::listen(again.get(), 10), 0);
}

TEST_F(WinsockBehaviour, ASocketThatIsNeitherBoundNorConnectedHasNoEndsAndCannotListen) {
    Handle s = newSocket();
    sockaddr_in address{};
    int length = sizeof address;
    EXPECT_EQ(platform::getpeername(s.get(), reinterpret_cast<sockaddr*>(&address), &length),
              SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAENOTCONN);
    length = sizeof address;
    EXPECT_EQ(platform::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length),
              SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAEINVAL);

    platform::u_long waiting = 7;
    EXPECT_EQ(platform::ioctlsocket(s.get(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(platform::shutdown(s.get(), SD_BOTH), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(platform::listen(s.get(), 10), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockBehaviour, AHandleThatIsNoLongerASocketIsRefused) {
    Handle s = newSocket();
    const platform::SOCKET gone = s.get();
    s.reset();
    EXPECT_EQ(platform::closesocket(gone), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAENOTSOCK);
    char byte = 0;
    EXPECT_EQ(platform::recv(INVALID_SOCKET, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(platform::WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockBehaviour, SystemMessagesExistForAResetAndARefusal) {
    // Wine has texts for few socket codes; these two it has, as Windows and our layer do.
    for (const int code : {WSAECONNRESET, WSAECONNREFUSED}) {
        wchar_t* message = nullptr;
        const platform::DWORD length =
            platform::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                     nullptr, static_cast<platform::DWORD>(code), 1033,
                                     reinterpret_cast<wchar_t*>(&message), 0, nullptr);
        EXPECT_GT(length, 0u) << code;
        ASSERT_NE(message, nullptr) << code;
        EXPECT_EQ(message[length], L'\0') << code;
        platform::LocalFree(message);
    }
}

// One lookup: the code it failed with (0 if it did not) and its IPv4 addresses, in order.
std::pair<int, std::string> lookedUp(const char* name) {
    const hostent* entry = platform::gethostbyname(name);
    if (entry == nullptr) {
        return {platform::WSAGetLastError(), ""};
    }
    EXPECT_EQ(entry->h_addrtype, AF_INET) << name;
    EXPECT_EQ(entry->h_length, 4) << name;
    EXPECT_NE(entry->h_addr_list[0], nullptr) << name;
    std::string addresses;
    for (char** address = entry->h_addr_list; *address != nullptr; ++address) {
        in_addr value{};
        std::memcpy(&value, *address, sizeof value);
        addresses += std::string(platform::inet_ntoa(value)) + " ";
    }
    return {0, addresses};
}

// The empty name is this machine: it gives what the machine's own name gives. Whether that name
// resolves is the machine's affair (a hosts file without it, no name server); where it does
// not, both fail alike, with a code that says the lookup failed.
TEST_F(WinsockBehaviour, EmptyNameIsLookedUpAsThisMachinesName) {
    char name[256] = {};
    ASSERT_EQ(platform::gethostname(name, sizeof name), 0);
    ASSERT_NE(name[0], '\0');
    const auto ofName = lookedUp(name);
    EXPECT_EQ(lookedUp(""), ofName) << name;
    const int failure = ofName.first;
    if (failure != 0) {
        EXPECT_TRUE(failure == WSAHOST_NOT_FOUND || failure == WSATRY_AGAIN ||
                    failure == WSANO_RECOVERY || failure == WSANO_DATA)
            << name << ": " << failure;
    }
}

} // namespace
