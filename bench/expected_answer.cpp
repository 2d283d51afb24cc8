/*
 * Supplies the request a benchmark client sends and judges the bytes that come back.
 * expectedAnswer picks the reference string for an Answer kind, and answerFault must be given that
 * same kind to compare a received answer with it. A whole answer is compared from first byte to
 * last; a bodyOnly answer has its version and status checked and its body compared exactly.
 */
#include "expected_answer.h"

#include "tests/support/expected_response.h"

std::string browserRequest(const std::string& urlPath, int port) {
    return "GET " + urlPath +
           " HTTP/1.1\r\n"
           "Host: 127.0.0.1:" +
           std::to_string(port) +
           "\r\n"
           "Connection: keep-alive\r\n"
           "sec-ch-ua: \"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\"\r\n"
           "sec-ch-ua-mobile: ?0\r\n"
           "sec-ch-ua-platform: \"Linux\"\r\n"
           "Upgrade-Insecure-Requests: 1\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "HeadlessChrome/156.0.0.0 Safari/537.36\r\n"
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/jxl,image/avif,"
           "image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
           "Sec-Fetch-Site: none\r\n"
           "Sec-Fetch-Mode: navigate\r\n"
           "Sec-Fetch-User: ?1\r\n"
           "Sec-Fetch-Dest: document\r\n"
           "Accept-Encoding: gzip, deflate, br, zstd\r\n"
           "Accept-Language: en-US,en;q=0.9\r\n"
           "\r\n";
}

std::string wholeAnswer(const ServedFile& file) {
    return expected_response::response(expected_response::htmlType, file.contents);
}

std::string expectedAnswer(const ServedFile& file, Answer kind) {
    return kind == Answer::whole ? wholeAnswer(file) : file.contents;
}

std::string answerFault(const std::string& answer, const std::string& expected, Answer kind) {
    if (kind == Answer::whole) {
        if (answer == expected) {
            return {};
        }
        return "answer differs (" + std::to_string(answer.size()) + " bytes, " +
               std::to_string(expected.size()) + " expected)";
    }
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return "no end of head";
    }
    // Both prefixes are nine characters long, so passing this check guarantees that offset 9
    // exists for the status comparison below.
    if (answer.compare(0, 9, "HTTP/1.0 ") != 0 && answer.compare(0, 9, "HTTP/1.1 ") != 0) {
        return "no status line";
    }
    if (answer.compare(9, 4, "200 ") != 0) {
        return "status " + answer.substr(9, 3);
    }
    // The blank line takes four bytes, so with headEnd at 120 the body starts at 124. Comparing up
    // to npos also rejects extra bytes after the expected ones.
    if (answer.compare(headEnd + 4, std::string::npos, expected) != 0) {
        return "body differs";
    }
    return {};
}
