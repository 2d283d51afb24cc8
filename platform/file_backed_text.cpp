/*
 * Keeps a stack of live objects for each thread, linked through outer, and looks pieces up in the
 * innermost one only. Objects must end in the reverse order of their making, on the thread that
 * made them.
 */
#include "platform/file_backed_text.h"

#include <algorithm>
#include <functional>

namespace platform {
namespace {

thread_local FileBackedText* current = nullptr;

} // namespace

FileBackedText::FileBackedText(const RegularFile& backing, const char* bytes, std::size_t count)
    : file(backing), text(bytes), size(count), outer(current) {
    current = this;
}

FileBackedText::~FileBackedText() {
    current = outer;
}

FileBackedText::Part FileBackedText::within(const char* piece, std::size_t pieceSize) {
    const FileBackedText* const known = current;
    if (known == nullptr || pieceSize == 0) {
        return {};
    }
    // Compared as addresses of unrelated objects, which std::less orders.
    const std::less<const char*> before;
    // The overlap of two ranges: with text 1000 to 1050 and a piece 990 to 1020, it is 1000 to
    // 1020, giving at 10, offset 0, size 20.
    const char* const begin = std::max(piece, known->text, before);
    const char* const end = std::min(piece + pieceSize, known->text + known->size, before);
    if (!before(begin, end)) {
        return {};
    }
    return {&known->file, static_cast<std::size_t>(begin - piece),
            static_cast<std::uint64_t>(begin - known->text), static_cast<std::size_t>(end - begin)};
}

} // namespace platform
