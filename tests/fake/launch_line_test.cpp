// The launch line is written while ListenThread may already serve a browser's first connection:
// it must reach the console as one piece, or the trace of that connection lands inside it.
#include "server/web_server.h"
#include "tests/support/fake_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Keeps every piece the stream hands over, as a console buffer shared by two threads sees them.
class PieceRecorder : public std::streambuf {
public:
    std::vector<std::string> pieces;

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pieces.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type character) override {
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            pieces.emplace_back(1, traits_type::to_char_type(character));
        }
        return traits_type::not_eof(character);
    }
};

class LaunchLineTest : public FakeTest {};

} // namespace

TEST_F(LaunchLineTest, ReachesTheConsoleInOnePiece) {
    PieceRecorder recorder;
    {
        WebServer server(8085);
        std::streambuf* const console = std::cout.rdbuf(&recorder);
        server.launchUi("http://127.0.0.1:8085");
        std::cout.rdbuf(console);
    }
    const std::string line = "\n  2) Launching User Interface: http://127.0.0.1:8085\n";
    EXPECT_NE(std::find(recorder.pieces.begin(), recorder.pieces.end(), line),
              recorder.pieces.end())
        << ::testing::PrintToString(recorder.pieces);
}
