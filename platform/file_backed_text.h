// Text about to be written to the trace that holds a file's bytes as they are, so that the trace
// can take them from the file inside the system instead of from the text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class RegularFile;

// While it lives, the `size` bytes at `text` written on this thread are known to equal `file`'s
// bytes from its start. The file and the text must outlive it.
class FileBackedText {
public:
    FileBackedText(const RegularFile& file, const char* text, std::size_t size);
    ~FileBackedText();
    FileBackedText(const FileBackedText&) = delete;
    FileBackedText& operator=(const FileBackedText&) = delete;

    // The part of a piece of text that is a file's bytes: `size` bytes from `at` in the piece,
    // the file's from `offset`. No file and size 0 where none is.
    struct Part {
        const RegularFile* file = nullptr;
        std::size_t at = 0;
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    // What of the `size` bytes at `piece`, written on this thread, is known to be a file's bytes.
    static Part within(const char* piece, std::size_t size);

private:
    const RegularFile& file;
    const char* text;
    std::size_t size;
    FileBackedText* outer;
};

} // namespace platform
