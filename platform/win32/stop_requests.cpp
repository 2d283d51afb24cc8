// The console's control handler runs on a thread of its own that the system starts: it tells
// the main thread, which watches standard input from a helper thread, and holds the system off
// until the main thread has stopped in order and ended the process.
#include "platform/stop_requests.h"

#include "platform/win32/console_code_page.h"
#include "platform/windows_headers.h"

#include <atomic>

namespace platform {
namespace {

// The control event asked for, plus 1; 0 while none came.
std::atomic<DWORD> requested{0};
HANDLE stopAsked = nullptr;
HANDLE inputArrived = nullptr;

BOOL WINAPI onControlEvent(DWORD event) {
    DWORD none = 0;
    requested.compare_exchange_strong(none, event + 1);
    ::SetEvent(stopAsked);
    // The close of the window, logoff and shutdown end the process as soon as this returns, and
    // a return would also let the default handler end it: the main thread ends it instead.
    ::Sleep(INFINITE);
    return TRUE;
}

DWORD WINAPI readInput(LPVOID) {
    // The whole line typed, so that none of it is left for the command interpreter after the end.
    char line[4096];
    DWORD read = 0;
    ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &read, nullptr);
    ::SetEvent(inputArrived);
    return 0;
}

} // namespace

void catchStopRequests() {
    stopAsked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    inputArrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopAsked != nullptr) {
        ::SetConsoleCtrlHandler(onControlEvent, TRUE);
    }
}

int awaitStopRequest() {
    const HANDLE reader = ::CreateThread(nullptr, 0, readInput, nullptr, 0, nullptr);
    if (reader == nullptr || stopAsked == nullptr || inputArrived == nullptr) {
        readInput(nullptr);
        return 0;
    }
    ::CloseHandle(reader);
    const HANDLE either[2] = {stopAsked, inputArrived};
    ::WaitForMultipleObjects(2, either, FALSE, INFINITE);
    return static_cast<int>(requested.load());
}

void endAsRequested(int) {
    // The status the default handler ends a console process with, whichever event it was. Ended
    // at once: what had to be written is, and the threads still blocked (the control handler,
    // the reader of standard input) are not waited for.
    restoreConsoleOutput();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

} // namespace platform
