// The console's output code page around a run of the program that shares the console, as a
// shell that started it would see it: a Windows program, run by the process tests.
//
//   console_code_page_probe RESULT SERVING WEBSERVER END
//
// Sets the console's output page to 850, starts WEBSERVER with its standard input a pipe and its
// standard output and error this console, waits until the file SERVING is there (the program's
// browser opener writes it once the program serves), reads the page, ends the program (END:
// "enter", a line feed on its input; "ctrl-c", a Ctrl-C to the console, which this program
// ignores; "none", nothing: it ends by itself) and reads the page again once it has ended. RESULT
// then holds one line: the page before, while serving (0 for "none"), after, and the program's exit
// status.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT pageBefore = 850;
constexpr DWORD patienceMs = 60000;

std::wstring wide(const char* text) {
    std::wstring result;
    for (const char* at = text; *at != '\0'; ++at) {
        result += static_cast<wchar_t>(static_cast<unsigned char>(*at));
    }
    return result;
}

// A Ctrl-C for the program is not for this one. (Ignoring it outright would pass the ignoring on
// to the program.)
BOOL WINAPI keepRunning(DWORD) {
    return TRUE;
}

bool awaitFile(const char* path, HANDLE child) {
    for (DWORD waited = 0; waited < patienceMs; waited += 20) {
        if (::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        if (::WaitForSingleObject(child, 20) == WAIT_OBJECT_0) {
            return false;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: console_code_page_probe RESULT SERVING WEBSERVER END\n");
        return 2;
    }
    const std::string end = argv[4];
    if (::SetConsoleOutputCP(pageBefore) == 0) {
        std::fprintf(stderr, "console_code_page_probe: no console to probe\n");
        return 2;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherited, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE ||
        ::CreatePipe(&inputRead, &inputWrite, &inherited, 0) == 0 ||
        ::SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0) == 0) {
        std::fprintf(stderr, "console_code_page_probe: no console handle or pipe\n");
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = console;
    startup.hStdError = console;
    std::wstring commandLine = L"\"" + wide(argv[3]) + L"\"";
    PROCESS_INFORMATION child{};
    ::SetConsoleCtrlHandler(keepRunning, TRUE);
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &child) == 0) {
        std::fprintf(stderr, "console_code_page_probe: cannot start %s\n", argv[3]);
        return 2;
    }
    ::CloseHandle(inputRead);
    UINT whileServing = 0;
    if (end != "none") {
        if (!awaitFile(argv[2], child.hProcess)) {
            std::fprintf(stderr, "console_code_page_probe: the program did not serve\n");
            ::TerminateProcess(child.hProcess, 1);
            return 2;
        }
        whileServing = ::GetConsoleOutputCP();
        if (end == "enter") {
            DWORD written = 0;
            ::WriteFile(inputWrite, "\n", 1, &written, nullptr);
        } else {
            ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        }
    }
    if (::WaitForSingleObject(child.hProcess, patienceMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "console_code_page_probe: the program did not end\n");
        ::TerminateProcess(child.hProcess, 1);
        return 2;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(child.hProcess, &status);
    const UINT after = ::GetConsoleOutputCP();
    FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        return 2;
    }
    std::fprintf(result, "%u %u %u %lu\n", pageBefore, whileServing, after,
                 static_cast<unsigned long>(status));
    std::fclose(result);
    return 0;
}
