// The response text for one request: the default page, a file of the content folder, or the
// echo of target and body, behind a fixed HTTP/1.0 head.
#include "server/request_handler.h"

#include "server/target_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string_view>

namespace {

const std::string contentFolder = "../repo/";
const std::string defaultPage = "../repo/portal.htm";
const std::string statusLine = "HTTP/1.0 200 OK\n";
const std::string styleSheetType = "Content-Type : text/css\n";
const std::string allowOrigin = "Access-Control-Allow-Origin : * \n";
const std::string allowMethods = "Access-Control-Allow-Methods : GET, PUT, POST, DELETE \n";
const std::string lengthField = "Content-Length : ";
const std::string cannotOpen = "Unable to open file\n";

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A file's bytes in a buffer that is not filled with zeros before the read overwrites it.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void reserve(std::size_t wanted) {
        auto grown = std::make_unique_for_overwrite<char[]>(wanted);
        if (size > 0) {
            std::memcpy(grown.get(), data.get(), size);
        }
        data = std::move(grown);
        capacity = wanted;
    }
};

// Every line followed by one "\n": a CR before a line feed belongs to the line end, and a last
// line without one gains it. Needs one byte of room after the content.
void asTextLines(FileBytes& file) {
    char* bytes = file.data.get();
    // Most files hold no CR at all: they are kept as they are.
    const char* firstCr = static_cast<const char*>(std::memchr(bytes, '\r', file.size));
    std::size_t kept = firstCr != nullptr ? static_cast<std::size_t>(firstCr - bytes) : file.size;
    for (std::size_t i = kept; i < file.size; ++i) {
        if (bytes[i] == '\r' && i + 1 < file.size && bytes[i + 1] == '\n') {
            continue;
        }
        bytes[kept++] = bytes[i];
    }
    file.size = kept;
    if (file.size > 0 && bytes[file.size - 1] != '\n') {
        bytes[file.size++] = '\n';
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

// The whole file, read to its end; a file that grows while it is read is read on to its new
// end. False, after the console message, when it cannot be opened.
bool readContent(const std::string& path, FileBytes& file) {
    std::size_t size = 0;
    std::ifstream stream;
    // Unbuffered: the reads go straight into the content's own buffer.
    stream.rdbuf()->pubsetbuf(nullptr, 0);
    if (openable(path, size)) {
        stream.open(path, std::ios::in | std::ios::binary);
    }
    if (!stream.is_open()) {
        std::cout << cannotOpen;
        return false;
    }
    // One byte more than the size, so the first short read shows the end; that byte is also
    // the room a last line feed may need.
    file.reserve(size > 0 ? size + 1 : 64 * 1024);
    for (;;) {
        const std::size_t room = file.capacity - file.size;
        stream.read(file.data.get() + file.size, static_cast<std::streamsize>(room));
        file.size += static_cast<std::size_t>(stream.gcount());
        if (file.size < file.capacity) {
            break;
        }
        file.reserve(std::max<std::size_t>(2 * file.capacity, 64 * 1024));
    }
    asTextLines(file);
    return true;
}

} // namespace

std::string RequestHandler::readFile(const std::string& path) {
    FileBytes file;
    if (!readContent(path, file)) {
        return {};
    }
    return std::string(file.data.get(), file.size);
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

    FileBytes file;
    std::string echo;
    std::string_view content;
    if (contains(requestTarget, ".")) {
        if (isServableTarget(requestTarget)) {
            if (readContent(contentFolder + requestTarget, file)) {
                content = std::string_view(file.data.get(), file.size);
            }
        } else {
            std::cout << cannotOpen;
        }
    } else if (requestTarget.empty() && isGet) {
        if (readContent(defaultPage, file)) {
            content = std::string_view(file.data.get(), file.size);
        }
    } else {
        echo = requestTarget + body;
        content = echo;
    }

    const std::string& typeLine = contains(requestTarget, "css") ? styleSheetType : contentType;
    const std::string length = std::to_string(content.size());
    // The head first and the content once after it, into a text sized for both.
    std::string response;
    response.reserve(statusLine.size() + typeLine.size() + allowOrigin.size() +
                     allowMethods.size() + lengthField.size() + length.size() + 2 + content.size());
    response += statusLine;
    response += typeLine;
    response += allowOrigin;
    response += allowMethods;
    response += lengthField;
    response += length;
    response += "\n\n";
    response += content;
    return response;
}
