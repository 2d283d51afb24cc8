// The response builder on any target and message, in a working folder with canary files around
// its content folder: every response is well formed, none holds a canary byte, an echo is plain
// text (or a style sheet by its name), and no target that passes the check names a path outside
// the content folder.
#include "fuzz/fuzz_folder.h"
#include "fuzz/response_check.h"
#include "server/request_handler.h"
#include "server/response_builder.h"
#include "server/target_check.h"
#include "tests/support/expected_response.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

bool insideContentFolder(const std::filesystem::path& folder, const std::string& target) {
    const std::filesystem::path named = (folder / target).lexically_normal();
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), named.begin(), named.end());
    return end == folder.end();
}

// The body lines of a message, each with its "\n", as the request handler gathers them.
std::string bodyOf(const std::string& message) {
    std::string body;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        end = end == std::string::npos ? message.size() : end + 1;
        std::string line = message.substr(start, end - start);
        if (line.back() != '\n') {
            line += '\n';
        }
        if (RequestHandler::isBodyLine(line)) {
            body += line;
        }
        start = end;
    }
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder folder;
    const FuzzFolder::Visit inWorkFolder(folder);
    FuzzedDataProvider input(data, size);
    const bool isGet = input.ConsumeBool();
    const bool styleSheet = input.ConsumeBool();
    const std::string rawTarget = input.ConsumeRandomLengthString(8192);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const std::string message =
        isGet ? "GET /" + rawTarget + " HTTP/1.1\n" + rest : "POST / HTTP/1.1\n" + rest;
    // The handler takes the target from the first line, which ends at the first CR or LF.
    const std::string target =
        isGet
            ? RequestHandler::extractTarget(message.substr(0, message.find_first_of("\r\n")) + "\n")
            : std::string();
    const std::string body = bodyOf(message);
    const std::string contentType =
        styleSheet ? "Content-Type: text/css\n" : "Content-Type: text/html\n";

    if (isServableTarget(target) && !insideContentFolder(folder.contentFolder(), target)) {
        std::fprintf(stderr, "fault: servable target leaves the content folder: %s\n",
                     target.c_str());
        std::abort();
    }
    const std::string response = chooseResponse(message, target, body, contentType).text;
    requireWellFormed(response);
    requireNoCanary(response);
    // An echo holds only the client's bytes: it must never be served as a page.
    const bool isEcho = target.find('.') == std::string::npos &&
                        !(target.empty() && message.find("GET") != std::string::npos);
    const std::string echoHead = expected_response::head(target.find("css") == std::string::npos
                                                             ? expected_response::plainType
                                                             : expected_response::cssType,
                                                         target.size() + body.size());
    if (isEcho && !response.starts_with(echoHead)) {
        std::fprintf(stderr, "fault: an echo is served with another head\n");
        std::abort();
    }
    return 0;
}
