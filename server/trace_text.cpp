#include "server/trace_text.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

namespace {

bool isEscapedAscii(unsigned char byte) {
    return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f || byte == '\\';
}

// Whether a block holds no byte that could be written escaped, tested without a branch per byte
// so that the compiler tests many bytes at once. Every character written escaped holds a control,
// a backslash or a byte of 80 to 9F: other text, in UTF-8 or not, passes whole.
bool isPlain(const unsigned char* bytes, std::size_t count) {
    unsigned char found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        found |=
            static_cast<unsigned char>(((byte < 0x20) & (byte != '\n') & (byte != '\t')) |
                                       (byte == 0x7f) | (byte == '\\') | ((byte & 0xe0) == 0x80));
    }
    return found == 0;
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that begins at `at`, or 0 where none does: an
// overlong form, a surrogate, a code point past U+10FFFF and a sequence cut short are none.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t at, std::size_t size) {
    const unsigned char lead = bytes[at];
    if (lead < 0xc2 || lead > 0xf4) {
        return 0;
    }
    const std::size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (size - at < length) {
        return 0;
    }
    // The second byte's range is narrower after the leads that could begin an overlong form, a
    // surrogate or a code point too large.
    const unsigned char lowest = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char highest = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (bytes[at + 1] < lowest || bytes[at + 1] > highest) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(bytes[at + i])) {
            return 0;
        }
    }
    return length;
}

struct Character {
    std::size_t length;
    bool escaped;
};

// The character at `at`: one byte, or a well-formed UTF-8 sequence, and whether it is written
// escaped. A byte of 80 to 9F outside such a sequence is a C1 control to a terminal that reads
// 8-bit bytes, and C2 80 to C2 9F is one to a terminal that reads UTF-8; every other byte is
// kept, in a sequence or not.
Character characterAt(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char byte = bytes[at];
    if (byte < 0x80) {
        return {1, isEscapedAscii(byte)};
    }
    const std::size_t length = sequenceLength(bytes, at, text.size());
    if (length == 0) {
        return {1, byte <= 0x9f};
    }
    return {length, byte == 0xc2 && bytes[at + 1] <= 0x9f};
}

// Where the character that holds the byte at `at` may begin, no further back than `from`: a
// sequence of UTF-8 is at most four bytes long, and only its first byte is no continuation byte.
std::size_t characterStart(const unsigned char* bytes, std::size_t from, std::size_t at) {
    const std::size_t earliest = at - std::min<std::size_t>(at - from, 3);
    for (std::size_t before = at; before > earliest; --before) {
        if (!isContinuation(bytes[before - 1])) {
            return before - 1;
        }
    }
    return at;
}

// The position of the first character to escape from `from` on (where a character begins), or
// the size of the text. Most text holds none: it is tested a block at a time, and a block that
// may hold one is read again character by character, from the start of the character that the
// block's first byte belongs to.
std::size_t findEscape(std::string_view text, std::size_t from) {
    constexpr std::size_t block = 64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = from;
    for (;;) {
        while (text.size() - at >= block && isPlain(bytes + at, block)) {
            at += block;
        }
        if (at == text.size()) {
            return at;
        }
        at = characterStart(bytes, from, at);
        // A sequence may end past the block: the next test begins where it ends.
        const std::size_t blockEnd = at + std::min(block, text.size() - at);
        while (at < blockEnd) {
            const Character character = characterAt(text, at);
            if (character.escaped) {
                return at;
            }
            at += character.length;
        }
    }
}

void writeHexEscape(std::ostream& stream, unsigned char byte) {
    constexpr char hexDigits[] = "0123456789abcdef";
    const char escaped[] = {'\\', 'x', hexDigits[byte >> 4], hexDigits[byte & 0xf]};
    stream.write(escaped, sizeof escaped);
}

} // namespace

bool writeVisibly(std::ostream& stream, std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = findEscape(text, start);
        stream.write(text.data() + start, static_cast<std::streamsize>(found - start));
        if (found == text.size()) {
            return start > 0;
        }
        const std::size_t length = characterAt(text, found).length;
        if (text[found] == '\\') {
            stream.write("\\\\", 2);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                writeHexEscape(stream, static_cast<unsigned char>(text[found + i]));
            }
        }
        start = found + length;
    }
}

std::string visibleOnOneLine(std::string_view text) {
    std::ostringstream out;
    writeVisibly(out, text);
    std::string visible = out.str();
    constexpr std::string_view lineFeed = "\\x0a";
    for (std::size_t at = visible.find('\n'); at != std::string::npos;
         at = visible.find('\n', at + lineFeed.size())) {
        visible.replace(at, 1, lineFeed);
    }
    return visible;
}
