// A file of the content folder, opened for reading.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Why a file did not open, for telling the user.
enum class OpenFailure { none, noSuchFile, folder, notRegularFile, accessDenied, otherFailure };

// Only a regular file opens, and nothing can hold the opening: a folder, a FIFO, a device or a
// socket is refused at once, as a missing file is. Closed when destroyed.
class RegularFile {
public:
    explicit RegularFile(const char* path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return handle != closedHandle; }
    // Why it is not open; none when it is.
    OpenFailure failure() const { return whyNotOpen; }
    // The size in bytes the file had when it was opened.
    std::uint64_t sizeWhenOpened() const { return size; }
    // Reads up to `count` bytes into `buffer` and gives how many came: fewer only at the end of
    // the file or after a failed read.
    std::size_t read(char* buffer, std::size_t count);

private:
    static constexpr std::intptr_t closedHandle = -1;

    std::intptr_t handle = closedHandle;
    std::uint64_t size = 0;
    OpenFailure whyNotOpen = OpenFailure::none;
};

} // namespace platform
