/*
 * The test's side of the fake: it scripts the sockets, failures, hosts and clock that the platform
 * calls play on, and reads back what those calls recorded. Both sides share one state behind one
 * lock, and lists and texts are handed out as copies, so a test can look at them while other
 * threads go on. A test typically opens a connection, scripts it by its handle and queues it for
 * accept.
 */
#include "tests/support/fake_platform.h"

#include "tests/support/fake_platform_state.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fake {
namespace {

// A socket the test asks about: one that was never made is a mistake in the test, not a socket.
FakeSocket& made(platform::SOCKET s) {
    // Needs the lock held. A closed socket is still found, because closing only clears its `open`,
    // so a test can ask for its bytes and close count afterwards.
    auto it = state().sockets.find(s);
    if (it == state().sockets.end()) {
        throw std::invalid_argument("fake: socket " + std::to_string(s) + " was never made");
    }
    return it->second;
}

in_addr addressOf(const std::string& dotted) {
    in_addr address{};
    address.s_addr = ::inet_addr(dotted.c_str());
    return address;
}

} // namespace

void reset() {
    std::lock_guard<std::mutex> guard(lock());
    state() = State{};
    // The last error is kept outside `State`, so replacing the state does not clear it.
    lastError = 0;
    runtimeHoldChanged().notify_all();
}

void failCalls(Call call, int first, int count, int code) {
    std::lock_guard<std::mutex> guard(lock());
    // Rules add up rather than replace one another. Numbers count from the reset, not from here:
    // `first` 3 with `count` 2 fails the third and fourth call, even if two were made before the
    // rule was added.
    state().rules.push_back({call, first, count, code});
}

int callCount(Call call) {
    std::lock_guard<std::mutex> guard(lock());
    return state().counts[call];
}

int startupCalls() {
    std::lock_guard<std::mutex> guard(lock());
    return state().startups;
}

int cleanupCalls() {
    std::lock_guard<std::mutex> guard(lock());
    return state().cleanups;
}

bool runtimeStarted() {
    std::lock_guard<std::mutex> guard(lock());
    return state().started > 0;
}

int callsWhileStopped() {
    std::lock_guard<std::mutex> guard(lock());
    return state().whileStopped;
}

void holdRuntimeCalls() {
    std::lock_guard<std::mutex> guard(lock());
    state().runtimeCallsHeld = true;
}

int waitForHeldRuntimeCalls(int calls, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(lock());
    // Each call that enters the hold wakes this wait. Running out of time is no error here, so the
    // caller has to compare the count it gets with the one it asked for.
    runtimeHoldChanged().wait_for(guard, bound, [&] { return state().heldRuntimeCalls >= calls; });
    return state().heldRuntimeCalls;
}

void releaseRuntimeCalls() {
    std::lock_guard<std::mutex> guard(lock());
    state().runtimeCallsHeld = false;
    runtimeHoldChanged().notify_all();
}

std::vector<platform::DWORD> sleeps() {
    std::lock_guard<std::mutex> guard(lock());
    return state().sleeps;
}

platform::DWORD now() {
    std::lock_guard<std::mutex> guard(lock());
    return state().clock;
}

platform::SOCKET openConnection() {
    std::lock_guard<std::mutex> guard(lock());
    // Sockets made by the platform's `socket` draw on the same counter and closed handles are not
    // used again, so a record stays tied to one socket until the reset.
    const platform::SOCKET handle = state().nextHandle++;
    FakeSocket& socket = state().sockets[handle];
    socket.connected = true;
    socket.hasPeer = true;
    socket.peer.sin_family = AF_INET;
    socket.peer.sin_addr = addressOf("127.0.0.1");
    // The peer's port is stored in network order, as Winsock reports it; `localPort` is in host
    // order and converted when asked for.
    socket.peer.sin_port = htons(50000);
    socket.localPort = 8085;
    return handle;
}

void arrive(platform::SOCKET s, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).waiting += bytes;
}

void arriveLater(platform::SOCKET s, const std::vector<std::string>& chunks, bool onQuery) {
    std::lock_guard<std::mutex> guard(lock());
    FakeSocket& socket = made(s);
    // New chunks queue behind those still to come, but `onQuery` is replaced for the whole socket,
    // earlier chunks included.
    socket.later.insert(socket.later.end(), chunks.begin(), chunks.end());
    socket.releaseOnQuery = onQuery;
}

void closeByPeer(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).peerClosed = true;
}

void resetByPeer(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).peerReset = true;
}

void limitRecv(platform::SOCKET s, int bytesPerCall) {
    std::lock_guard<std::mutex> guard(lock());
    // Applied only when positive, so 0 lifts the limit.
    made(s).recvLimit = bytesPerCall;
}

