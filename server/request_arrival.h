// Waits, within bounds, for the part of a request that the client has said is coming.
#pragma once

#include "server/time_allowance.h"

class TcpListener;
class TcpSocket;

// How long a request may take from its accept to its last line read: a few seconds while nobody
// waits behind it, 150 ms once someone does.
TimeAllowance requestAllowance(const TcpListener* listener);

// Returns once the request that has begun to arrive is complete, or no new byte has come for
// about 100 ms, or the peer has closed its side, or the allowance is spent, or maxRequestBytes are
// waiting. Reads nothing: the bytes stay waiting on the socket.
void awaitRequest(TcpSocket& socket, TimeAllowance& allowance);

// Closing a connection while request bytes are still unread resets it, and a reset can destroy
// the response before the client has read it. So when bytes are left, this ends our sending side
// and discards what still comes, until the peer closes, about 100 ms pass without a byte, or
// about a second is up (50 ms once others wait behind it).
void discardUnreadRequest(TcpSocket& socket, const TcpListener* listener);
