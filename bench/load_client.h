// The load: clients that each open one connection per request, send a browser's request head,
// read the answer to the close and check every byte of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct ServedFile {
    std::string urlPath;  // "/f2k.htm"
    std::string contents; // the file's bytes
};

enum class Answer {
    whole,    // our server: its own head, then the file; every byte is known in advance
    bodyOnly, // an HTTP server whose head varies: status 200, then exactly the file
};

struct Tally {
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    double seconds = 0;
    std::string firstFault;
};

// The head a browser sends for a page it navigates to, naming `urlPath` on `port`.
std::string browserRequest(const std::string& urlPath, int port);

// The exact bytes our server answers with for `file`.
std::string wholeAnswer(const ServedFile& file);

// `clients` clients in parallel, each serially, until `limit` has passed or `maxRequests`
// requests have been started in all.
Tally runLoad(int port, const std::string& request, const std::string& expected, Answer answer,
              int clients, std::chrono::milliseconds limit, std::uint64_t maxRequests);
