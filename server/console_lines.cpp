/*
 * Gathers a message as unbreakable words, then fills each line with as many as fit before starting
 * the next. Plain text is split at spaces while names go in whole, so a path with spaces is never
 * broken.
 */
#include "server/console_lines.h"

#include <algorithm>
#include <utility>

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        // Spaces in a row or at either end give empty pieces, dropped here.
        if (end > start) {
            words.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

std::size_t columnsOf(std::string_view text) {
    std::size_t columns = 0;
    for (const char byte : text) {
        // Every byte but a continuation byte begins a character.
        if ((static_cast<unsigned char>(byte) & 0xc0) != 0x80) {
            ++columns;
        }
    }
    return columns;
}

std::string wrappedLines(const std::vector<std::string>& words, std::size_t width) {
    std::string text;
    std::size_t lineColumns = 0;
    for (const std::string& word : words) {
        const std::size_t columns = columnsOf(word);
        // At width 10, a line of 4 columns takes a word of 5 (4 + 1 + 5 = 10), not one of 6.
        if (lineColumns > 0 && lineColumns + 1 + columns > width) {
            text += '\n';
            lineColumns = 0;
        }
        if (lineColumns > 0) {
            text += ' ';
            ++lineColumns;
        }
        text += word;
        lineColumns += columns;
    }
    // No words give an empty string, not a blank line.
    if (!text.empty()) {
        text += '\n';
    }
    return text;
}

ConsoleMessage& ConsoleMessage::text(std::string_view plain) {
    for (std::string& word : wordsOf(plain)) {
        words.push_back(std::move(word));
    }
    return *this;
}

ConsoleMessage& ConsoleMessage::name(std::string whole) {
    words.push_back(std::move(whole));
    return *this;
}

std::string ConsoleMessage::lines() const {
    return wrappedLines(words);
}
