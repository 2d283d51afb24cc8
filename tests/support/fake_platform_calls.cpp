// The platform calls the library links against, played on the fake's world as Winsock and the
// system would answer them.
#include "tests/support/fake_platform_state.h"

#include "platform/accept_deferral.h"
#include "platform/command_interpreter.h"
#include "platform/socket_api.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fake {
namespace {

// The pause point of WSAStartup and WSACleanup: waits, without the fake's lock, while the test
// holds runtime calls.
void waitWhileRuntimeCallsHeld(std::unique_lock<std::mutex>& guard) {
    State& s = state();
    if (!s.runtimeCallsHeld) {
        return;
    }
    ++s.heldRuntimeCalls;
    // Wakes a test in `waitForHeldRuntimeCalls`. The count is raised first, or the test would look
    // at the old number and sleep on.
    runtimeHoldChanged().notify_all();
    runtimeHoldChanged().wait(guard, [&] { return !state().runtimeCallsHeld; });
    --state().heldRuntimeCalls;
}

// The lookups' last answer, per thread as Winsock keeps it.
thread_local hostent lookupEntry{};
thread_local std::string lookupName;
thread_local std::vector<in_addr> lookupAddresses;
thread_local std::vector<char*> lookupList;
thread_local char* noAliases[1] = {nullptr};

// Counts the call and tells whether the script makes it fail, setting the last error if so.
bool scriptedFailure(Call call) {
    State& s = state();
    // Counted before the rules are looked at, so calls that are made to fail have numbers too.
    const int number = ++s.counts[call];
    // Start-up and clean-up are what change `started`, and the command interpreter needs no socket
    // runtime, so these three are never counted as coming while it was stopped.
    if (call != Call::startup && call != Call::cleanup && call != Call::system && s.started == 0) {
        ++s.whileStopped;
    }
    for (const FailureRule& rule : s.rules) {
        if (rule.call != call || number < rule.first) {
            continue;
        }
        // A rule covers `first` up to but not including `first + count`: 2 and 3 fail calls 2, 3
        // and 4. Where several rules match, the one scripted first gives the code.
        if (rule.count == forever || number < rule.first + rule.count) {
            lastError = rule.code;
            return true;
        }
    }
    return false;
}

// Needs the lock held. Unlike the test side's `made`, it takes a closed socket for none and sets
// the error, so callers only have to return their failure value.
FakeSocket* find(platform::SOCKET s) {
    auto it = state().sockets.find(s);
    if (it == state().sockets.end() || !it->second.open) {
        lastError = WSAENOTSOCK;
        return nullptr;
    }
    return &it->second;
}

// The socket a call is played on: none, with the error set, when the test scripted the call to
// fail or the handle is no open socket.
FakeSocket* socketFor(Call call, platform::SOCKET s) {
    // The script is asked first: a call on a bad handle is still counted, and a scripted code wins
    // over WSAENOTSOCK.
    return scriptedFailure(call) ? nullptr : find(s);
}

// Moves one chunk per step, so a message can be made to come in pieces. The result tells `select`
// whether anything arrived while it waited.
bool releaseNext(FakeSocket& socket) {
    if (socket.later.empty()) {
        return false;
    }
    socket.waiting += socket.later.front();
    socket.later.pop_front();
    return true;
}

// Each socket gets one chunk per sleep, however long the sleep is.
void releaseEverywhere() {
    for (auto& [handle, socket] : state().sockets) {
        releaseNext(socket);
    }
}

// Connections whose time has come join the backlog.
void admitDueConnections() {
    State& st = state();
    // Looks only at the front, which relies on the entries being in order of time. One due at
    // exactly the clock's value is let in.
    while (!st.incomingLater.empty() && st.incomingLater.front().first <= st.clock) {
        st.incoming.push_back(st.incomingLater.front().second);
        st.incomingLater.pop_front();
    }
}

// A close or reset shows only once no chunk is still to come, so data sent before it is read
// first. For a listening socket the question also moves due connections into the backlog.
bool readable(const FakeSocket& socket) {
    if (socket.listening) {
        admitDueConnections();
        return !state().incoming.empty();
    }
    return !socket.waiting.empty() ||
           (socket.later.empty() && (socket.peerClosed || socket.peerReset));
}

// Builds the answer in this thread's own storage, so the caller can read it after the lock is gone
// and other threads' lookups leave it alone. The next lookup on the same thread overwrites it.
hostent* publish(const std::string& name, const std::vector<in_addr>& addresses) {
    lookupName = name;
    lookupAddresses = addresses;
    lookupList.clear();
    // Takes the addresses of the stored copies, not of the argument, which may be a temporary.
    // `lookupAddresses` must not change after this, or the list would point at freed memory.
    for (in_addr& address : lookupAddresses) {
        lookupList.push_back(reinterpret_cast<char*>(&address));
    }
    // Readers of a hostent walk the list until a null pointer.
    lookupList.push_back(nullptr);
    lookupEntry.h_name = lookupName.data();
    lookupEntry.h_aliases = noAliases;
    lookupEntry.h_addrtype = AF_INET;
    lookupEntry.h_length = sizeof(in_addr);
    lookupEntry.h_addr_list = lookupList.data();
    return &lookupEntry;
}

} // namespace
} // namespace fake

