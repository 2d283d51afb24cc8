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
const std::string styleSheetType = "Content-Type : text/css\n";
const std::string allowOrigin = "Access-Control-Allow-Origin : * \n";
const std::string allowMethods = "Access-Control-Allow-Methods : GET, PUT, POST, DELETE \n";
const std::string lengthField = "Content-Length : ";
const std::string cannotOpen = "Unable to open file\n";

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Every line followed by one "\n": a CR before a line feed belongs to the line end, and a last
// line without one gains it.
std::string asTextLines(std::string bytes) {
    // Most files hold no CR at all: they are kept as they are.
    std::size_t kept = bytes.find('\r');
    if (kept == std::string::npos) {
        kept = bytes.size();
    }
    for (std::size_t i = kept; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        bytes[kept++] = bytes[i];
    }
    bytes.resize(kept);
    if (!bytes.empty() && bytes.back() != '\n') {
        bytes.push_back('\n');
    }
    return bytes;
}

// Room for the response head that buildResponse puts in front of the content.
constexpr std::size_t headRoom = 256;

// The whole file in as few reads as its size allows, rather than character by character. A file
// that grows while it is read is read on to its new end.
std::string wholeContent(std::ifstream& file) {
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    file.clear();
    // One byte more than the size, so the first short read shows the end.
    std::size_t chunk = size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024;
    std::string bytes;
    bytes.reserve(chunk + headRoom);
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + chunk);
        file.read(bytes.data() + used, static_cast<std::streamsize>(chunk));
        const auto got = static_cast<std::size_t>(file.gcount());
        bytes.resize(used + got);
        if (got < chunk) {
            return bytes;
        }
        chunk = std::max<std::size_t>(chunk, 64 * 1024);
    }
}

} // namespace

std::string RequestHandler::readFile(const std::string& path) {
    std::error_code error;
    // A folder opens like a file on some systems; it is no file to serve on any.
    const bool isFolder = std::filesystem::is_directory(path, error);
    std::ifstream file;
    if (!isFolder) {
        file.open(path, std::ios::in | std::ios::binary);
    }
    if (isFolder || !file.is_open()) {
        std::cout << cannotOpen;
        return {};
    }
    return asTextLines(wholeContent(file));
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

    std::string content;
    if (contains(requestTarget, ".")) {
        if (isServableTarget(requestTarget)) {
            content = readFile(contentFolder + requestTarget);
        } else {
            std::cout << cannotOpen;
        }
    } else if (requestTarget.empty() && isGet) {
        content = readFile(defaultPage);
    } else {
        content = requestTarget + body;
    }

    const std::string& typeLine = contains(requestTarget, "css") ? styleSheetType : contentType;
    std::string head = "HTTP/1.0 200 OK\n";
    head += typeLine;
    head += allowOrigin;
    head += allowMethods;
    head += lengthField;
    head += std::to_string(content.size());
    head += "\n\n";
    // Into the room readFile leaves in front of a file's content: the content, which may be
    // large, is not copied into a second buffer.
    content.insert(0, head);
    return content;
}
