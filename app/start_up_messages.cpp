/*
 * Builds the texts for standard error by gathering words in a Message and wrapping them once at
 * the end. Prose goes through text, which splits it at spaces; paths and URLs go through name, so
 * one that holds spaces is not broken across lines. Both return the object, so calls chain in
 * reading order up to lines.
 */
#include "app/start_up_messages.h"

#include "app/console_lines.h"
#include "platform/socket_api.h"
#include "server/content_paths.h"

#include <initializer_list>
#include <vector>

namespace {

// The system's texts end in a line end of their own (CR LF on Windows).
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Plain text split into words, and names (a path, a URL) kept whole, in the order given.
class Message {
public:
    Message& text(std::string_view plain) {
        for (std::string& word : wordsOf(plain)) {
            words.push_back(std::move(word));
        }
        return *this;
    }
    Message& name(std::string whole) {
        words.push_back(std::move(whole));
        return *this;
    }
    std::string lines() const { return wrappedLines(words); }

private:
    std::vector<std::string> words;
};

} // namespace

std::string cannotServeText(const std::string& failure, const std::string& reason, int code) {
    std::string systemText = failure;
    // The line end must go: wordsOf splits only at spaces, so a CR LF would stay inside a word and
    // break the line before the closing bracket. A reason of nothing but line ends and spaces adds
    // nothing.
    if (!withoutLineEnd(reason).empty()) {
        systemText += ' ' + withoutLineEnd(reason);
    }
    Message message;
    message.text("webserver: cannot serve on port 8085:");
    if (code == WSAEADDRINUSE) {
        message
            .text("another program is using port 8085, perhaps a copy of this one already running")
            .text("(" + systemText + ")");
    } else {
        message.text(systemText);
    }
    return message.lines();
}

std::string howToUseText(const std::string& url, bool browserOpened) {
    // The semicolon is joined to the URL beforehand, as a word of its own would get a space before
    // it.
    std::string text = Message()
                           .text("webserver: serving the files of")
                           .name(contentFolderFullPath())
                           .text("at")
                           .name(url + ";")
                           .text("press Enter to stop")
                           .lines();
    // Each warning is a Message of its own and so begins on a new line, since lines ends its text
    // with a line feed.
    if (!defaultPageExists()) {
        text += Message()
                    .text("webserver: warning: the default page")
                    .name(defaultPageFullPath())
                    .text("is not there, so the interface will be blank")
                    .lines();
    }
    if (!browserOpened) {
        text += Message()
                    .text("webserver: the browser could not be opened; open")
                    .name(url)
                    .text("by hand")
                    .lines();
    }
    return text;
}
