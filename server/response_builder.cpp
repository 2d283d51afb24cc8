// The response text for one request: the default page, a file of the content folder, or the
// echo of target and body, behind a fixed HTTP/1.0 head.
#include "server/request_handler.h"

#include "platform/regular_file.h"
#include "server/content_paths.h"
#include "server/target_check.h"
#include "server/trace_text.h"

#include <iostream>

namespace {

const std::string statusLine = "HTTP/1.0 200 OK\n";
const std::string styleSheetType = "Content-Type: text/css\n";
const std::string allowOrigin = "Access-Control-Allow-Origin: * \n";
const std::string allowMethods = "Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n";
const std::string lengthField = "Content-Length: ";
const std::string cannotOpen = "Unable to open file\n";

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Every line followed by one "\n", from `start` on: a CR before a line feed belongs to the line
// end, and a last line without one gains it.
void asTextLines(std::string& text, std::size_t start) {
    // Most files hold no CR at all: they are kept as they are.
    std::size_t kept = text.find('\r', start);
    if (kept == std::string::npos) {
        kept = text.size();
    }
    for (std::size_t i = kept; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        text[kept++] = text[i];
    }
    text.resize(kept);
    if (text.size() > start && text.back() != '\n') {
        text.push_back('\n');
    }
}

// False, after the console message, for a file that did not open or is larger than a response
// may be.
bool isServable(const platform::RegularFile& file) {
    if (!file.isOpen() || file.sizeWhenOpened() > RequestHandler::largestFile) {
        std::cout << cannotOpen;
        return false;
    }
    return true;
}

// Appends the opened file to `text` as text lines, up to the size it had when it was opened: a
// file that grows meanwhile is not followed to its moving end.
void appendContent(platform::RegularFile& file, std::string& text) {
    const std::size_t start = text.size();
    const auto size = static_cast<std::size_t>(file.sizeWhenOpened());
    // One byte more, the room a last line feed may need.
    text.reserve(start + size + 1);
    text.resize(start + size);
    text.resize(start + file.read(text.data() + start, size));
    asTextLines(text, start);
}

// The head up to the content, which follows it in the same text.
void appendHead(std::string& response, const std::string& typeLine, const std::string& length) {
    response += statusLine;
    response += typeLine;
    response += allowOrigin;
    response += allowMethods;
    response += lengthField;
    response += length;
    response += "\n\n";
}

// The whole response for an opened file, read straight in behind its head. The head gives the
// length the file's size gives, that of a file of LF-ended lines; other files correct it once
// read.
void appendFileResponse(platform::RegularFile& file, const std::string& typeLine,
                        std::string& response) {
    const std::string expected = std::to_string(file.sizeWhenOpened());
    appendHead(response, typeLine, expected);
    const std::size_t start = response.size();
    appendContent(file, response);
    const std::string length = std::to_string(response.size() - start);
    if (length != expected) {
        response.replace(start - 2 - expected.size(), expected.size(), length);
    }
}

} // namespace

std::string RequestHandler::readFile(const std::string& path) {
    platform::RegularFile file(path.c_str());
    std::string content;
    if (isServable(file)) {
        appendContent(file, content);
    }
    return content;
}

std::string RequestHandler::buildResponse(std::string messageText, std::string requestTarget,
                                          std::string body, std::string contentType) {
    const bool isGet = contains(messageText, "GET");
    if (isGet) {
        std::cout << "\n  fileName: ";
        writeVisibly(std::cout, requestTarget);
        std::cout << "\n  size: " << requestTarget.size() << std::endl;
    } else {
        std::cout << "\n  Message: ";
        writeVisibly(std::cout, body);
        std::cout << "  size: " << (body.empty() ? 0 : body.size() - 1) << std::endl;
    }

    std::string path;
    std::string content;
    if (contains(requestTarget, ".")) {
        if (isServableTarget(requestTarget)) {
            path = contentFolder + requestTarget;
        } else {
            std::cout << cannotOpen;
        }
    } else if (requestTarget.empty() && isGet) {
        path = defaultPage;
    } else {
        content = requestTarget + body;
    }
    const std::string& typeLine = contains(requestTarget, "css") ? styleSheetType : contentType;

    std::string response;
    if (!path.empty()) {
        platform::RegularFile file(path.c_str());
        if (isServable(file)) {
            appendFileResponse(file, typeLine, response);
            return response;
        }
    }
    const std::string length = std::to_string(content.size());
    response.reserve(statusLine.size() + typeLine.size() + allowOrigin.size() +
                     allowMethods.size() + lengthField.size() + length.size() + 2 + content.size());
    appendHead(response, typeLine, length);
    response += content;
    return response;
}
