// Line cases that hold on any transport: bytes as they wait on the socket and the lines that
// reading while bytes are pending yields; texts given to sendLine and the bytes the peer gets.
#pragma once

#include "sockets/tcp_socket.h"
#include "tests/support/case_name.h"

#include <string>
#include <vector>

namespace cases {

// Every line that reading yields while bytes are pending, as a reader of requests reads them.
inline std::vector<std::string> linesWhilePending(TcpSocket& socket) {
    std::vector<std::string> lines;
    while (socket.pendingBytes() > 0) {
        lines.push_back(socket.receiveLine());
    }
    return lines;
}

using namespace std::string_literals;

struct PendingLines {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

inline const std::vector<PendingLines> pendingLines = {
    {"RequestHeaderAndEmptyLine",
     "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
     {"GET / HTTP/1.1", "Host: x", ""}},
    {"TwoLineFeedsAreOneTerminator", "a\n\nb", {"a", "b"}},
    {"CrCrIsOneTerminatorThenLfEndsAnEmptyLine", "a\r\r\n", {"a", ""}},
    {"LfCrIsOneTerminator", "a\n\rb\n", {"a", "b"}},
    {"LoneCrEndsALine", "a\rb", {"a", "b"}},
    {"ThreeLettersWithoutTerminator", "abc", {"abc"}},
    {"ZeroByteBelongsToTheLine", "a\0b\n"s, {"a\0b"s}},
    {"HighBytesAreKept", "\xC4\xFF\x80\r\n", {"\xC4\xFF\x80"}},
    {"EmptyLinesOnly", "\r\n\r\n", {"", ""}},
};

struct SentLine {
    const char* name;
    std::string text;
    std::string bytes;
};

inline const std::vector<SentLine> sentLines = {
    {"NoBreakGetsLineFeed", "abc", "abc\n"},
    {"EndingInCrLfUnchanged", "abc\r\n", "abc\r\n"},
    {"EndingInLoneCrUnchanged", "abc\r", "abc\r"},
    {"EndingInLfUnchanged", "abc\n", "abc\n"},
    {"EmptyIsOneLineFeed", "", "\n"},
    {"InnerBreakIsNotTheEnd", "a\r\nb", "a\r\nb\n"},
};

} // namespace cases
