#include "platform/socket_api.h"
#include "runtime_state.h"
#include "winsock_errors.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace platform {
namespace {

std::atomic<int> startupCount{0};

constexpr std::uint16_t winsockVersion11 = 0x0101;

} // namespace

namespace posix {
bool runtimeStarted() {
    return startupCount.load() > 0;
}
} // namespace posix

int WSAStartup(std::uint16_t version, WSADATA* data) {
    const int major = version & 0xff;
    const int minor = (version >> 8) & 0xff;
    if (major < 1 || (major == 1 && minor < 1)) {
        return WSAVERNOTSUPPORTED;
    }
    if (data == nullptr) {
        return WSAEFAULT;
    }
    std::memset(data, 0, sizeof *data);
    data->wVersion = winsockVersion11;
    data->wHighVersion = winsockVersion11;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++startupCount;
    return 0;
}

int WSACleanup() {
    int count = startupCount.load();
    while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        posix::setLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() {
    return posix::lastError();
}

void WSASetLastError(int code) {
    posix::setLastError(code);
}

// On Windows the socket error and the system error are one per-thread value.
DWORD GetLastError() {
    return static_cast<DWORD>(posix::lastError());
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, wchar_t* buffer, DWORD size,
                     va_list*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        posix::setLastError(WSAEINVAL);
        return 0;
    }
    const std::string message = posix::messageOf(static_cast<int>(messageId));
    if (message.empty()) {
        posix::setLastError(WSAEINVAL);
        return 0;
    }
    const std::size_t length = message.size();
    wchar_t* target = buffer;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // As on Windows, the caller passed the address of its pointer in place of a buffer.
        target = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
        if (target == nullptr) {
            posix::setLastError(WSAENOBUFS);
            return 0;
        }
        *reinterpret_cast<wchar_t**>(buffer) = target;
    } else if (size < length + 1) {
        posix::setLastError(WSAEFAULT);
        return 0;
    }
    for (std::size_t i = 0; i < length; ++i) {
        target[i] = static_cast<wchar_t>(static_cast<unsigned char>(message[i]));
    }
    target[length] = L'\0';
    return static_cast<DWORD>(length);
}

void* LocalFree(void* memory) {
    std::free(memory);
    return nullptr;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

} // namespace platform
