// Every limit on how long one connection may keep the server, each with its reason.
//
// The only worker serves one connection at a time, so each limit is what a slow or silent client
// may cost the connections behind it. A stage with two forms gets the first while nobody waits,
// and the crowded one once a connection waits in the listener's backlog: counted from the
// stage's start while reading (TimeAllowance), from the reader's last progress and the crowd's
// arrival while answering.
#pragma once

#include <chrono>
#include <cstdint>

namespace timing {

// Accepting.

// A connection that has sent nothing (a browser's spare connection, an idle client) is handed
// over only once it sends, closes, or this long has passed, so it does not hold up the requests
// behind it: the platform layer holds it aside, on every system alike, and hands over one that has
// sent before one that has only waited. Long enough for a request whose bytes a flooded system
// dropped to be resent several times before its connection could be handed over empty. One handed
// over empty while another connection waits is closed at once, unanswered (a browser sends its
// request again on a fresh connection), so a crowd of them that ran out of time together costs
// the request behind it nothing; with nobody waiting it gets the quiet limit below.
inline constexpr int silentConnectionDeferralSeconds = 7;
// A listener that fails again and again (no descriptors left) is given a rest between rounds of
// accept attempts, so the worker neither spins nor gives up.
inline constexpr std::chrono::milliseconds acceptRetryPause{100};

// Reading the request.

// From the accept to the last line read. With the discard, ten clients that trickle their
// requests in cost one behind them about 2 s.
inline constexpr std::uint32_t requestBudgetMs = 3000;
inline constexpr std::uint32_t crowdedRequestBudgetMs = 150;
// A request, or a rest being discarded, whose bytes have stopped coming is given up after this
// long without a new one, crowded or not. Also for a connection handed over before its first
// byte while nobody waits: the listener held it back until it had been silent for seconds.
inline constexpr std::uint32_t quietLimitMs = 100;

// Answering. A response waits on its reader in the system's send buffer, so what counts is
// whether the reader takes bytes, not how fast (TcpSocket's send limits, set by
// limitResponseTime).

// Alone, a response is given up only once its reader has taken nothing for this long: a reader
// on a slow link that keeps taking bytes gets the whole answer, however long it takes, and one
// that has stopped cannot hold the worker.
inline constexpr std::uint32_t idleReaderMs = 10000;
// The crowded forms, from the first look that finds another connection waiting: a reader that
// has taken nothing for this long gives its turn up (one that never reads would otherwise cost
// each of those waiting the whole idle limit) ...
inline constexpr std::uint32_t stalledReaderMs = 1000;
// ... and the response ends at most this long after the first of them began to wait, counted
// from the last look that found nobody, so that no slow reader holds a waiting one longer.
inline constexpr std::uint32_t crowdedResponseMs = 10000;
// The longest a response waiting on a reader that takes nothing goes without looking at the
// backlog and at whether the server stops: how late a crowd or a stop is seen. A look also
// follows every send call that moved bytes.
inline constexpr std::uint32_t readerLookMs = 250;

// Closing.

// Closing while request bytes are still unread resets the connection, and a reset can destroy
// the response before the client has read it: what still comes is read and dropped first, for
// this long at most.
inline constexpr std::uint32_t discardBudgetMs = 1000;
inline constexpr std::uint32_t crowdedDiscardBudgetMs = 50;

// The socket library keeps its own limits, which the server takes as they are (the library
// cannot see this file): the room in the system's queue of connections not yet accepted
// (TcpListener::backlog), the failed calls that end one accept (TcpListener::acceptAttemptLimit),
// and the retries of an exact transfer (TcpSocket::transferFailureLimit,
// TcpSocket::transferRetryPauseMs). A transfer's time limits are the server's, given to the
// library as numbers.

} // namespace timing
