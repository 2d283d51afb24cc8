#include "server/response_builder.h"

#include "platform/regular_file.h"
#include "server/content_paths.h"
#include "server/target_check.h"

#include <string>
#include <string_view>
#include <utility>

namespace {

const std::string statusLine = "HTTP/1.0 200 OK\n";
const std::string styleSheetType = "Content-Type: text/css\n";
const std::string plainTextType = "Content-Type: text/plain\n";
const std::string allowOrigin = "Access-Control-Allow-Origin: * \n";
const std::string allowMethods = "Access-Control-Allow-Methods: GET, PUT, POST, DELETE \n";
const std::string lengthField = "Content-Length: ";
const std::string cannotOpen = "Unable to open file\n";
const std::string targetLabel = "\n  fileName: ";
const std::string targetSizeLabel = "\n  size: ";
const std::string bodyLabel = "\n  Message: ";
const std::string bodySizeLabel = "  size: ";

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Every line from `from` on followed by one "\n": a CR before a line feed belongs to the line end,
// and a last line without one gains it.
void asTextLines(std::string& text, std::size_t from) {
    // Most files hold no CR at all: they are kept as they are.
    std::size_t kept = text.find('\r', from);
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
    if (text.size() > from && text.back() != '\n') {
        text.push_back('\n');
    }
}

std::string headOf(std::string_view typeLine, std::size_t contentLength) {
    const std::string length = std::to_string(contentLength);
    std::string head;
    head.reserve(statusLine.size() + typeLine.size() + allowOrigin.size() + allowMethods.size() +
                 lengthField.size() + length.size() + 2);
    head += statusLine;
    head += typeLine;
    head += allowOrigin;
    head += allowMethods;
    head += lengthField;
    head += length;
    head += "\n\n";
    return head;
}

// The content behind its head.
std::string withHead(std::string_view typeLine, const std::string& content) {
    return headOf(typeLine, content.size()) + content;
}

std::string whyNotOpened(platform::OpenFailure failure) {
    switch (failure) {
    case platform::OpenFailure::noSuchFile:
        return "no such file";
    case platform::OpenFailure::folder:
        return "it is a folder";
    case platform::OpenFailure::notRegularFile:
        return "it is not a regular file (a FIFO, a device or a socket)";
    case platform::OpenFailure::accessDenied:
        return "access to it is denied";
    default:
        return "it could not be opened";
    }
}

// The response for the file at `path` after the head for `typeLine`, read into one text that is
// never moved or copied again: the head is written for the size the file had when it was opened,
// and only when the lines come out at another length (a CR dropped, a last line feed added, a
// file cut short meanwhile) is it written again. Every line of the file is followed by one "\n".
// Empty text and why the file was not served in `whyNot` when it cannot be.
std::string readText(const std::string& path, std::string& whyNot, const std::string& typeLine) {
    platform::RegularFile file(path.c_str());
    if (!file.isOpen()) {
        whyNot = whyNotOpened(file.failure());
        return {};
    }
    if (file.sizeWhenOpened() > largestFile) {
        whyNot = "it is larger than 16 MiB (" + std::to_string(file.sizeWhenOpened()) + " bytes)";
        return {};
    }
    // Read up to the size the file had when it was opened: a file that grows meanwhile is not
    // followed to its moving end.
    const auto size = static_cast<std::size_t>(file.sizeWhenOpened());
    std::string text = headOf(typeLine, size);
    const std::size_t from = text.size();
    // One byte more, the room a last line feed may need.
    text.reserve(from + size + 1);
    text.resize(from + size);
    text.resize(from + file.read(text.data() + from, size));
    asTextLines(text, from);
    const std::size_t length = text.size() - from;
    if (length != size) {
        text.replace(0, from, headOf(typeLine, length));
    }
    return text;
}

// What the trace says of a request: a GET names its target, anything else its body.
ResponseTrace traceOf(bool isGet, const std::string& target, const std::string& body) {
    if (isGet) {
        return {targetLabel, target, targetSizeLabel, target.size(), {}};
    }
    return {bodyLabel, body, bodySizeLabel, body.empty() ? 0 : body.size() - 1, {}};
}

} // namespace

ChosenResponse chooseResponse(const std::string& messageText, const std::string& target,
                              const std::string& body, const std::string& pageType) {
    const bool isGet = contains(messageText, "GET");
    // The look at the content folder asks the same rules of target_check.h, so that what it
    // reports is what is served.
    const bool asStyleSheet = isAnsweredAsStyleSheet(target);
    const std::string& typeLine = asStyleSheet ? styleSheetType : pageType;
    ChosenResponse chosen{{}, typeLine, std::nullopt, traceOf(isGet, target, body)};
    std::string path;
    std::string whyNot;
    bool lookedFor = true;
    if (namesFile(target)) {
        path = contentFolder + target;
        if (const char* refusal = whyRefused(target)) {
            whyNot = std::string("the name is refused: ") + refusal;
            lookedFor = false;
        } else {
            chosen.text = readText(path, whyNot, typeLine);
        }
    } else if (target.empty() && isGet) {
        path = defaultPage;
        chosen.text = readText(path, whyNot, typeLine);
    } else {
        // An echo holds nothing but what the client sent: served as a page, a script in it would
        // run on the interface's origin. It is plain text, or a style sheet by its target's name.
        chosen.typeLine = asStyleSheet ? styleSheetType : plainTextType;
        chosen.text = withHead(chosen.typeLine, target + body);
    }
    if (!whyNot.empty()) {
        chosen.trace.closing = cannotOpen;
        chosen.unserved = UnservedFile{std::move(path), lookedFor, std::move(whyNot)};
        chosen.text = withHead(typeLine, {});
    }
    return chosen;
}
