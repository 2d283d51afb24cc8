// Text for a console of the default width: lines broken between words, so none wraps mid-word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A default console is 80 columns wide; a line of 80 would push the cursor onto a blank line.
inline constexpr std::size_t consoleLineWidth = 79;

// The words of a plain text, split at its spaces.
std::vector<std::string> wordsOf(std::string_view text);

// The columns UTF-8 text takes: one per character.
std::size_t columnsOf(std::string_view text);

// The words joined by spaces into lines of at most `width` columns, each ended by a line feed.
// A word is never broken: one wider than a line (a long path) stands on a line of its own.
std::string wrappedLines(const std::vector<std::string>& words,
                         std::size_t width = consoleLineWidth);

// A message for the console: plain text split into words, and names (a path, a URL) kept whole,
// in the order given.
class ConsoleMessage {
public:
    ConsoleMessage& text(std::string_view plain);
    ConsoleMessage& name(std::string whole);
    // The message in lines of at most the console's width.
    std::string lines() const;

private:
    std::vector<std::string> words;
};
