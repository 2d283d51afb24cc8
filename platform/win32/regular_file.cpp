#include "platform/regular_file.h"

#include "platform/windows_headers.h"

#include <algorithm>

namespace platform {
namespace {

// ReadFile counts in 32 bits.
constexpr std::size_t largestRead = std::size_t{1} << 30;

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// Widened before the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 5
// give 4294967301.
std::uint64_t sizeOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

bool isFolder(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder is refused with "access denied" as a locked file is: the two are told apart here.
OpenFailure failureOf(DWORD error, const char* path) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return OpenFailure::noSuchFile;
    case ERROR_ACCESS_DENIED:
        return isFolder(path) ? OpenFailure::folder : OpenFailure::accessDenied;
    default:
        return OpenFailure::otherFailure;
    }
}

} // namespace

RegularFile::RegularFile(const char* path) {
    // A folder does not open without backup semantics; others may go on writing or renaming.
    const HANDLE file =
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        whyNotOpen = failureOf(::GetLastError(), path);
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        whyNotOpen = OpenFailure::notRegularFile;
    } else if (::GetFileInformationByHandle(file, &information) == 0) {
        whyNotOpen = OpenFailure::otherFailure;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        whyNotOpen = OpenFailure::folder;
    }
    if (whyNotOpen != OpenFailure::none) {
        ::CloseHandle(file);
        return;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    size = sizeOf(information);
}

RegularFile::~RegularFile() {
    if (isOpen()) {
        ::CloseHandle(handleOf(handle));
    }
}

// Asks in pieces of at most 1 GiB, so 2.5 GiB takes three calls. The end of the file and a failure
// both just give fewer bytes than `count`.
std::size_t RegularFile::read(char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (isOpen() && done < count) {
        const auto asked = static_cast<DWORD>(std::min(count - done, largestRead));
        DWORD got = 0;
        if (::ReadFile(handleOf(handle), buffer + done, asked, &got, nullptr) == 0 || got == 0) {
            break;
        }
        done += got;
        if (got < asked) {
            break;
        }
    }
    return done;
}

} // namespace platform
