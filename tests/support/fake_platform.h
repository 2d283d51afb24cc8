// A scripted stand-in for the platform layer, linked into tests in place of the real one.
//
// Sockets are numbered handles with a queue of bytes that have arrived, chunks that arrive
// later, and a record of what was sent. Any call can be made to fail from its Nth use on, once
// or for good, with a chosen Winsock code. Sleep and waits advance a virtual clock and are
// recorded instead of taken, so retry rules are tested exactly and fast. Scripting or asking
// about a handle that was never made throws: the fake makes no socket on the way, and its calls
// answer such a handle as Winsock does (WSAENOTSOCK).
#pragma once

#include "platform/socket_api.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

enum class Call {
    startup,
    cleanup,
    socket,
    bind,
    listen,
    accept,
    connect,
    recv,
    send,
    ioctlsocket,
    shutdown,
    closesocket,
    select,
    gethostname,
    gethostbyname,
    gethostbyaddr,
    getsockname,
    getpeername,
    setsockopt,
    system,
};

inline constexpr int forever = -1;

// Forgets every socket, script, count and record. Tests call it through their fixture.
void reset();

// Calls of `call` numbered `first` (1 for the first after reset) onwards fail with `code`:
// `count` calls in all, or every one after it with `forever`. A failed WSAStartup returns the
// code; every other call returns its failure value and leaves the code as the last error.
void failCalls(Call call, int first, int count, int code);
int callCount(Call call);

// The runtime: WSAStartup and WSACleanup calls, and whether it is started now.
int startupCalls();
int cleanupCalls();
bool runtimeStarted();
// Platform calls other than start-up and clean-up that came while the runtime was not started.
int callsWhileStopped();
// A pause point: from hold to release, every WSAStartup and WSACleanup waits inside the fake, so
// a test can keep one thread in the runtime's start-up or clean-up and see what others do then.
void holdRuntimeCalls();
// Waits until `calls` runtime calls are held or `bound` has passed; gives how many are held.
int waitForHeldRuntimeCalls(int calls, std::chrono::milliseconds bound);
void releaseRuntimeCalls();

// Pauses asked of Sleep, in order, in milliseconds; and the virtual clock.
std::vector<platform::DWORD> sleeps();
platform::DWORD now();

// A socket as accept would give it: connected, with an empty queue.
platform::SOCKET openConnection();
// Bytes that have arrived and wait to be read.
void arrive(platform::SOCKET s, const std::string& bytes);
// Chunks that arrive one after another whenever the reader waits (select, Sleep), or, with
// `onQuery`, also at each pending-count query.
void arriveLater(platform::SOCKET s, const std::vector<std::string>& chunks, bool onQuery = false);
// The peer closes its side once every chunk has arrived; recv then gives 0.
void closeByPeer(platform::SOCKET s);
// The peer resets: recv and send fail with WSAECONNRESET once the queue is read.
void resetByPeer(platform::SOCKET s);
// At most this many bytes per recv or send call (the rest stays for the next call).
void limitRecv(platform::SOCKET s, int bytesPerCall);
void limitSend(platform::SOCKET s, int bytesPerCall);
// The next `calls` send calls move nothing and return 0, as a full send buffer can.
void stallSends(platform::SOCKET s, int calls);

// Each recv call takes this long on the virtual clock, as where every call is costly.
void delayRecv(platform::SOCKET s, platform::DWORD millisecondsPerCall);
// The peer takes bytes this long after now and after each take, on the virtual clock, as a slow
// reader does: a send call waits for the next take. A call whose SO_SNDTIMEO ends before it
// fails with WSAETIMEDOUT at that time, having sent nothing, and the peer's wait goes on.
void delaySend(platform::SOCKET s, platform::DWORD millisecondsPerTake);
// Once the peer has taken `bytes` in all it takes nothing more: a send call waits out its
// SO_SNDTIMEO (one without would wait for ever, which the fake refuses by throwing).
void stopTakingAfter(platform::SOCKET s, std::uint64_t bytes);
// The SO_SNDTIMEO values set on a socket, in order, in milliseconds.
std::vector<platform::DWORD> sendTimeouts(platform::SOCKET s);

std::string sentBytes(platform::SOCKET s);
// From now on the bytes sent are counted, neither kept nor read: a transfer of gigabytes can
// come from memory that is reserved but never touched.
void countSentBytesOnly(platform::SOCKET s);
// Bytes taken by send calls, kept or not, and the length each send call was given, in order.
std::uint64_t sentByteCount(platform::SOCKET s);
std::vector<int> sendLengths(platform::SOCKET s);
int waitingBytes(platform::SOCKET s);
int closeCalls(platform::SOCKET s);
// Whether the socket is set to reset at its close (SO_LINGER on, with a time of 0).
bool resetsAtClose(platform::SOCKET s);
int shutdownCalls(platform::SOCKET s);
// What each shutdown call on a socket ended (SD_RECEIVE, SD_SEND, SD_BOTH), in order.
std::vector<int> shutdownDirections(platform::SOCKET s);
bool isOpen(platform::SOCKET s);
// Sockets made or connections opened that are not closed yet.
int openSockets();

// Connections that accept hands out, in order, to whichever listening socket asks. While any
// is queued, every listening socket is readable.
void queueIncoming(platform::SOCKET connection);
// The same, once the clock (now()) reaches `atMs`; calls in order of their times.
void queueIncomingAt(platform::SOCKET connection, platform::DWORD atMs);
// The peer address and port a socket reports, and its local port.
void setPeer(platform::SOCKET s, const std::string& dottedAddress, int port);
void setLocalPort(platform::SOCKET s, int port);
// Whether connect succeeds for this port (it is refused by default).
void acceptConnectionsOn(int port);

// Host names and reverse entries the lookups know; others are not found.
void addHost(const std::string& name, const std::vector<std::string>& dottedAddresses);
void addReverse(const std::string& dottedAddress, const std::string& name);

// The system's message for a code, in place of "fake message <code>\r\n"; an empty text means
// the system has none, so FormatMessageW fails.
void setMessage(int code, const std::wstring& text);

// Commands given to the command interpreter.
std::vector<std::string> commands();

// Each accept deferral asked of the platform, in order: the listening socket and its seconds.
// The fake defers nothing: queued connections are handed over as they are.
struct AcceptDeferral {
    platform::SOCKET listening;
    int seconds;
};
std::vector<AcceptDeferral> acceptDeferrals();

} // namespace fake
