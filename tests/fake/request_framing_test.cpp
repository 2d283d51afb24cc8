/*
 * Pins down how many more bytes bytesStillExpected asks for once part of a request has arrived.
 * Before the blank line that ends the head, a positive number is enough; after it, the answer is
 * the declared Content-Length less the body bytes present, and 0 when there are none to wait for.
 */
#include "server/request_framing.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cases::caseName;
using cases::PrintTo;

// Stands for "more is to come, how much is not yet known".
constexpr long someMore = -1;

struct ArrivalCase {
    const char* name;
    std::string arrived;
    // Signed, so that someMore fits beside the exact counts, which start at 0.
    long expected;
};

class BytesStillExpected : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(BytesStillExpected, CountsWhatTheHeadSaysIsComing) {
    const std::size_t still = bytesStillExpected(GetParam().arrived);
    // With the head unfinished the exact number is left open, but 0 would say that the request is
    // complete.
    if (GetParam().expected == someMore) {
        EXPECT_GT(still, 0u);
    } else {
        EXPECT_EQ(still, static_cast<std::size_t>(GetParam().expected));
    }
}

// Ends with the blank line, so what a row appends is body: "he" is two of the five declared bytes,
// which leaves 3.
const std::string postHead = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, BytesStillExpected,
    ::testing::Values(
        ArrivalCase{"Nothing", "", someMore},
        ArrivalCase{"RequestLineOnly", "GET / HTTP/1.1\r\n", someMore},
        ArrivalCase{"HeadWithoutBlankLine", "GET / HTTP/1.1\r\nHost: h\r\n", someMore},
        ArrivalCase{"HalfTheBlankLine", "GET / HTTP/1.1\r\nHost: h\r\n\r", someMore},
        ArrivalCase{"CompleteHead", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0},
        ArrivalCase{"LineFeedOnlyHead", "GET / HTTP/1.1\nHost: h\n\n", 0},
        ArrivalCase{"BodyPending", postHead + "he", 3}, ArrivalCase{"BodyNotStarted", postHead, 5},
        ArrivalCase{"BodyComplete", postHead + "hello", 0},
        ArrivalCase{"MoreThanDeclared", postHead + "hello, and more", 0},
        ArrivalCase{"LowerCaseName", "POST / HTTP/1.1\r\ncontent-length: 4\r\n\r\nab", 2},
        ArrivalCase{"MixedCaseNameAndSpaces", "POST / HTTP/1.1\r\nCONTENT-Length :  4\r\n\r\n", 4},
        ArrivalCase{"LineFeedOnlyHeadWithBody", "POST / HTTP/1.1\nContent-Length: 4\n\nab", 2},
        ArrivalCase{"ZeroLength", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0},
        ArrivalCase{"UnreadableLength", "POST / HTTP/1.1\r\nContent-Length: many\r\n\r\n", 0},
        ArrivalCase{"OtherHeaderEndingInTheName", "POST / HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n",
                    0},
        // A length in the body is no header.
        ArrivalCase{"LengthAfterTheHead", "GET / HTTP/1.1\r\n\r\nContent-Length: 9\r\n", 0}),
    caseName);

// Twenty-three nines do not fit in 64 bits, so this also covers a conversion that overflows: it
// has to end at the cap, not at 0 or a wrapped value.
TEST(BytesStillExpectedLimit, NeverWaitsForMoreThanTheRequestCap) {
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n";
    EXPECT_EQ(bytesStillExpected(head), maxRequestBytes);
}

} // namespace
