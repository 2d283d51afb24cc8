#include "app/start_up_messages.h"

#include "server/content_paths.h"

namespace {

// The system's texts end in a line end of their own (CR LF on Windows); each message is one line.
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

void tellCannotServe(std::ostream& out, const std::string& failure, const std::string& reason) {
    out << "webserver: cannot serve on port 8085: " << failure;
    if (!reason.empty()) {
        out << ' ' << withoutLineEnd(reason);
    }
    out << std::endl;
}

void tellHowToUse(std::ostream& out, const std::string& url, bool browserOpened) {
    out << "webserver: serving the files of " << contentFolderFullPath() << " at " << url
        << "; press Enter to stop\n";
    if (!defaultPageExists()) {
        out << "webserver: warning: the default page " << defaultPageFullPath()
            << " is not there, so the interface will be blank\n";
    }
    if (!browserOpened) {
        out << "webserver: the browser could not be opened; open " << url << " by hand\n";
    }
    out.flush();
}
