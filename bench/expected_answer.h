// What a client of the benchmark sends and what it must get back, checked byte for byte.
#pragma once

#include <cstddef>
#include <string>

struct ServedFile {
    std::string urlPath;  // "/f2k.htm"
    std::string contents; // the file's bytes
};

enum class Answer {
    whole,    // our server: its own head, then the file; every byte is known in advance
    bodyOnly, // an HTTP server whose head varies: status 200, then exactly the file
};

// The head a browser sends for a page it navigates to, naming `urlPath` on `port`.
std::string browserRequest(const std::string& urlPath, int port);

// The exact bytes our server answers with for `file`.
std::string wholeAnswer(const ServedFile& file);

// What `answer` must equal (whole) or end with after its head (bodyOnly).
std::string expectedAnswer(const ServedFile& file, Answer kind);

// Bytes beyond what is expected that are read before an answer is given up as wrong.
constexpr std::size_t excessAllowed = 64 * 1024;

// Empty when `answer` is right; what is wrong with it otherwise.
std::string answerFault(const std::string& answer, const std::string& expected, Answer kind);
