// The load: clients that each open one connection per request, send a browser's request head,
// read the answer to the close and check every byte of it.
#pragma once

#include "expected_answer.h"

#include <chrono>
#include <cstdint>
#include <string>

struct Tally {
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    double seconds = 0;
    std::string firstFault;
};

// Where a server listens: its port in its network namespace (a descriptor of /proc/PID/ns/net).
struct Target {
    int port = 0;
    int networkNamespace = -1;
};

// Moves the calling thread into the target's network namespace, so that the sockets it makes
// from then on reach the target's loopback.
void enterNetworkNamespace(const Target& target);

// Bytes beyond what is expected that are read before an answer is given up as wrong.
constexpr std::size_t excessAllowed = 64 * 1024;

// `clients` clients in parallel, each serially, until `limit` has passed or `maxRequests`
// requests have been started in all.
Tally runLoad(const Target& target, const std::string& request, const std::string& expected,
              Answer answer, int clients, std::chrono::milliseconds limit,
              std::uint64_t maxRequests);
