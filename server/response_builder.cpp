// The response text for one request: the default page, a file of the content folder, or the
// echo of target and body, behind a fixed HTTP/1.0 head.
#include "server/request_handler.h"

#include "server/target_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

const std::string contentFolder = "../repo/";
const std::string defaultPage = "../repo/portal.htm";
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

// Whether the path names something to open, and the size it has now where that is known. A
// folder opens like a file on some systems; it is no file to serve on any.
bool openable(const std::string& path, std::size_t& size) {
    std::error_code error;
    const std::uintmax_t known = std::filesystem::file_size(path, error);
    if (!error) {
        size = static_cast<std::size_t>(known);
        return true;
    }
    // No size for a folder, nor for what is neither folder nor regular file, nor for a path
    // that names nothing: only the folder is refused here, the rest is left to the open.
    size = 0;
    return !std::filesystem::is_directory(path, error);
}

// Opens the file unbuffered, so that its reads go straight into the content; false, after the
// console message, when it cannot be opened. `size` is what the file holds as it is opened, 0
// when that is not known.
bool openContent(const std::string& path, std::ifstream& stream, std::size_t& size) {
    stream.rdbuf()->pubsetbuf(nullptr, 0);
    if (openable(path, size)) {
        stream.open(path, std::ios::in | std::ios::binary);
    }
    if (!stream.is_open()) {
        std::cout << cannotOpen;
        return false;
    }
    return true;
}

// Appends the whole opened file to `text` as text lines, reading to its end: a file that grows
// while it is read is read on to its new end.
void appendContent(std::ifstream& stream, std::size_t size, std::string& text) {
    const std::size_t start = text.size();
    // One byte more than the size, so the first short read shows the end; that byte is also the
    // room a last line feed may need.
    std::size_t chunk = size > 0 ? size + 1 : 64 * 1024;
    text.reserve(start + chunk);
    for (;;) {
        const std::size_t used = text.size();
        text.resize(used + chunk);
        stream.read(text.data() + used, static_cast<std::streamsize>(chunk));
        const auto got = static_cast<std::size_t>(stream.gcount());
        text.resize(used + got);
        if (got < chunk) {
            break;
        }
        chunk = std::max<std::size_t>(chunk, 64 * 1024);
    }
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

} // namespace

std::string RequestHandler::readFile(const std::string& path) {
    std::ifstream stream;
    std::size_t size = 0;
    std::string content;
    if (openContent(path, stream, size)) {
        appendContent(stream, size, content);
    }
    return content;
}

std::string RequestHandler::buildResponse(std::string messageText, std::string requestTarget,
                                          std::string body, std::string contentType) {
    const bool isGet = contains(messageText, "GET");
    if (isGet) {
        std::cout << "\n  fileName: " << requestTarget << "\n  size: " << requestTarget.size()
                  << std::endl;
    } else {
        std::cout << "\n  Message: " << body << "  size: " << (body.empty() ? 0 : body.size() - 1)
                  << std::endl;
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
    std::ifstream stream;
    std::size_t size = 0;
    if (!path.empty() && openContent(path, stream, size)) {
        // The file is read into the response behind its head, with the length its size gives:
        // that of a file of LF-ended lines. Other files correct the length once read.
        const std::string expected = std::to_string(size);
        appendHead(response, typeLine, expected);
        const std::size_t start = response.size();
        appendContent(stream, size, response);
        const std::string length = std::to_string(response.size() - start);
        if (length != expected) {
            response.replace(start - 2 - expected.size(), expected.size(), length);
        }
        return response;
    }
    const std::string length = std::to_string(content.size());
    response.reserve(statusLine.size() + typeLine.size() + allowOrigin.size() +
                     allowMethods.size() + lengthField.size() + length.size() + 2 + content.size());
    appendHead(response, typeLine, length);
    response += content;
    return response;
}
