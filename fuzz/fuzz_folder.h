// A private working folder for a fuzz run: a content folder "../repo/" with a few files, and
// canary files around it that no response may ever contain.
#pragma once

#include <filesystem>
#include <string_view>

// The line every canary file holds, again and again. No echo can make it: a target stops at its
// first space and a body line holds no colon.
inline constexpr std::string_view canaryText = "canary 9d41e7: above the content folder\n";

class FuzzFolder {
public:
    // Builds the folder under the system's temporary folder.
    FuzzFolder();
    ~FuzzFolder();
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    // The content folder as the server names it, made absolute and normal.
    const std::filesystem::path& contentFolder() const { return content; }

    // Makes work/ the current working folder for one run and returns to the old one after it,
    // so the fuzzer's own relative paths (corpus, artifacts) keep their meaning.
    class Visit {
    public:
        explicit Visit(const FuzzFolder& folder);
        ~Visit();
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

    private:
        int previous;
    };

private:
    std::filesystem::path root;
    std::filesystem::path content;
};
