/*
 * Composes the start-up and failure texts and returns them as strings; nothing here writes to a
 * stream or keeps state between calls. Each message is built by chaining pieces into a
 * ConsoleMessage, whose lines() gives the finished text. The usage text asks the file system about
 * the content folder when called, while the look's text only formats the survey handed to it, so
 * that survey must be complete before the call.
 */
#include "app/start_up_messages.h"

#include "server/console_lines.h"
#include "server/content_look.h"
#include "server/content_paths.h"
#include "server/trace_text.h"

#include <array>
#include <filesystem>
#include <initializer_list>

namespace {

// The system's texts end in a line end of their own (CR LF on Windows).
std::string withoutLineEnd(std::string text) {
    // Trailing spaces go too, so "refused \r\n" becomes "refused". The empty test comes first
    // because back() needs a character, and text made only of line ends comes out empty.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// A folder name as this system writes it, with its separator: bin\ on Windows, bin/ elsewhere.
std::string folderName(std::string_view name) {
    // The separator is a wide character on Windows; the cast is lossless, since it is a plain
    // ASCII backslash there.
    return std::string(name) + static_cast<char>(std::filesystem::path::preferred_separator);
}

// What the look says of each kind of fault, before the count and the names.
constexpr std::array<std::string_view, contentFaultKinds> faultTexts = {
    "names a browser never sends as they stand (it escapes a space, \", <, >, `, {, }, control "
    "and non-ASCII characters and cuts the path at #)",
    "names the server refuses (a Windows device name such as con or nul with any ending, a piece "
    "of dots alone, a backslash or a colon)",
    "files over 16 MiB, which the server does not serve",
    "paths without a dot, which the server echoes instead of serving",
    "files served as a type their ending does not say (text/css for a path holding \"css\" in "
    "small letters, text/html for any other)",
    "files that are not text (a NUL byte in the first 4 KiB), which sending them line by line "
    "spoils",
    "files the server cannot read, which it answers empty",
};

} // namespace

// Joins failure and reason into one phrase: "bind" with "Access denied\r\n" gives "bind Access
// denied".
std::string cannotServeText(const std::string& failure, const std::string& reason, bool portInUse) {
    std::string systemText = failure;
    // Tested after trimming, so a reason of line ends alone adds no stray space.
    if (!withoutLineEnd(reason).empty()) {
        systemText += ' ' + withoutLineEnd(reason);
    }
    ConsoleMessage message;
    message.text("webserver: cannot serve on port 8085:");
    // A port in use gets a plain explanation first, with the system's words kept in brackets
    // behind it; any other failure has only those words to show.
    if (portInUse) {
        message
            .text("another program is using port 8085, perhaps a copy of this one already running")
            .text("(" + systemText + ")");
    } else {
        message.text(systemText);
    }
    return message.lines();
}

std::string howToUseText(const std::string& url, bool browserOpened) {
    std::string text = ConsoleMessage()
                           .text("webserver: serving the files of")
                           .name(contentFolderFullPath())
                           .text("at")
                           .name(url + ";")
                           .text("press Enter to stop")
                           .lines();
    if (!defaultPageExists()) {
        // Asked only once the default page is known to be missing: a missing folder explains the
        // missing page, and then the sentence goes on after a semicolon with advice on where to
        // start the program.
        const bool folderMissing = !contentFolderExists();
        ConsoleMessage warning;
        warning.text("webserver: warning: the default page")
            .name(defaultPageFullPath())
            .text(folderMissing ? "is not there, so the interface will be blank;"
                                : "is not there, so the interface will be blank");
        // With a slash as separator the advice names bin/ and ../repo/, the inner call adding the
        // separator after the dots.
        if (folderMissing) {
            // The folder is looked for from where the program was started, not where it lies.
            warning.text("start the program from")
                .name(folderName("bin"))
                .text("of the unpacked folder, since it looks for")
                .name(folderName(folderName("..") + "repo"))
                .text("from the folder it is started in");
        }
        text += warning.lines();
    }
    if (!browserOpened) {
        text += ConsoleMessage()
                    .text("webserver: the browser could not be opened; open")
                    .name(url)
                    .text("by hand")
                    .lines();
    }
    return text;
}

std::string contentLookText(const ContentSurvey& survey) {
    std::string text;
    // The kind's number indexes both the survey and faultTexts, so the two must keep the same
    // order. A new kind needs its text at the same position: the array's fixed size would leave a
    // forgotten last entry empty without a compile error.
    for (std::size_t kind = 0; kind < contentFaultKinds; ++kind) {
        const ContentSurvey::Found& found = survey.found[kind];
        if (found.count == 0) {
            continue;
        }
        ConsoleMessage line;
        line.text("webserver: in the content folder,")
            .text(faultTexts[kind])
            .text(std::string("(") + std::to_string(found.count) +
                  (found.count == 1 ? " file):" : " files):"));
        for (std::size_t i = 0; i < found.firstNames.size(); ++i) {
            const bool last = i + 1 == found.firstNames.size();
            line.name(visibleOnOneLine(found.firstNames[i]) + (last ? "" : ","));
        }
        // The survey may count more files than it names: a count of 5 with three names ends in
        // "and 2 more". The test also keeps the unsigned subtraction from wrapping.
        if (found.count > found.firstNames.size()) {
            line.text(std::string("and ") + std::to_string(found.count - found.firstNames.size()) +
                      " more");
        }
        text += line.lines();
    }
    // If both bounds were met, the time is the one named. Its figure comes from a default
    // LookBounds, so it is right only for a look run with those defaults; a stop at the entry
    // bound needs no figure, as the count of entries follows anyway.
    if (survey.stoppedAtEntries || survey.stoppedAtTime) {
        const std::string bound =
            survey.stoppedAtTime
                ? std::string(" of ") + std::to_string(LookBounds{}.time.count()) + " ms"
                : "";
        text += ConsoleMessage()
                    .text("webserver: the look at the content folder stopped at its bound" + bound +
                          ", after " + std::to_string(survey.entriesLookedAt) +
                          " entries; what lies beyond them was not looked at")
                    .lines();
    }
    return text;
}
