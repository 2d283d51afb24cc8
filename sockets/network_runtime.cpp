/*
 * Starts the socket runtime with the first live instance and cleans it up with the last, and
 * answers questions about errors, host names and the two ends of a socket. The count shared by the
 * instances changes only under one lock, though it is read without it. Lookups reduce the
 * resolver's entry to its first address and give that as dotted text. Failures come back in two
 * ways: addressOf and nameOf throw, while localAddress and the socket queries return an empty
 * string or -1.
 */
#include "sockets/network_runtime.h"

#include "platform/socket_api.h"
#include "sockets/tcp_socket.h"

#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>

std::atomic<std::int32_t> NetworkRuntime::instanceCount{0};

namespace {

// Held across each test-and-change of the count, so no thread can clean the runtime up while
// another is starting it or still relies on it.
std::mutex& runtimeLock() {
    // Built on first use, so an instance constructed during static initialisation still finds a
    // ready lock.
    static std::mutex lock;
    return lock;
}

constexpr std::uint16_t winsockVersion11 = 0x0101;
constexpr platform::DWORD englishUnitedStates = 1033;

std::string dotted(in_addr address) {
    return platform::inet_ntoa(address);
}

in_addr firstAddressOf(const hostent& entry) {
    in_addr address{};
    // The smaller size bounds the copy: an entry with 16-byte addresses still writes only the 4
    // bytes that fit.
    std::memcpy(&address, entry.h_addr_list[0],
                std::min<std::size_t>(sizeof address, static_cast<std::size_t>(entry.h_length)));
    return address;
}

bool hasAddress(const hostent* entry) {
    return entry != nullptr && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr;
}

} // namespace

NetworkRuntime::NetworkRuntime() {
    std::lock_guard<std::mutex> guard(runtimeLock());
    if (instanceCount.load() == 0) {
        platform::WSADATA data;
        if (platform::WSAStartup(winsockVersion11, &data) != 0) {
            // Thrown before the count is raised: no destructor runs for a half-built instance, so
            // the count stays 0 and the next construction tries the startup again.
            throw std::runtime_error("initialization error: ");
        }
    }
    instanceCount.fetch_add(1);
}

NetworkRuntime::~NetworkRuntime() {
    try {
        std::lock_guard<std::mutex> guard(runtimeLock());
        // fetch_sub returns the value before the subtraction: the last instance gets 1, and 1 - 1
        // == 0 starts the cleanup.
        if (instanceCount.fetch_sub(1) - 1 == 0) {
            platform::WSACleanup();
        }
    } catch (...) {
        // A destructor reports nothing; the count has been taken down all the same.
    }
}

std::int32_t NetworkRuntime::liveCount() {
    return instanceCount.load();
}

std::string NetworkRuntime::errorText(bool useSocketError) const {
    // Read before any other system call, which could replace the code.
    const platform::DWORD code = useSocketError
                                     ? static_cast<platform::DWORD>(platform::WSAGetLastError())
                                     : platform::GetLastError();
    if (code == 0) {
        return "no error";
    }
    wchar_t* message = nullptr;
    // With the allocate flag the system stores a pointer to its own buffer in message, hence the
    // cast; that buffer must go back through LocalFree.
    const platform::DWORD length = platform::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
        englishUnitedStates, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) {
        return "unknown error " + std::to_string(code);
    }
    std::string text;
    text.reserve(length);
    for (platform::DWORD i = 0; i < length; ++i) {
        // wchar_t is signed on some systems and unsigned on others; both read as a code point here.
        const auto character = static_cast<std::uint32_t>(message[i]);
        // One byte per character: U+00E9 becomes the byte E9, U+20AC a question mark.
        text.push_back(character <= 0xff ? static_cast<char>(static_cast<unsigned char>(character))
                                         : '?');
    }
    platform::LocalFree(message);
    return text;
}

std::string NetworkRuntime::decimalText(std::int32_t value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

std::string NetworkRuntime::hostName() const {
    char buffer[256] = {};
    platform::gethostname(buffer, sizeof buffer);
    // A name cut to fit may arrive without its terminator.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

std::string NetworkRuntime::addressOf(const std::string& name) const {
    in_addr address{};
    address.s_addr = platform::inet_addr(name.c_str());
    // Text that already is a dotted address skips the resolver.
    if (address.s_addr == INADDR_NONE) {
        const hostent* entry = platform::gethostbyname(name.c_str());
        if (!hasAddress(entry)) {
            throw std::runtime_error("invalid name");
        }
        address = firstAddressOf(*entry);
    }
    return dotted(address);
}

std::string NetworkRuntime::localAddress() const {
    const hostent* entry = platform::gethostbyname("");
    if (!hasAddress(entry)) {
        return "";
    }
    return dotted(firstAddressOf(*entry));
}

std::string NetworkRuntime::nameOf(const std::string& address) const {
    in_addr value{};
    value.s_addr = platform::inet_addr(address.c_str());
    const hostent* entry =
        platform::gethostbyaddr(reinterpret_cast<const char*>(&value), sizeof value, AF_INET);
    if (entry == nullptr || entry->h_name == nullptr) {
        throw std::runtime_error("name resolution error: ");
    }
    return entry->h_name;
}

namespace {

enum class End { local, peer };

// The length goes in as the room available, so it must be set before the call.
bool addressOfEnd(TcpSocket& socket, End end, sockaddr_in& address) {
    int length = sizeof address;
    auto* record = reinterpret_cast<sockaddr*>(&address);
    const int result = end == End::local
                           ? platform::getsockname(socket.getHandle(), record, &length)
                           : platform::getpeername(socket.getHandle(), record, &length);
    return result == 0;
}

} // namespace

std::int32_t NetworkRuntime::localPort(TcpSocket& socket) const {
    sockaddr_in address{};
    // Ports arrive in network byte order: 80 is stored as the bytes 00 50. No port can be mistaken
    // for -1, since ntohs yields 0 to 65535.
    return addressOfEnd(socket, End::local, address) ? ntohs(address.sin_port) : -1;
}

std::string NetworkRuntime::peerAddress(TcpSocket& socket) const {
    sockaddr_in address{};
    return addressOfEnd(socket, End::peer, address) ? dotted(address.sin_addr) : "";
}

std::int32_t NetworkRuntime::peerPort(TcpSocket& socket) const {
    sockaddr_in address{};
    return addressOfEnd(socket, End::peer, address) ? ntohs(address.sin_port) : -1;
}
