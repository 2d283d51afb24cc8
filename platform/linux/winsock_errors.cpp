/*
 * Translates errno and EAI_* values into Winsock codes, and those codes into text, through three
 * tables expanded from one list. failWithErrno maps the current errno and stores the result per
 * thread, where lastError finds it. messageOf goes the other way, from a code to the C library's
 * text or the row's own.
 */
#include "platform/linux/winsock_errors.h"

#include "platform/socket_api.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace platform::linux_layer {
namespace {

struct ErrnoRow {
    int winsockCode;
    // The first one gives the text; the second is 0 for a code that stands for one errno.
    int errnoValues[2];
};

struct LookupRow {
    int winsockCode;
    int lookupError;
};

struct OwnRow {
    int winsockCode;
    const char* text;
};

#define ERRNO_ROW(name, number, ...) {name, {__VA_ARGS__}},
#define LOOKUP_ROW(name, number, lookupError) {name, lookupError},
#define OWN_ROW(name, number, text) {name, text},
#define NO_ROW(name, number, ...)
// Each expansion keeps one kind of row while NO_ROW drops the other two; a row listing one errno
// gets 0 as its second value.
constexpr ErrnoRow errnoRows[] = {PLATFORM_WINSOCK_ERRORS(ERRNO_ROW, NO_ROW, NO_ROW)};
constexpr LookupRow lookupRows[] = {PLATFORM_WINSOCK_ERRORS(NO_ROW, LOOKUP_ROW, NO_ROW)};
constexpr OwnRow ownRows[] = {PLATFORM_WINSOCK_ERRORS(NO_ROW, NO_ROW, OWN_ROW)};
#undef ERRNO_ROW
#undef LOOKUP_ROW
#undef OWN_ROW
#undef NO_ROW

constexpr int applicationCodeBit = 1 << 29;

thread_local int threadLastError = 0;

std::string errnoMessage(int errnoValue) {
    char buffer[256] = {};
    // The GNU variant may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    // Returning std::string copies the text before buffer goes out of scope.
    return text;
}

} // namespace

int winsockCodeOfErrno(int errnoValue) {
    // Without this, 0 would match the unused second value of a one-errno row, and success would
    // read as an error.
    if (errnoValue == 0) {
        return 0;
    }
    for (const ErrnoRow& row : errnoRows) {
        for (const int value : row.errnoValues) {
            if (value == errnoValue) {
                return row.winsockCode;
            }
        }
    }
    // An unlisted errno 18 becomes 0x20000012; messageOf clears the bit and has 18 again.
    return applicationCodeBit | errnoValue;
}

int winsockCodeOfLookupError(int lookupError) {
    if (lookupError == EAI_SYSTEM) {
        // EAI_SYSTEM leaves the cause in errno, so nothing may change errno between the failed
        // lookup and this call.
        return winsockCodeOfErrno(errno);
    }
    for (const LookupRow& row : lookupRows) {
        if (row.lookupError == lookupError) {
            return row.winsockCode;
        }
    }
    return WSANO_RECOVERY;
}

std::string messageOf(int winsockCode) {
    if ((winsockCode & applicationCodeBit) != 0) {
        return errnoMessage(winsockCode & ~applicationCodeBit);
    }
    for (const ErrnoRow& row : errnoRows) {
        if (row.winsockCode == winsockCode) {
            return errnoMessage(row.errnoValues[0]);
        }
    }
    for (const LookupRow& row : lookupRows) {
        if (row.winsockCode == winsockCode) {
            return gai_strerror(row.lookupError);
        }
    }
    for (const OwnRow& row : ownRows) {
        if (row.winsockCode == winsockCode) {
            return row.text;
        }
    }
    return {};
}

void setLastError(int winsockCode) {
    threadLastError = winsockCode;
}

int lastError() {
    return threadLastError;
}

int failWithErrno() {
    setLastError(winsockCodeOfErrno(errno));
    return SOCKET_ERROR;
}

} // namespace platform::linux_layer
