// The response to one request, and what the trace says of the choice: the default page, a file of
// the content folder, or the echo of target and body, behind a fixed HTTP/1.0 head. The builder
// only chooses and reads; its caller writes the trace and tells who needs to know of a file not
// served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The largest file served, in bytes: a response is held whole in memory and traced whole.
inline constexpr std::uint64_t largestFile = 16 * 1024 * 1024;

// A file asked for that was not served, and why.
struct UnservedFile {
    // The path as it was asked of the system, or where a refused name would have been.
    std::string path;
    // False when the name was refused before the system was asked.
    bool lookedFor;
    std::string why;
};

// What the trace says of a request, in the order it is written: `label`, then `shown` as
// text from outside, then `sizeLabel` and `size`, a line end, and `closing`.
struct ResponseTrace {
    std::string_view label;
    std::string_view shown;
    std::string_view sizeLabel;
    std::size_t size;
    std::string_view closing;
};

struct ChosenResponse {
    // The head, then the content: one text, so that a file's bytes are never moved once read.
    std::string text;
    // One of the builder's own Content-Type lines or the caller's `pageType`.
    std::string_view typeLine;
    std::optional<UnservedFile> unserved;
    // Views into the request's texts and the builder's words: valid while the request's are.
    ResponseTrace trace;
};

// The response for a request of `messageText` with `target` and `body` as the handler took them
// from it. `pageType` is the Content-Type line of the operator's own pages and files.
ChosenResponse chooseResponse(const std::string& messageText, const std::string& target,
                              const std::string& body, const std::string& pageType);
