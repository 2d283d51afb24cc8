#include "platform/console.h"

#include "platform/win32/console_code_page.h"
#include "platform/windows_headers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

namespace platform {
namespace {

// Older consoles refuse a single write much above this size.
constexpr std::size_t largestWrite = 32 * 1024;

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), 0x7fffffff));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

} // namespace

void prepareStandardStreams() {
    // Sockets are not C runtime descriptors here: none can take the place of a missing standard
    // handle, and a write to a missing one fails like any other failed write. Nothing signals
    // the process when its console reader goes away.
    useUtf8ConsoleOutput();
}

// A console window's writes wait while text is selected in it, and keep their own largest write.
OutputSink standardOutputSink() {
    switch (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE))) {
    case FILE_TYPE_DISK:
        return OutputSink::neverWaits;
    case FILE_TYPE_PIPE:
        return OutputSink::pipe;
    default:
        return OutputSink::mayWait;
    }
}

std::uint64_t standardOutputRoom() {
    // Windows sets no limit on the size of the files a process writes.
    return std::numeric_limits<std::uint64_t>::max();
}

bool standardStreamsMeet() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // A process has one console at most.
    if (::GetConsoleMode(output, &mode) != 0) {
        return ::GetConsoleMode(error, &mode) != 0;
    }
    BY_HANDLE_FILE_INFORMATION outputFile{};
    BY_HANDLE_FILE_INFORMATION errorFile{};
    if (::GetFileType(output) == FILE_TYPE_DISK) {
        return ::GetFileInformationByHandle(output, &outputFile) != 0 &&
               ::GetFileInformationByHandle(error, &errorFile) != 0 &&
               outputFile.dwVolumeSerialNumber == errorFile.dwVolumeSerialNumber &&
               outputFile.nFileIndexHigh == errorFile.nFileIndexHigh &&
               outputFile.nFileIndexLow == errorFile.nFileIndexLow;
    }
    // Two handles of one pipe are told apart from two pipes only by a call that older systems
    // lack; without it they are taken to be two.
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    const HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
    const auto compare = kernel == nullptr ? nullptr
                                           : reinterpret_cast<Compare>(reinterpret_cast<void*>(
                                                 ::GetProcAddress(kernel, "CompareObjectHandles")));
    return compare != nullptr && compare(output, error) != 0;
}

std::size_t writeStandardOutput(const char* data, std::size_t size) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, largestWrite));
    if (::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), data, piece, &written, nullptr) == 0) {
        return 0;
    }
    return written;
}

void writeStandardError(std::string_view text) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(error, &mode) != 0) {
        // Bytes written to a console are read in its code page; its wide-character output shows
        // every name whatever that page is.
        const std::wstring wide = wideFromUtf8(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            const auto piece = static_cast<DWORD>(std::min(wide.size() - done, largestWrite / 2));
            DWORD written = 0;
            if (::WriteConsoleW(error, wide.data() + done, piece, &written, nullptr) == 0 ||
                written == 0) {
                return;
            }
            done += written;
        }
        return;
    }
    // A file or a pipe keeps the UTF-8 bytes, for whatever reads them.
    while (!text.empty()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min(text.size(), largestWrite));
        if (::WriteFile(error, text.data(), piece, &written, nullptr) == 0 || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

bool consoleWindowIsOwn() {
    // A shell that started the program shares its console and is listed with it.
    DWORD processes[2] = {};
    return ::GetConsoleProcessList(processes, 2) == 1;
}

std::chrono::steady_clock::time_point consoleClock() {
    return std::chrono::steady_clock::now();
}

void endProcessNow(int status) {
    restoreConsoleOutput();
    std::_Exit(status);
}

} // namespace platform