namespace platform {

using fake::Call;

int WSAStartup(std::uint16_t version, WSADATA* data) {
    std::unique_lock<std::mutex> guard(fake::lock());
    fake::waitWhileRuntimeCallsHeld(guard);
    fake::State& s = fake::state();
    // Counts failed starts as well, unlike `started`.
    ++s.startups;
    if (fake::scriptedFailure(Call::startup)) {
        return fake::lastError;
    }
    if (data != nullptr) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = version;
        data->wHighVersion = version;
    }
    // Starts nest: after two of them, one WSACleanup still leaves the runtime started.
    ++s.started;
    return 0;
}

int WSACleanup() {
    std::unique_lock<std::mutex> guard(fake::lock());
    fake::waitWhileRuntimeCallsHeld(guard);
    fake::State& s = fake::state();
    ++s.cleanups;
    if (fake::scriptedFailure(Call::cleanup) || s.started == 0) {
        fake::lastError = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    --s.started;
    return 0;
}

int WSAGetLastError() {
    return fake::lastError;
}

void WSASetLastError(int code) {
    fake::lastError = code;
}

SOCKET socket(int, int, int) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::socket)) {
        return INVALID_SOCKET;
    }
    const SOCKET handle = fake::state().nextHandle++;
    fake::state().sockets[handle] = fake::FakeSocket{};
    return handle;
}

int bind(SOCKET s, const sockaddr* address, int) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::bind, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    socket->bound = true;
    // Kept in host order. Port 0 stays 0, as no free port is picked, and a port that is bound
    // already is not refused: a test scripts such a failure with `failCalls`.
    socket->localPort = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    return 0;
}

int listen(SOCKET s, int) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::listen, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    socket->listening = true;
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::accept, s);
    if (socket == nullptr) {
        return INVALID_SOCKET;
    }
    fake::State& st = fake::state();
    // The clock may have moved since the last `select`, so due connections are let in before the
    // backlog is judged empty.
    fake::admitDueConnections();
    if (!socket->listening || st.incoming.empty()) {
        // Nothing would ever arrive: a blocking accept here would hang the test.
        fake::lastError = socket->listening ? WSAEWOULDBLOCK : WSAEINVAL;
        return INVALID_SOCKET;
    }
    const SOCKET connection = st.incoming.front();
    st.incoming.pop_front();
    // The peer is written only where a whole `sockaddr_in` fits; otherwise the connection is
    // handed over without it.
    if (address != nullptr && length != nullptr &&
        *length >= static_cast<int>(sizeof(sockaddr_in))) {
        std::memcpy(address, &st.sockets.at(connection).peer, sizeof(sockaddr_in));
        *length = sizeof(sockaddr_in);
    }
    return connection;
}

