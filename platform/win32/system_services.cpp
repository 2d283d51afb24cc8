// The Windows services the library uses, passed straight to the system's own.
#include "platform/socket_api.h"

namespace platform {

DWORD GetLastError() {
    return ::GetLastError();
}

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     wchar_t* buffer, DWORD size, va_list* arguments) {
    return ::FormatMessageW(flags, source, messageId, languageId, buffer, size, arguments);
}

void* LocalFree(void* memory) {
    return ::LocalFree(memory);
}

void Sleep(DWORD milliseconds) {
    ::Sleep(milliseconds);
}

DWORD GetTickCount() {
    return ::GetTickCount();
}

} // namespace platform
