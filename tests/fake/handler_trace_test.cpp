// The trace of one handled request, byte for byte: the request, what the builder chose, the
// response, and the response escaped only behind an escaped request.
#include "server/request_handler.h"
#include "server/unserved_files.h"
#include "tests/support/case_name.h"
#include "tests/support/content_folder.h"
#include "tests/support/expected_response.h"
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cases::PrintTo;
using expected_response::htmlType;
using expected_response::plainType;
using expected_response::response;

const std::string rule = "\n---------------------------------------------------------------\n";

struct HandlerTraceCase {
    const char* name;
    std::string request;
    // The request and the response as the trace shows them, and what it says between them.
    std::string tracedRequest;
    std::string choice;
    std::string tracedResponse;
    // The lines told of files not served.
    std::size_t toldLines;
};

const std::string page = "a back\\slash\n";
const std::string pageResponse = response(htmlType, page);
const std::string escapedPageResponse =
    expected_response::head(htmlType, page.size()) + "a back\\\\slash\n";

const HandlerTraceCase handlerTraceCases[] = {
    {"a_file", "GET /page.htm HTTP/1.1\r\nHost: h\r\n\r\n", "GET /page.htm HTTP/1.1\nHost: h\n\n",
     "\n  fileName: page.htm\n  size: 8\n", pageResponse, 0},
    {"a_missing_file", "GET /gone.htm HTTP/1.1\r\n\r\n", "GET /gone.htm HTTP/1.1\n\n",
     "\n  fileName: gone.htm\n  size: 8\nUnable to open file\n", response(htmlType, ""), 1},
    {"an_echo_of_a_body", "POST / HTTP/1.1\r\n\r\nhello\r\n", "POST / HTTP/1.1\n\nhello\n",
     "\n  Message: hello\n  size: 5\n", response(plainType, "hello\n"), 0},
    // A backslash in the file alone leaves the response as it is: the file is the operator's own.
    {"a_file_behind_a_request_not_escaped", "GET /page.htm HTTP/1.1\r\n\r\n",
     "GET /page.htm HTTP/1.1\n\n", "\n  fileName: page.htm\n  size: 8\n", pageResponse, 0},
    {"a_file_behind_an_escaped_request", "GET /page.htm HTTP/1.1\r\nX-Path: a\\b\r\n\r\n",
     "GET /page.htm HTTP/1.1\nX-Path: a\\\\b\n\n", "\n  fileName: page.htm\n  size: 8\n",
     escapedPageResponse, 0},
};

class HandlerTrace : public server_tests::ContentFolder,
                     public ::testing::WithParamInterface<HandlerTraceCase> {
protected:
    void SetUp() override {
        fake::reset();
        ContentFolder::SetUp();
        write("repo/page.htm", page);
    }
};

TEST_P(HandlerTrace, ShowsTheRequestTheChoiceAndTheResponseInOrder) {
    const HandlerTraceCase& c = GetParam();
    std::vector<std::string> told;
    UnservedFiles unserved([&told](std::string line) { told.push_back(std::move(line)); });
    const platform::SOCKET s = fake::openConnection();
    fake::arrive(s, c.request);
    std::string trace;
    {
        const server_tests::ConsoleCapture console;
        RequestHandler(s, nullptr, &unserved).handle();
        trace = console.text();
    }
    EXPECT_EQ(trace, "\n\n  Received a request:" + rule + c.tracedRequest + rule +
                         "  Message details:" + rule + c.choice + "\n\n  response message:" + rule +
                         c.tracedResponse + rule + "\nListenThread thread terminating\n");
    EXPECT_EQ(told.size(), c.toldLines);
}

INSTANTIATE_TEST_SUITE_P(Requests, HandlerTrace, ::testing::ValuesIn(handlerTraceCases),
                         cases::caseName);

} // namespace