int connect(SOCKET s, const sockaddr* address, int) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::connect, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    // Asked before the port, so a second connect gives WSAEISCONN even for a port that refuses.
    if (socket->connected) {
        fake::lastError = WSAEISCONN;
        return SOCKET_ERROR;
    }
    const auto* target = reinterpret_cast<const sockaddr_in*>(address);
    const int port = ntohs(target->sin_port);
    const auto& open = fake::state().openPorts;
    // The port alone decides. The address is kept as the peer's but not checked.
    if (std::find(open.begin(), open.end(), port) == open.end()) {
        fake::lastError = WSAECONNREFUSED;
        return SOCKET_ERROR;
    }
    socket->connected = true;
    socket->hasPeer = true;
    socket->peer = *target;
    // A fixed port in place of one the system would pick, so `getsockname` has an answer without a
    // bind. It replaces a port bound earlier.
    socket->localPort = 40000;
    return 0;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::recv, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    // Charged before it is known whether anything arrived, so a call that ends in 0 or
    // WSAEWOULDBLOCK costs the time too.
    fake::state().clock += socket->recvDelay;
    if (socket->waiting.empty()) {
        // A blocking recv waits for the next arrival.
        fake::releaseNext(*socket);
    }
    if (socket->waiting.empty()) {
        // Asked before the close: a socket with both reports the reset.
        if (socket->peerReset) {
            fake::lastError = WSAECONNRESET;
            return SOCKET_ERROR;
        }
        if (socket->peerClosed) {
            return 0;
        }
        // Nothing would ever arrive: a blocking recv here would hang the test.
        fake::lastError = WSAEWOULDBLOCK;
        return SOCKET_ERROR;
    }
    // The smallest of the buffer, the queue and the limit wins: 100 bytes waiting, read into a
    // large buffer with a limit of 30, come as 30, 30, 30 and 10.
    int count = std::min<int>(length, static_cast<int>(socket->waiting.size()));
    if (socket->recvLimit > 0) {
        count = std::min(count, socket->recvLimit);
    }
    std::memcpy(buffer, socket->waiting.data(), static_cast<std::size_t>(count));
    // A peek leaves the bytes in the queue, so the next call gives them again.
    if ((flags & MSG_PEEK) == 0) {
        socket->waiting.erase(0, static_cast<std::size_t>(count));
    }
    return count;
}

int send(SOCKET s, const char* data, int length, int) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::send, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    // Bytes still waiting to be read do not put the failure off here, as they do in `recv`.
    if (socket->peerReset) {
        fake::lastError = WSAECONNRESET;
        return SOCKET_ERROR;
    }
    // Comes before the timing, so a stalled call costs no time on the clock and leaves no entry in
    // `sendLengths`.
    if (socket->stalledSends > 0) {
        --socket->stalledSends;
        return 0;
    }
    DWORD& clock = fake::state().clock;
    const bool takesNoMore = socket->sentCount >= socket->takeLimit;
    // The values are unsigned, so they are subtracted only when the take lies ahead: a clock of
    // 100 gives 30 for a take at 130, and 0, not a huge number, for one at 80.
    const DWORD wait = socket->nextTakeAt > clock ? socket->nextTakeAt - clock : 0;
    // A timeout of 0 means none, and a wait exactly as long as the timeout still succeeds.
    // `nextTakeAt` stays as it is on failure, so retries get nearer to it: with a wait of 50 and a
    // timeout of 20, two calls fail and the third goes through after 10 more.
    if (socket->sendTimeout != 0 && (takesNoMore || wait > socket->sendTimeout)) {
        clock += socket->sendTimeout;
        fake::lastError = WSAETIMEDOUT;
        return SOCKET_ERROR;
    }
    if (takesNoMore) {
        throw std::logic_error("the fake's peer takes nothing more and the send waits for ever");
    }
    clock += wait;
    socket->nextTakeAt = clock + socket->sendDelay;
    int count = length;
    if (socket->sendLimit > 0) {
        count = std::min(count, socket->sendLimit);
    }
    // `takesNoMore` has ended the call by now, so `takeLimit` is above `sentCount` and the
    // unsigned difference cannot wrap. It stays in 64 bits until the minimum is taken, as the rest
    // may exceed an int. With 90 of 100 bytes taken, a send of 40 moves 10.
    count = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count),
                                                     socket->takeLimit - socket->sentCount));
    socket->sendLengths.push_back(length);
    socket->sentCount += static_cast<std::uint64_t>(count);
    if (!socket->countSentOnly) {
        socket->sent.append(data, static_cast<std::size_t>(count));
    }
    return count;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::ioctlsocket, s);
    if (socket == nullptr || command != static_cast<long>(FIONREAD)) {
        return SOCKET_ERROR;
    }
    // A reader that polls the count and never waits would otherwise not see the later chunks.
    if (socket->releaseOnQuery) {
        fake::releaseNext(*socket);
    }
    *argument = static_cast<u_long>(socket->waiting.size());
    return 0;
}

