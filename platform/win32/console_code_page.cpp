#include "platform/win32/console_code_page.h"

#include "platform/windows_headers.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

// The page the console had, while it is changed; 0 otherwise.
std::atomic<UINT> foundPage{0};

void restoreAtExit() {
    restoreConsoleOutput();
}

// Until the program catches the control events itself, the default handler, called after this
// one, ends the process at once.
BOOL WINAPI restoreOnControlEvent(DWORD) {
    restoreConsoleOutput();
    return FALSE;
}

} // namespace

void useUtf8ConsoleOutput() {
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
        return;
    }
    const UINT found = ::GetConsoleOutputCP();
    if (found == 0 || found == CP_UTF8 || ::SetConsoleOutputCP(CP_UTF8) == 0) {
        return;
    }
    foundPage.store(found);
    std::atexit(restoreAtExit);
    ::SetConsoleCtrlHandler(restoreOnControlEvent, TRUE);
}

void restoreConsoleOutput() {
    const UINT found = foundPage.exchange(0);
    if (found != 0) {
        ::SetConsoleOutputCP(found);
    }
}

} // namespace platform
