// A look at the content folder at start: what in it can never be served, or will not be served
// as its author expects, told before a browser asks for it instead of as an empty answer after.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

enum class ContentFault : std::size_t {
    // A browser escapes or cuts the name, and the server takes a name verbatim.
    neverSentByBrowser,
    refusedName,
    tooLarge,
    // A request for it is echoed.
    noDot,
    // Answered as a style sheet without a .css ending, or the other way round.
    surprisingType,
    // Sent line by line, its bytes are spoiled.
    notText,
    unreadable,
};
inline constexpr std::size_t contentFaultKinds = 7;

// The faults of a file's name: `target` is the request that would fetch it, its path under the
// content folder with "/" between the pieces, in UTF-8.
std::vector<ContentFault> faultsOfName(std::string_view target);
// Whether a browser's request for `target` reads the file, so that its content matters.
bool contentMatters(std::string_view target);
// The fault of a file's content, from whether it opened, its size and its first bytes (of which
// only the first 4 KiB count).
std::optional<ContentFault> faultOfContent(bool opened, std::uint64_t size,
                                           std::string_view firstBytes);

// What the look found: per fault, how many files and the first of their names in name order.
struct ContentSurvey {
    struct Found {
        std::size_t count = 0;
        std::vector<std::string> firstNames;
    };
    static constexpr std::size_t namesKept = 5;

    void add(ContentFault fault, const std::string& target);

    std::array<Found, contentFaultKinds> found;
    std::size_t entriesLookedAt = 0;
    // Where the look stopped before it had seen every entry.
    bool stoppedAtEntries = false;
    bool stoppedAtTime = false;
};

// A look costs at most this much, however large the folder.
struct LookBounds {
    std::size_t entries = 10000;
    std::chrono::milliseconds time{200};
};

// Walks `folder` once. A link is looked at by its name alone, never followed: so the look stays
// inside the folder, and a link loop ends.
ContentSurvey surveyContentFolder(const std::string& folder, LookBounds bounds = {});

// The content folder's survey, made on a thread of its own from construction on.
class ContentLook {
public:
    ContentLook();
    // Waits for the thread where it has ended; one held up by the system is left to the end.
    ~ContentLook();
    ContentLook(const ContentLook&) = delete;
    ContentLook& operator=(const ContentLook&) = delete;

    // The survey, waited for at most `patience`; none while a system call holds the look.
    std::optional<ContentSurvey> wait(std::chrono::milliseconds patience);

private:
    std::future<ContentSurvey> survey;
    std::thread thread;
};