int shutdown(SOCKET s, int how) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::shutdown, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    // Only recorded: the fake goes on taking sends and reads on the socket.
    socket->shutdowns.push_back(how);
    return 0;
}

int closesocket(SOCKET s) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::closesocket, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    ++socket->closeCount;
    // The entry stays in the map for the test's questions. `find` no longer gives it, so a second
    // close fails with WSAENOTSOCK and leaves `closeCount` alone.
    socket->open = false;
    return 0;
}

int select(int, fd_set* readableSet, fd_set* writable, fd_set* failed, const timeval* timeout) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::select)) {
        return SOCKET_ERROR;
    }
    // Writability and errors are not played: those sets come back empty whatever was asked.
    if (writable != nullptr) {
        writable->fd_count = 0;
    }
    if (failed != nullptr) {
        failed->fd_count = 0;
    }
    if (readableSet == nullptr) {
        return 0;
    }
    // One bad handle fails the whole call. Checking them all first also lets the code below use
    // the result of `find` without a null check.
    for (unsigned i = 0; i < readableSet->fd_count; ++i) {
        if (fake::find(readableSet->fd_array[i]) == nullptr) {
            return SOCKET_ERROR;
        }
    }
    // Packs the ready handles to the front of the caller's own array. `kept` never passes `i`, so
    // no handle is overwritten before it is read. `fd_count` must stay untouched until the end, as
    // the loop runs by it.
    auto collect = [&] {
        unsigned kept = 0;
        for (unsigned i = 0; i < readableSet->fd_count; ++i) {
            if (fake::readable(*fake::find(readableSet->fd_array[i]))) {
                readableSet->fd_array[kept++] = readableSet->fd_array[i];
            }
        }
        return kept;
    };
    // `collect` overwrites the array, and the second pass needs the handles as they were asked.
    fd_set asked = *readableSet;
    unsigned ready = collect();
    if (ready == 0) {
        // Time passes while the caller waits: the next chunk arrives, or the wait runs out.
        bool arrived = false;
        for (unsigned i = 0; i < asked.fd_count; ++i) {
            // `releaseNext` stands left of `||` so that it runs for each socket, even after
            // another has had a chunk.
            arrived = fake::releaseNext(*fake::find(asked.fd_array[i])) || arrived;
        }
        *readableSet = asked;
        ready = collect();
        // Only a wait in which no chunk arrived costs time: 1 second and 500000 microseconds add
        // 1500. The clock moves after `collect`, so a connection that falls due in this wait is
        // reported by the next call.
        if (!arrived && timeout != nullptr) {
            fake::state().clock +=
                static_cast<DWORD>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
        }
    }
    readableSet->fd_count = ready;
    return static_cast<int>(ready);
}

int gethostname(char* name, int length) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::gethostname)) {
        return SOCKET_ERROR;
    }
    std::strncpy(name, "fakehost", static_cast<std::size_t>(length));
    return 0;
}

hostent* gethostbyname(const char* name) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::gethostbyname)) {
        return nullptr;
    }
    // An empty name asks for the local host, the one `gethostname` reports. It is found only if
    // the test has added an entry for it.
    const std::string wanted = *name == '\0' ? "fakehost" : name;
    auto it = fake::state().hosts.find(wanted);
    if (it == fake::state().hosts.end()) {
        fake::lastError = WSAHOST_NOT_FOUND;
        return nullptr;
    }
    return fake::publish(it->second.name, it->second.addresses);
}

hostent* gethostbyaddr(const char* address, int, int) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::gethostbyaddr)) {
        return nullptr;
    }
    in_addr value{};
    // Copied because a char pointer promises no alignment for an `in_addr`.
    std::memcpy(&value, address, sizeof value);
    auto it = fake::state().reverse.find(value.s_addr);
    if (it == fake::state().reverse.end()) {
        fake::lastError = WSANO_DATA;
        return nullptr;
    }
    // The answer lists just the address asked about, not others the name may have.
    return fake::publish(it->second, {value});
}

