// The Windows services the library uses besides its sockets, over the C library: the last error
// and its text, sleeping and the tick count.
#include "platform/linux/winsock_errors.h"
#include "platform/socket_api.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform {

int WSAGetLastError() {
    return linux_layer::lastError();
}

void WSASetLastError(int code) {
    linux_layer::setLastError(code);
}

// On Windows the socket error and the system error are one per-thread value.
DWORD GetLastError() {
    return static_cast<DWORD>(linux_layer::lastError());
}

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, wchar_t* buffer, DWORD size,
                     va_list*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        linux_layer::setLastError(WSAEINVAL);
        return 0;
    }
    const std::string message = linux_layer::messageOf(static_cast<int>(messageId));
    if (message.empty()) {
        linux_layer::setLastError(WSAEINVAL);
        return 0;
    }
    const std::size_t length = message.size();
    wchar_t* target = buffer;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // As on Windows, the caller passed the address of its pointer in place of a buffer.
        target = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
        if (target == nullptr) {
            linux_layer::setLastError(WSAENOBUFS);
            return 0;
        }
        *reinterpret_cast<wchar_t**>(buffer) = target;
    } else if (size < length + 1) {
        linux_layer::setLastError(WSAEFAULT);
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
