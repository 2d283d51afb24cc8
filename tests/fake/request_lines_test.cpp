/*
 * Checks two RequestHandler helpers that work on single request lines and need neither a handler
 * object nor a connection. One cuts the target out of a request line; the other decides by length
 * and content whether a line belongs to the body.
 */
#include "server/request_handler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TargetCase {
    const char* line;
    const char* target;
};

// GoogleTest finds this overload through the namespace of the row type. The rows have no names, so
// the quoted line, with its line feed escaped, shows which one failed.
void PrintTo(const TargetCase& row, std::ostream* out) {
    *out << ::testing::PrintToString(std::string(row.line));
}

class ExtractTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ExtractTarget, TakesTheNameAfterGetSlashUpToTheFirstSpace) {
    EXPECT_EQ(RequestHandler::extractTarget(GetParam().line), GetParam().target);
}

// The text "GET /" has to match exactly: lower case, a second space or another method gives an
// empty target, the same result as a request for "/".
INSTANTIATE_TEST_SUITE_P(
    Lines, ExtractTarget,
    ::testing::Values(TargetCase{"GET /index.htm HTTP/1.1\n", "index.htm"},
                      TargetCase{"GET / HTTP/1.1\n", ""},
                      // Without a space the added line feed stays part of the target.
                      TargetCase{"GET /page\n", "page\n"}, TargetCase{"GET /\n", "\n"},
                      TargetCase{"GET /a%20b?v=2#top HTTP/1.1\n", "a%20b?v=2#top"},
                      TargetCase{"POST /x HTTP/1.1\n", ""}, TargetCase{"get /x HTTP/1.1\n", ""},
                      TargetCase{"GET  /x HTTP/1.1\n", ""},
                      // Found anywhere in the line, and only its first occurrence counts.
                      TargetCase{"XGET /a b\n", "a"}, TargetCase{"GET /one GET /two\n", "one"},
                      TargetCase{"", ""}));

struct BodyLineCase {
    const char* line;
    bool isBody;
};

void PrintTo(const BodyLineCase& row, std::ostream* out) {
    *out << ::testing::PrintToString(std::string(row.line));
}

class IsBodyLine : public ::testing::TestWithParam<BodyLineCase> {};

TEST_P(IsBodyLine, KeepsLinesOfTwoOrMoreCharactersWithoutColonOrHttp) {
    EXPECT_EQ(RequestHandler::isBodyLine(GetParam().line), GetParam().isBody)
        << "line: " << GetParam().line;
}

// The line feed is not counted: "ab\n" passes with two characters, "a\n" fails with one. Blanks do
// count, and HTTP is matched in upper case alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, IsBodyLine,
    ::testing::Values(BodyLineCase{"hello\n", true}, BodyLineCase{"ab\n", true},
                      BodyLineCase{"a\n", false}, BodyLineCase{"\n", false},
                      BodyLineCase{"  \n", true}, BodyLineCase{"Host: x\n", false},
                      BodyLineCase{"a:b\n", false}, BodyLineCase{"GET / HTTP/1.1\n", false},
                      BodyLineCase{"xHTTPx\n", false}, BodyLineCase{"http is fine\n", true}));

} // namespace
