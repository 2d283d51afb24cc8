#include "server/content_look.h"

#include "platform/folder_link.h"
#include "platform/regular_file.h"
#include "server/content_paths.h"
#include "server/ignoring_case.h"
#include "server/response_builder.h"
#include "server/target_check.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t textTestBytes = 4096;

// Browsers percent-encode these in a path and take "#" for the start of a fragment.
bool isSentAsItStands(std::string_view target) {
    return std::none_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte >= 0x7f ||
               std::string_view("\"<>`{}#").find(c) != std::string_view::npos;
    });
}

bool endsInCss(std::string_view target) {
    return target.size() >= 4 && equalsIgnoringCase(target.substr(target.size() - 4), ".css");
}

// A name that is no text on this system (a lone half of a UTF-16 pair) gives none.
std::optional<std::string> utf8Of(const fs::path& name) {
    try {
        const std::u8string text = name.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class Walk {
public:
    Walk(const std::string& contentFolderPath, LookBounds limits)
        : folder(contentFolderPath), bounds(limits), began(std::chrono::steady_clock::now()) {}

    ContentSurvey run() {
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            return survey;
        }
        waiting.push_back({fs::path(folder), ""});
        while (!waiting.empty() && !stopped()) {
            Folder next = std::move(waiting.back());
            waiting.pop_back();
            walkFolder(next);
        }
        return survey;
    }

private:
    // A folder as it is opened, and the target of its files up to their names.
    struct Folder {
        fs::path path;
        std::string targetPrefix;
    };

    bool stopped() const { return survey.stoppedAtEntries || survey.stoppedAtTime; }

    // Whether another entry may be looked at.
    bool mayGoOn() {
        if (survey.entriesLookedAt == bounds.entries) {
            survey.stoppedAtEntries = true;
        } else if (std::chrono::steady_clock::now() - began > bounds.time) {
            survey.stoppedAtTime = true;
        }
        return !stopped();
    }

    void walkFolder(const Folder& current) {
        std::error_code error;
        fs::directory_iterator entry(current.path, error);
        for (; !error && entry != fs::directory_iterator() && mayGoOn(); entry.increment(error)) {
            ++survey.entriesLookedAt;
            const std::optional<std::string> name = utf8Of(entry->path().filename());
            if (!name) {
                survey.add(ContentFault::neverSentByBrowser,
                           current.targetPrefix + "(a name that is no text)");
                continue;
            }
            const std::string target = current.targetPrefix + *name;
            std::error_code notFound;
            const bool isFolder = entry->is_directory(notFound);
            if (platform::isLink(entry->path())) {
                // Served wherever it leads, but never walked into or read here: it might lead out
                // of the folder or back into it. A file's name is the server's all the same.
                if (!isFolder) {
                    lookAtName(target);
                }
            } else if (isFolder) {
                waiting.push_back({entry->path(), target + "/"});
            } else {
                lookAtName(target);
                lookAtContent(target);
            }
        }
        if (error && !current.targetPrefix.empty()) {
            survey.add(ContentFault::unreadable, current.targetPrefix);
        }
    }

    void lookAtName(const std::string& target) {
        for (const ContentFault fault : faultsOfName(target)) {
            survey.add(fault, target);
        }
    }

    void lookAtContent(const std::string& target) {
        if (!contentMatters(target)) {
            return;
        }
        // Opened as the server opens it, which refuses a FIFO or a device without waiting.
        platform::RegularFile file((folder + target).c_str());
        std::string start(textTestBytes, '\0');
        std::size_t got = 0;
        if (file.isOpen() && file.sizeWhenOpened() <= largestFile) {
            got = file.read(start.data(), start.size());
        }
        start.resize(got);
        if (const auto fault = faultOfContent(file.isOpen(), file.sizeWhenOpened(), start)) {
            survey.add(*fault, target);
        }
    }

    const std::string folder;
    const LookBounds bounds;
    const std::chrono::steady_clock::time_point began;
    std::vector<Folder> waiting;
    ContentSurvey survey;
};

} // namespace

std::vector<ContentFault> faultsOfName(std::string_view target) {
    std::vector<ContentFault> faults;
    if (!isSentAsItStands(target)) {
        faults.push_back(ContentFault::neverSentByBrowser);
    }
    // In the server's order: without a dot it is an echo, whatever else the name holds.
    if (!namesFile(target)) {
        faults.push_back(ContentFault::noDot);
    } else if (whyRefused(target) != nullptr) {
        faults.push_back(ContentFault::refusedName);
    } else if (isAnsweredAsStyleSheet(target) != endsInCss(target)) {
        faults.push_back(ContentFault::surprisingType);
    }
    return faults;
}

bool contentMatters(std::string_view target) {
    return isSentAsItStands(target) && namesFile(target) && isServableTarget(target);
}

std::optional<ContentFault> faultOfContent(bool opened, std::uint64_t size,
                                           std::string_view firstBytes) {
    if (!opened) {
        return ContentFault::unreadable;
    }
    if (size > largestFile) {
        return ContentFault::tooLarge;
    }
    if (firstBytes.substr(0, textTestBytes).find('\0') != std::string_view::npos) {
        return ContentFault::notText;
    }
    return std::nullopt;
}

void ContentSurvey::add(ContentFault fault, const std::string& target) {
    Found& kind = found[static_cast<std::size_t>(fault)];
    ++kind.count;
    std::vector<std::string>& names = kind.firstNames;
    names.insert(std::upper_bound(names.begin(), names.end(), target), target);
    if (names.size() > namesKept) {
        names.pop_back();
    }
}

ContentSurvey surveyContentFolder(const std::string& folder, LookBounds bounds) {
    return Walk(folder, bounds).run();
}

ContentLook::ContentLook() {
    std::promise<ContentSurvey> promise;
    survey = promise.get_future();
    // With copies of all it uses: a look held up by the system may outlive this object.
    thread = std::thread([promise = std::move(promise), folder = contentFolder]() mutable {
        ContentSurvey found;
        try {
            found = surveyContentFolder(folder);
        } catch (const std::exception&) {
            // Out of memory, say: the look is a help, and says nothing then.
        }
        promise.set_value(std::move(found));
    });
}

ContentLook::~ContentLook() {
    if (!thread.joinable()) {
        return;
    }
    // Joined where its work is done, so that it is not still ending while the process ends.
    if (survey.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        thread.join();
    } else {
        thread.detach();
    }
}

std::optional<ContentSurvey> ContentLook::wait(std::chrono::milliseconds patience) {
    if (!survey.valid() || survey.wait_for(patience) != std::future_status::ready) {
        return std::nullopt;
    }
    thread.join();
    return survey.get();
}
