#include "server/trace_text.h"

#include <cstddef>

namespace {

bool isControl(unsigned char byte) {
    return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f;
}

// What a byte may begin, as bits, computed without a branch so that a block of bytes can be
// tested at once: a control or a backslash, to escape; or C2, the first byte of the UTF-8 form of
// a C1 control (U+0080 to U+009F), to escape when the byte after it is 80 to 9F.
constexpr unsigned char escapeBit = 1;
constexpr unsigned char c1LeadBit = 2;

unsigned char classOf(unsigned char byte) {
    const bool toEscape =
        ((byte < 0x20) & (byte != '\n') & (byte != '\t')) | (byte == 0x7f) | (byte == '\\');
    return static_cast<unsigned char>((toEscape * escapeBit) | ((byte == 0xc2) * c1LeadBit));
}

unsigned char isC1Control(unsigned char byte, unsigned char next) {
    return static_cast<unsigned char>((byte == 0xc2) & ((next & 0xe0) == 0x80));
}

// How many bytes from `at` on are written escaped: 2 for a C1 control, 1 for a control or a
// backslash, 0 for a byte written as it is.
std::size_t escapedLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (isControl(byte) || byte == '\\') {
        return 1;
    }
    const bool followed = at + 1 < text.size();
    return followed && isC1Control(byte, static_cast<unsigned char>(text[at + 1])) != 0 ? 2 : 0;
}

// The position of the first byte to escape from `from` on, or the size of the text. Most text
// holds none: it is tested a block at a time, without a branch per byte. Only a block with a C2
// in it (a Latin-1 sign such as a degree or a no-break space) is tested again, pairwise.
std::size_t findEscape(std::string_view text, std::size_t from) {
    constexpr std::size_t block = 64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = from;
    // A C1 lead is tested with the byte after it: a block is tested so while a byte follows it.
    for (; at + block < text.size(); at += block) {
        unsigned char found = 0;
        for (std::size_t i = 0; i < block; ++i) {
            found |= classOf(bytes[at + i]);
        }
        if (found == c1LeadBit) {
            found = 0;
            for (std::size_t i = 0; i < block; ++i) {
                found |= isC1Control(bytes[at + i], bytes[at + i + 1]);
            }
        }
        if (found != 0) {
            break;
        }
    }
    for (; at < text.size(); ++at) {
        if (escapedLength(text, at) != 0) {
            return at;
        }
    }
    return text.size();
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
        const std::size_t length = escapedLength(text, found);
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
