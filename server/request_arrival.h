// Waits, within bounds, on a request's bytes: for the part that the client has said is coming,
// and, once the response is sent, past the part that was left unread. The bounds are in
// server/timing.h.
#pragma once

#include "server/time_allowance.h"

class TcpListener;
class TcpSocket;

// How long a request may take from its accept to its last line read: timing::requestBudgetMs
// while nobody waits behind it, timing::crowdedRequestBudgetMs once someone does.
TimeAllowance requestAllowance(const TcpListener* listener);

// Returns once the request that has begun to arrive is complete, or no new byte has come for
// timing::quietLimitMs, or the peer has closed its side, or the allowance is spent, or
// maxRequestBytes are waiting. Reads nothing: the bytes stay waiting on the socket.
void awaitRequest(TcpSocket& socket, TimeAllowance& allowance);

// Closing a connection while request bytes are still unread resets it, and a reset can destroy
// the response before the client has read it. So when bytes are left, this ends our sending side
// and discards what still comes, until the peer closes, timing::quietLimitMs pass without a byte,
// or timing::discardBudgetMs are up (timing::crowdedDiscardBudgetMs once others wait behind it).
void discardUnreadRequest(TcpSocket& socket, const TcpListener* listener);