void limitSend(platform::SOCKET s, int bytesPerCall) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).sendLimit = bytesPerCall;
}

void stallSends(platform::SOCKET s, int calls) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).stalledSends = calls;
}

void delayRecv(platform::SOCKET s, platform::DWORD millisecondsPerCall) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).recvDelay = millisecondsPerCall;
}

void delaySend(platform::SOCKET s, platform::DWORD millisecondsPerTake) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).sendDelay = millisecondsPerTake;
    // The first take is timed from this call, not from the first send. With the clock at 100 and a
    // delay of 30 it is due at 130: a send at 110 waits 20, and the next take is due at 160.
    made(s).nextTakeAt = state().clock + millisecondsPerTake;
}

void stopTakingAfter(platform::SOCKET s, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock());
    // Compared with all that was ever sent, so bytes taken before this call count too: after 100
    // bytes, a limit of 80 stops the very next send.
    made(s).takeLimit = bytes;
}

std::vector<platform::DWORD> sendTimeouts(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).sendTimeouts;
}

std::string sentBytes(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).sent;
}

void countSentBytesOnly(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    // What was kept before stays in `sent`, and the count runs on over both.
    made(s).countSentOnly = true;
}

std::uint64_t sentByteCount(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).sentCount;
}

std::vector<int> sendLengths(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    // These are the lengths asked, which can exceed what was taken. Calls that failed or stalled
    // are not among them.
    return made(s).sendLengths;
}

int waitingBytes(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    // Chunks still to arrive are not counted.
    return static_cast<int>(made(s).waiting.size());
}

bool resetsAtClose(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).resetAtClose;
}

int closeCalls(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).closeCount;
}

int shutdownCalls(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return static_cast<int>(made(s).shutdowns.size());
}

std::vector<int> shutdownDirections(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).shutdowns;
}

bool isOpen(platform::SOCKET s) {
    std::lock_guard<std::mutex> guard(lock());
    return made(s).open;
}

int openSockets() {
    std::lock_guard<std::mutex> guard(lock());
    return static_cast<int>(std::count_if(state().sockets.begin(), state().sockets.end(),
                                          [](const auto& entry) { return entry.second.open; }));
}

void queueIncoming(platform::SOCKET connection) {
    std::lock_guard<std::mutex> guard(lock());
    // Called for its check alone: an unknown handle throws before it is queued.
    made(connection);
    state().incoming.push_back(connection);
}

void queueIncomingAt(platform::SOCKET connection, platform::DWORD atMs) {
    std::lock_guard<std::mutex> guard(lock());
    made(connection);
    // Kept in the order of the calls, not sorted. Admission stops at the first entry not yet due,
    // so one for 500 queued before one for 200 holds the second back until 500.
    state().incomingLater.emplace_back(atMs, connection);
}

void setPeer(platform::SOCKET s, const std::string& dottedAddress, int port) {
    std::lock_guard<std::mutex> guard(lock());
    FakeSocket& socket = made(s);
    socket.hasPeer = true;
    socket.peer.sin_family = AF_INET;
    socket.peer.sin_addr = addressOf(dottedAddress);
    socket.peer.sin_port = htons(static_cast<std::uint16_t>(port));
}

void setLocalPort(platform::SOCKET s, int port) {
    std::lock_guard<std::mutex> guard(lock());
    made(s).localPort = port;
}

void acceptConnectionsOn(int port) {
    std::lock_guard<std::mutex> guard(lock());
    state().openPorts.push_back(port);
}

void addHost(const std::string& name, const std::vector<std::string>& dottedAddresses) {
    std::lock_guard<std::mutex> guard(lock());
    HostEntry entry{name, {}};
    for (const std::string& dotted : dottedAddresses) {
        entry.addresses.push_back(addressOf(dotted));
    }
    // Adding a name again replaces its addresses instead of extending them.
    state().hosts[name] = entry;
}

void addReverse(const std::string& dottedAddress, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock());
    // The key is the address in network order, the form `gethostbyaddr` copies from its caller, so
    // the two match without conversion.
    state().reverse[addressOf(dottedAddress).s_addr] = name;
}

void setMessage(int code, const std::wstring& text) {
    std::lock_guard<std::mutex> guard(lock());
    state().messages[code] = text;
}

std::vector<std::string> commands() {
    std::lock_guard<std::mutex> guard(lock());
    return state().commands;
}

std::vector<AcceptDeferral> acceptDeferrals() {
    std::lock_guard<std::mutex> guard(lock());
    return state().acceptDeferrals;
}

} // namespace fake
