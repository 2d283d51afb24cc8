/*
 * Puts single targets to isServableTarget and compares its yes or no with the table. One test body
 * serves three groups: paths that leave the folder or are not plain relative names, device names,
 * and near misses that have to stay allowed. A change to the check has to hold against both sides,
 * since a stricter rule shows up in the last group and a looser one in the first two.
 */
#include "server/target_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A std::string, so that a target can carry a NUL in its middle.
struct TargetCase {
    std::string target;
    bool servable;
};

// The rows have no name, so the target itself is printed, quoted and with unprintable bytes
// escaped. Without this overload GoogleTest would dump the bytes of the struct.
void PrintTo(const TargetCase& row, std::ostream* out) {
    *out << ::testing::PrintToString(row.target);
}

class IsServableTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(IsServableTarget, RefusesWhatLeavesTheFolderOrNamesADevice) {
    EXPECT_EQ(isServableTarget(GetParam().target), GetParam().servable)
        << "target: " << GetParam().target;
}

// The length 10 counts the NUL: five characters before it and four after; without it the string
// would end at "a.txt". "a/.." is refused although it climbs no higher than the folder itself. In
// "a/. ./b.txt" the middle part is nothing but dots and spaces.
INSTANTIATE_TEST_SUITE_P(
    Refused, IsServableTarget,
    ::testing::Values(TargetCase{"/etc/passwd", false}, TargetCase{"sub\\x.txt", false},
                      TargetCase{"c:x.txt", false}, TargetCase{"x.txt:stream", false},
                      // A NUL would cut the path short and open another file than the one named.
                      TargetCase{std::string("a.txt\0.htm", 10), false}, TargetCase{"..", false},
                      TargetCase{"../x.htm", false}, TargetCase{"a/../../b.txt", false},
                      TargetCase{"a/..", false},
                      // Trailing dots and spaces are dropped from names on Windows.
                      TargetCase{".. /x.htm", false}, TargetCase{".../x.htm", false},
                      TargetCase{"a/. ./b.txt", false}));

// Letter case does not matter, and a part is judged by what stands before its first dot, without
// trailing spaces: "prn.x.y" counts as "prn" and "CoN .txt" as "CoN". Any part of the path can be
// the device, a folder as in "con/a.txt" included.
INSTANTIATE_TEST_SUITE_P(
    Devices, IsServableTarget,
    ::testing::Values(TargetCase{"CON", false}, TargetCase{"con.txt", false},
                      TargetCase{"CoN .txt", false}, TargetCase{"prn.x.y", false},
                      TargetCase{"aux.log", false}, TargetCase{"nul.htm", false},
                      TargetCase{"COM1.txt", false}, TargetCase{"com9", false},
                      TargetCase{"LPT1.js", false}, TargetCase{"lpt9 .txt", false},
                      TargetCase{"conin$.txt", false}, TargetCase{"CONOUT$.log", false},
                      TargetCase{"sub/con.txt", false}, TargetCase{"con/a.txt", false},
                      // The superscripts one to three, in the ANSI code page and in UTF-8.
                      TargetCase{"COM\xB9", false}, TargetCase{"com\xB2.txt", false},
                      TargetCase{"COM\xB3 .log", false}, TargetCase{"LPT\xB9.js", false},
                      TargetCase{"lpt\xB2", false}, TargetCase{"a/LPT\xB3.htm", false},
                      TargetCase{"COM\xC2\xB9.txt", false}, TargetCase{"com\xC2\xB2", false},
                      TargetCase{"COM\xC2\xB3.htm", false}, TargetCase{"LPT\xC2\xB9.txt", false},
                      TargetCase{"lpt\xC2\xB2 .css", false},
                      TargetCase{"LPT\xC2\xB3/a.txt", false}));

// These mark where the rules stop. One digit from 1 to 9 makes a port, so COM0 and COM10 pass.
// Dots refuse a part when nothing else is in it, so "..a.txt" passes, and a single "." does too.
// "%2F" is taken as three plain characters, not as a slash. "COM\xC3\xB9" ends in a superscript's
// byte but is another letter in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Accepted, IsServableTarget,
    ::testing::Values(TargetCase{"portal.htm", true}, TargetCase{"css/app.js", true},
                      TargetCase{"a..b.txt", true}, TargetCase{"..a.txt", true},
                      TargetCase{"app.js?v=2", true}, TargetCase{".", true},
                      TargetCase{"x/./y.txt", true}, TargetCase{".hidden", true},
                      TargetCase{"a%2F..%2Fb.txt", true}, TargetCase{"COM0.txt", true},
                      TargetCase{"COM10.txt", true}, TargetCase{"console.txt", true},
                      TargetCase{"conx.txt", true}, TargetCase{"LPT.txt", true},
                      TargetCase{"a CON.txt", true},
                      // Other bytes after COM and LPT, some close to the superscripts.
                      TargetCase{"COM\xB4.txt", true}, TargetCase{"COM\xB9\xB9.txt", true},
                      TargetCase{"LPT\xC2.txt", true}, TargetCase{"COM\xC3\xB9.txt", true},
                      TargetCase{"LPT\xC2\xB4.txt", true}, TargetCase{"COM1\xB9.txt", true}));

} // namespace
