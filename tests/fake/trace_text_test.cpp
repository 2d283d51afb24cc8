#include "server/trace_text.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using cases::caseName;
using cases::PrintTo;

// Drops the returned flag, for the tests that compare nothing but the text.
std::string visibly(const std::string& text) {
    std::ostringstream out;
    writeVisibly(out, text);
    return out.str();
}

// What a reader of the trace takes a written text to stand for: \\ is a backslash and \xNN the
// byte NN, everything else itself.
std::string readBack(const std::string& written) {
    // A backslash that is not doubled has to begin \xNN. For "\x1b" the two digits at i + 2 give
    // 27, and i += 3 with the loop's own step passes all four characters. Where no hex digits
    // follow, std::stoi throws and the test fails.
    std::string text;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\') {
            text += written[i];
        } else if (i + 1 < written.size() && written[i + 1] == '\\') {
            text += '\\';
            i += 1;
        } else {
            text += static_cast<char>(std::stoi(written.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    return text;
}

// Both texts are std::string because some hold a NUL, which needs an explicit length.
struct VisibleCase {
    const char* name;
    std::string text;
    std::string written;
};

class WriteVisibly : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(WriteVisibly, EscapesWhatATerminalWouldObeyAndNothingElse) {
    std::ostringstream out;
    const bool escapedAny = writeVisibly(out, GetParam().text);
    EXPECT_EQ(out.str(), GetParam().written);
    // The flag has to be true exactly when the output differs from the input, a doubled backslash
    // included.
    EXPECT_EQ(escapedAny, GetParam().text != GetParam().written);
    // Reading back to the same text means that no two different texts can be written alike.
    EXPECT_EQ(readBack(out.str()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WriteVisibly,
    ::testing::Values(
        VisibleCase{"LineFeedTabAndPrintableKept", "GET /a b\tc\n  x: y\n",
                    "GET /a b\tc\n  x: y\n"},
        VisibleCase{"EightBitBytesKept", "caf\xc3\xa9 caf\xe9 \xa0\xbf\xff",
                    "caf\xc3\xa9 caf\xe9 \xa0\xbf\xff"},
        VisibleCase{"ClipboardSet", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\x07"},
        VisibleCase{"TitleSet", "\x1b]0;owned\x1b\\", "\\x1b]0;owned\\x1b\\\\"},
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
        // The same controls in their UTF-8 form, which a terminal in UTF-8 mode obeys too.
        VisibleCase{"TitleSetByC1Controls",
                    "\xc2\x9d"
                    "0;owned\xc2\x9c",
                    "\\xc2\\x9d0;owned\\xc2\\x9c"},
        VisibleCase{"ScreenClearedAndHiddenByC1Controls",
                    "\xc2\x9b"
                    "2J\xc2\x9b"
                    "8mhidden",
                    "\\xc2\\x9b2J\\xc2\\x9b8mhidden"},
        VisibleCase{"FirstAndLastC1Control", "a\xc2\x80z\xc2\x9f", "a\\xc2\\x80z\\xc2\\x9f"},
        // The controls as single bytes, which a terminal that reads 8-bit bytes obeys.
        VisibleCase{"ScreenClearedAndTitleSetByLoneC1Bytes",
                    "\x9b"
                    "2J\x9d"
                    "0;owned\x9c.",
                    "\\x9b2J\\x9d0;owned\\x9c."},
        VisibleCase{"EveryLoneC1ByteOnce",
                    "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
                    "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f",
                    "\\x80\\x81\\x82\\x83\\x84\\x85\\x86\\x87\\x88\\x89\\x8a\\x8b\\x8c"
                    "\\x8d\\x8e\\x8f\\x90\\x91\\x92\\x93\\x94\\x95\\x96\\x97\\x98\\x99"
                    "\\x9a\\x9b\\x9c\\x9d\\x9e\\x9f"},
        // Continuation bytes of 80 to 9F inside well-formed sequences of three and four bytes,
        // the first and last of each length among them.
        VisibleCase{"LongerCharactersKept",
                    "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xef\xbf\xbf \xf0\x9f\x98\x80 "
                    "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
                    "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xef\xbf\xbf \xf0\x9f\x98\x80 "
                    "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        // A decoder that accepted these would read a C1 control in them.
        VisibleCase{"OverlongFormsOfAC1Control", "\xc1\x9b \xe0\x82\x9b \xf0\x80\x82\x9b",
                    "\xc1\\x9b \xe0\\x82\\x9b \xf0\\x80\\x82\\x9b"},
        VisibleCase{"OverlongNul", std::string("\xc0\x80", 2), "\xc0\\x80"},
        VisibleCase{"Surrogates", "\xed\xa0\x80 \xed\xbf\x9f", "\xed\xa0\\x80 \xed\xbf\\x9f"},
        VisibleCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80 \xf5\x80",
                    "\xf4\\x90\\x80\\x80 \xf5\\x80"},
        VisibleCase{"SequencesCutShort", "\xe2\x82 \xf0\x9f\x98.\xf0\x9f\x98",
                    "\xe2\\x82 \xf0\\x9f\\x98.\xf0\\x9f\\x98"},
        VisibleCase{"ContinuationBytesAfterACharacter", "\xc3\xa9\x9b \xe2\x82\xac\x80\xbf",
                    "\xc3\xa9\\x9b \xe2\x82\xac\\x80\xbf"},
        VisibleCase{"OtherTwoByteCharactersKept", "\xc2\xa0\xc2\xa9 12\xc2\xb0 \xc2\xbf\xc3\x80",
                    "\xc2\xa0\xc2\xa9 12\xc2\xb0 \xc2\xbf\xc3\x80"},
        VisibleCase{"LeadByteAloneKept", "a\xc2", "a\xc2"},
        VisibleCase{"LeadByteBeforeAC1Control", "\xc2\xc2\x9b", "\xc2\\xc2\\x9b"},
        VisibleCase{"Backslashes", "C:\\temp\\new\\", "C:\\\\temp\\\\new\\\\"},
        // Typed by a client, it must not look like the byte it names.
        VisibleCase{"EscapeTypedAsText", "\\x01 \\\\", "\\\\x01 \\\\\\\\"},
        VisibleCase{"Empty", "", ""}),
    caseName);

// The text is searched in blocks: a control byte is found wherever it falls against them.
TEST(WriteVisiblyInLongText, FindsAControlByteAtEveryPosition) {
    // A hundred characters with a line feed as every tenth, so that the search also passes control
    // bytes that are to be kept.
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
    // With nothing to escape, the text has to come out unchanged.
    EXPECT_EQ(visibly(plain), plain);
}

// A C1 control or a character may straddle two blocks, and a block may hold characters that are
// no control.
TEST(WriteVisiblyInLongText, FindsC1ControlsAndBackslashesAtEveryPosition) {
    const std::string plain(150, 'p');
    for (std::size_t at = 0; at + 1 < plain.size(); ++at) {
        const std::string before = plain.substr(0, at);
        const std::string after = plain.substr(at + 2);
        ASSERT_EQ(visibly(before + "\xc2\x9b" + after), before + "\\xc2\\x9b" + after) << at;
        ASSERT_EQ(visibly(before + "\xc2\xb0" + after), before + "\xc2\xb0" + after) << at;
        ASSERT_EQ(visibly(before + "\\\\" + after), before + "\\\\\\\\" + after) << at;
        ASSERT_EQ(visibly(before + "\x9b\x9d" + after), before + "\\x9b\\x9d" + after) << at;
        ASSERT_EQ(visibly(before + "\xe2\x82" + after), before + "\xe2\\x82" + after) << at;
        if (at + 2 < plain.size()) {
            const std::string rest = plain.substr(at + 3);
            ASSERT_EQ(visibly(before + "\xe2\x82\xac" + rest), before + "\xe2\x82\xac" + rest)
                << at;
        }
    }
    // Latin-1 signs in every block, and a C1 control far behind them.
    std::string signs;
    for (int i = 0; i < 50; ++i) {
        signs += "12\xc2\xb0, \xc2\xa9 and no-break\xc2\xa0spaces\n";
    }
    EXPECT_EQ(visibly(signs + "\xc2\x9b" + "2J"), signs + "\\xc2\\x9b2J");
    EXPECT_EQ(visibly(signs + "\x9b" + "2J"), signs + "\\x9b2J");
    // Words whose every other byte is 80 to 9F, each in a character, then one such byte alone.
    std::string words;
    for (int i = 0; i < 50; ++i) {
        words += "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x82\xac\n";
    }
    EXPECT_EQ(visibly(words + "\x9b" + "2J"), words + "\\x9b2J");
}

TEST(WriteVisiblyInLongText, ControlBytesOneAfterAnotherAndAtBothEnds) {
    // Longer than a short text but not round, so the controls fall on the first byte, on two
    // neighbours in the middle and on the last byte. An escape must not make the search skip the
    // byte right after it.
    const std::string middle(70, 'm');
    EXPECT_EQ(visibly("\x1b" + middle + "\x1b\x1b" + middle + "\x07"),
              "\\x1b" + middle + "\\x1b\\x1b" + middle + "\\x07");
}

} // namespace