namespace {

// Takes no lock and asks no script: `getsockname` and `getpeername` do both before they call it.
int nameOfEnd(SOCKET s, sockaddr* address, int* length, bool peer) {
    fake::FakeSocket* socket = fake::find(s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    sockaddr_in record{};
    record.sin_family = AF_INET;
    if (peer) {
        // A peer set by the test is not enough: the socket must be connected as well.
        if (!socket->hasPeer || !socket->connected) {
            fake::lastError = WSAENOTCONN;
            return SOCKET_ERROR;
        }
        record = socket->peer;
    } else {
        if (!socket->bound && !socket->connected) {
            fake::lastError = WSAEINVAL;
            return SOCKET_ERROR;
        }
        // Only the port is filled in; the local address stays 0.0.0.0.
        record.sin_port = htons(static_cast<std::uint16_t>(socket->localPort));
    }
    std::memcpy(address, &record, sizeof record);
    *length = sizeof record;
    return 0;
}

} // namespace

int getsockname(SOCKET s, sockaddr* address, int* length) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::getsockname)) {
        return SOCKET_ERROR;
    }
    return nameOfEnd(s, address, length, false);
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
    std::lock_guard<std::mutex> guard(fake::lock());
    if (fake::scriptedFailure(Call::getpeername)) {
        return SOCKET_ERROR;
    }
    return nameOfEnd(s, address, length, true);
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::FakeSocket* socket = fake::socketFor(Call::setsockopt, s);
    if (socket == nullptr) {
        return SOCKET_ERROR;
    }
    // Other options, and values too short for the type, are accepted without effect.
    if (level == SOL_SOCKET && name == SO_SNDTIMEO && length >= static_cast<int>(sizeof(DWORD))) {
        DWORD milliseconds = 0;
        std::memcpy(&milliseconds, value, sizeof milliseconds);
        socket->sendTimeout = milliseconds;
        socket->sendTimeouts.push_back(milliseconds);
    }
    if (level == SOL_SOCKET && name == SO_LINGER && length >= static_cast<int>(sizeof(linger))) {
        linger setting{};
        std::memcpy(&setting, value, sizeof setting);
        // Worked out anew at each call, so turning linger off again, or giving it a time, clears
        // the flag.
        socket->resetAtClose = setting.l_onoff != 0 && setting.l_linger == 0;
    }
    return 0;
}

DWORD GetLastError() {
    // The same value WSAGetLastError reads: socket and system errors overwrite one another.
    return static_cast<DWORD>(fake::lastError);
}

// Answers as the system does when asked to allocate the buffer, without looking at the flags:
// `buffer` is really the address of a pointer, which receives memory the caller gives back through
// `LocalFree`.
DWORD FormatMessageW(DWORD, const void*, DWORD messageId, DWORD, wchar_t* buffer, DWORD, va_list*) {
    std::wstring text = L"fake message " + std::to_wstring(messageId) + L"\r\n";
    {
        std::lock_guard<std::mutex> guard(fake::lock());
        const auto& messages = fake::state().messages;
        const auto found = messages.find(static_cast<int>(messageId));
        if (found != messages.end()) {
            text = found->second;
        }
    }
    if (text.empty()) {
        // Windows' ERROR_MR_MID_NOT_FOUND: no message for that code.
        fake::lastError = 317;
        return 0;
    }
    // One character more than the text for the closing null, which the returned length leaves out.
    // The memory must come from `malloc`, as `LocalFree` hands it to `free`.
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *reinterpret_cast<wchar_t**>(buffer) = copy;
    return static_cast<DWORD>(text.size());
}

void* LocalFree(void* memory) {
    std::free(memory);
    return nullptr;
}

void Sleep(DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::State& s = fake::state();
    // Returns without pausing the thread. Even a sleep of 0 is recorded and brings each socket its
    // next chunk.
    s.sleeps.push_back(milliseconds);
    s.clock += milliseconds;
    fake::releaseEverywhere();
}

DWORD GetTickCount() {
    std::lock_guard<std::mutex> guard(fake::lock());
    return fake::state().clock;
}

// Recorded; the fake hands over queued connections as they are, nothing held back.
bool deferAcceptUntilData(SOCKET listening, int seconds) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::state().acceptDeferrals.push_back({listening, seconds});
    return false;
}

int system(const char* command) {
    std::lock_guard<std::mutex> guard(fake::lock());
    fake::scriptedFailure(Call::system);
    fake::state().commands.emplace_back(command);
    return 0;
}

} // namespace platform
