// The load: clients that each open one connection per request, send a browser's request head,
// read the answer to the close and check every byte of it.
#pragma once

#include "expected_answer.h"
#include "server_target.h"

#include <chrono>
#include <cstdint>
#include <string>

struct Tally {
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    double seconds = 0;
    std::string firstFault;
};

// `clients` clients in parallel, each serially, until `limit` has passed or `maxRequests`
// requests have been started in all.
Tally runLoad(const Target& target, const std::string& request, const std::string& expected,
              Answer answer, int clients, std::chrono::milliseconds limit,
              std::uint64_t maxRequests);
