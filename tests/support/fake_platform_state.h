// The fake platform's world, shared by its scripting and its calls: the sockets, the script of
// failures, the records and the virtual clock, all under one lock.
#pragma once

#include "tests/support/fake_platform.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake {

struct FailureRule {
    Call call;
    int first;
    int count;
    int code;
};

struct FakeSocket {
    bool open = true;
    bool listening = false;
    bool bound = false;
    bool connected = false;
    bool peerClosed = false;
    bool peerReset = false;
    bool releaseOnQuery = false;
    std::string waiting;
    std::deque<std::string> later;
    std::string sent;
    bool countSentOnly = false;
    std::uint64_t sentCount = 0;
    std::vector<int> sendLengths;
    int recvLimit = 0;
    int sendLimit = 0;
    int stalledSends = 0;
    platform::DWORD sendDelay = 0;
    // When the peer takes its next bytes, on the clock, and how many it takes in all.
    platform::DWORD nextTakeAt = 0;
    std::uint64_t takeLimit = UINT64_MAX;
    platform::DWORD recvDelay = 0;
    platform::DWORD sendTimeout = 0;
    std::vector<platform::DWORD> sendTimeouts;
    int closeCount = 0;
    // SO_LINGER was set on with a time of 0.
    bool resetAtClose = false;
    // The direction of each shutdown call, in order.
    std::vector<int> shutdowns;
    sockaddr_in peer{};
    bool hasPeer = false;
    int localPort = 0;
};

struct HostEntry {
    std::string name;
    std::vector<in_addr> addresses;
};

struct State {
    std::map<Call, int> counts;
    std::vector<FailureRule> rules;
    int startups = 0;
    int cleanups = 0;
    int started = 0;
    int whileStopped = 0;
    bool runtimeCallsHeld = false;
    int heldRuntimeCalls = 0;
    std::vector<platform::DWORD> sleeps;
    platform::DWORD clock = 1000;
    platform::SOCKET nextHandle = 100;
    std::map<platform::SOCKET, FakeSocket> sockets;
    std::deque<platform::SOCKET> incoming;
    // Connections that join `incoming` once the clock reaches their time, in order of it.
    std::deque<std::pair<platform::DWORD, platform::SOCKET>> incomingLater;
    std::vector<int> openPorts;
    std::map<std::string, HostEntry> hosts;
    std::map<std::uint32_t, std::string> reverse;
    std::vector<std::string> commands;
    std::map<int, std::wstring> messages;
    std::vector<AcceptDeferral> acceptDeferrals;
};

// Held by every call and every script or query, so tests may drive the fake from any thread.
inline std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

inline State& state() {
    static State instance;
    return instance;
}

// Told whenever a runtime call is held or the hold ends.
inline std::condition_variable& runtimeHoldChanged() {
    static std::condition_variable changed;
    return changed;
}

// The last error, per thread as Winsock keeps it.
inline thread_local int lastError = 0;

} // namespace fake
