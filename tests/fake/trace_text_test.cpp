#include "server/trace_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string visibly(const std::string& text) {
    std::ostringstream out;
    writeVisibly(out, text);
    return out.str();
}

struct VisibleCase {
    const char* name;
    std::string text;
    std::string written;
};

void PrintTo(const VisibleCase& row, std::ostream* out) {
    *out << row.name;
}

class WriteVisibly : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(WriteVisibly, EscapesWhatATerminalWouldObeyAndNothingElse) {
    std::ostringstream out;
    const bool escapedAny = writeVisibly(out, GetParam().text);
    EXPECT_EQ(out.str(), GetParam().written);
    EXPECT_EQ(escapedAny, GetParam().text != GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WriteVisibly,
    ::testing::Values(
        VisibleCase{"LineFeedTabAndPrintableKept", "GET /a b\tc\n  x: y\n",
                    "GET /a b\tc\n  x: y\n"},
        VisibleCase{"EightBitBytesKept", "caf\xc3\xa9 \x80\x9b\xff", "caf\xc3\xa9 \x80\x9b\xff"},
        VisibleCase{"ClipboardSet", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\x07"},
        VisibleCase{"TitleSet", "\x1b]0;owned\x1b\\", "\\x1b]0;owned\\x1b\\"},
        VisibleCase{"ScreenClearedAndBannerForged",
                    "x\r\x1b[2J\x1b[H  Starting Web Server at Port : 8085",
                    "x\\x0d\\x1b[2J\\x1b[H  Starting Web Server at Port : 8085"},
        VisibleCase{"NulBackspaceAndDelete", std::string("a\0b\bc\x7f", 6), "a\\x00b\\x08c\\x7f"},
        VisibleCase{"EveryControlOnce",
                    std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0d\x0e\x0f", 14) +
                        "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f",
                    "\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x0b\\x0c\\x0d\\x0e\\x0f"
                    "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c\\x1d\\x1e"
                    "\\x1f\\x7f"},
        VisibleCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<VisibleCase>& row) { return std::string(row.param.name); });

// The text is searched in blocks: a control byte is found wherever it falls against them.
TEST(WriteVisiblyInLongText, FindsAControlByteAtEveryPosition) {
    const std::string plain = [] {
        std::string text;
        for (int i = 0; i < 100; ++i) {
            text += static_cast<char>(i % 10 == 9 ? '\n' : 'a' + i % 26);
        }
        return text;
    }();
    for (std::size_t at = 0; at < plain.size(); ++at) {
        std::string text = plain;
        text[at] = '\x1b';
        const std::string expected = plain.substr(0, at) + "\\x1b" + plain.substr(at + 1);
        ASSERT_EQ(visibly(text), expected) << "control byte at " << at;
    }
    EXPECT_EQ(visibly(plain), plain);
}

TEST(WriteVisiblyInLongText, ControlBytesOneAfterAnotherAndAtBothEnds) {
    const std::string middle(70, 'm');
    EXPECT_EQ(visibly("\x1b" + middle + "\x1b\x1b" + middle + "\x07"),
              "\\x1b" + middle + "\\x1b\\x1b" + middle + "\\x07");
}

} // namespace
