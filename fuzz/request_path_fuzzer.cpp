// The whole request path over the scripted fake: the input arrives in chunks whose sizes the
// first bytes choose, the peer may close or reset after it, and the response sent must be one
// well-formed answer without a canary byte, on a connection closed exactly once.
#include "fuzz/fuzz_folder.h"
#include "fuzz/response_check.h"
#include "server/request_handler.h"
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::array<std::size_t, 8> largestChunks = {1, 2, 3, 7, 64, 512, 4096, SIZE_MAX};

enum class PeerEnd { staysOpen, closes, resets };

struct Shape {
    std::size_t largestChunk;
    bool releaseOnQuery;
    bool firstChunkWaiting;
    bool sendsInPieces;
    PeerEnd peerEnd;
};

Shape shapeOf(std::uint8_t bits) {
    const int end = (bits >> 6) % 3;
    return {largestChunks[bits & 7], (bits & 8) != 0, (bits & 16) != 0, (bits & 32) != 0,
            end == 0   ? PeerEnd::staysOpen
            : end == 1 ? PeerEnd::closes
                       : PeerEnd::resets};
}

// Chunk sizes from 1 to the largest, drawn from the seed byte.
std::vector<std::string> split(const std::string& bytes, std::size_t largest, std::uint8_t seed) {
    std::vector<std::string> chunks;
    std::uint32_t state = 0x9e3779b9u ^ seed;
    for (std::size_t at = 0; at < bytes.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t size = largest == SIZE_MAX ? bytes.size() : 1 + state % largest;
        chunks.push_back(bytes.substr(at, size));
        at += size;
    }
    return chunks;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fault: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder folder;
    // The trace would cost most of the run; the check looks at what is sent.
    static const bool quiet = (std::cout.rdbuf(nullptr), true);
    (void)quiet;
    const FuzzFolder::Visit inWorkFolder(folder);
    if (size < 2) {
        return 0;
    }
    const Shape shape = shapeOf(data[0]);
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    fake::reset();
    const platform::SOCKET connection = fake::openConnection();
    std::vector<std::string> chunks = split(bytes, shape.largestChunk, data[1]);
    if (shape.firstChunkWaiting && !chunks.empty()) {
        fake::arrive(connection, chunks.front());
        chunks.erase(chunks.begin());
    }
    fake::arriveLater(connection, chunks, shape.releaseOnQuery);
    if (shape.peerEnd == PeerEnd::closes) {
        fake::closeByPeer(connection);
    } else if (shape.peerEnd == PeerEnd::resets) {
        fake::resetByPeer(connection);
    }
    if (shape.sendsInPieces) {
        fake::limitSend(connection, 1 + data[1] % 97);
    }
    // A peer that takes each piece slowly runs into the send deadline.
    const bool slowPeer = shape.sendsInPieces && (data[1] & 0x80) != 0;
    if (slowPeer) {
        fake::delaySend(connection, 400 + 100 * (data[1] & 0x0f));
    }

    bool sendFailed = false;
    try {
        RequestHandler handler(connection);
        handler.handle();
    } catch (const std::runtime_error&) {
        sendFailed = true;
    }

    const std::string sent = fake::sentBytes(connection);
    if (fake::closeCalls(connection) != 1) {
        fault("the connection is not closed exactly once");
    }
    if (sendFailed && shape.peerEnd != PeerEnd::resets && !slowPeer) {
        fault("a send failed on a connection that stayed up");
    }
    if (sendFailed) {
        // An abandoned response is cut short; what was sent still begins as a response does.
        const std::string head = "HTTP/1.0 200 OK\n";
        if (sent.compare(0, std::min(sent.size(), head.size()), head, 0,
                         std::min(sent.size(), head.size())) != 0) {
            fault("an abandoned response does not begin as a response");
        }
    } else if (!sent.empty()) {
        requireWellFormed(sent);
    }
    requireNoCanary(sent);
    return 0;
}
