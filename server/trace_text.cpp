#include "server/trace_text.h"

#include <cstddef>

namespace {

bool isControl(unsigned char byte) {
    return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f;
}

// The position of the first control byte from `from` on, or the size of the text. Most text
// holds none: it is tested a block at a time, without a branch per byte.
std::size_t findControl(std::string_view text, std::size_t from) {
    constexpr std::size_t block = 64;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = from;
    for (; at + block <= text.size(); at += block) {
        unsigned char found = 0;
        for (std::size_t i = 0; i < block; ++i) {
            const unsigned char byte = bytes[at + i];
            found |= static_cast<unsigned char>(((byte < 0x20) & (byte != '\n') & (byte != '\t')) |
                                                (byte == 0x7f));
        }
        if (found != 0) {
            break;
        }
    }
    for (; at < text.size(); ++at) {
        if (isControl(bytes[at])) {
            return at;
        }
    }
    return text.size();
}

} // namespace

bool writeVisibly(std::ostream& stream, std::string_view text) {
    constexpr char hexDigits[] = "0123456789abcdef";
    std::size_t start = 0;
    for (;;) {
        const std::size_t control = findControl(text, start);
        stream.write(text.data() + start, static_cast<std::streamsize>(control - start));
        if (control == text.size()) {
            return start > 0;
        }
        const auto byte = static_cast<unsigned char>(text[control]);
        const char escaped[] = {'\\', 'x', hexDigits[byte >> 4], hexDigits[byte & 0xf]};
        stream.write(escaped, sizeof escaped);
        start = control + 1;
    }
}
