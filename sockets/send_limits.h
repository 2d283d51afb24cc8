// How long a socket's sends may wait on the peer, given to it as one value
// (TcpSocket::limitSends): an end for everything still to be sent, and a rule for a peer that
// stops taking bytes. None of it is set unless the caller asks: a plain socket's sends wait as
// long as the system lets them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// Called while a transfer has bytes left, after each of its send calls; it may move the deadline
// and change the idle limit, which hold from the next call on. Held by the socket, with what it
// keeps from one look to the next, for as long as the socket may send.
using SendLook =
    std::function<void(std::optional<std::uint32_t>& deadline, std::uint32_t& idleLimitMs)>;

// A peer that has taken nothing for idleLimitMs (0: no such limit), counted from the start of
// a transfer or the last byte it took, fails the transfer as timed out, so that a peer that keeps
// taking bytes is never cut by it. While bytes are left, no call waits longer than lookEveryMs
// (0: no such bound) before `look` sees how things stand.
struct StallRule {
    std::uint32_t idleLimitMs = 0;
    std::uint32_t lookEveryMs = 0;
    SendLook look;
};

struct SendLimits {
    // A tick of platform::GetTickCount: a send not done by then fails as timed out, however
    // slowly the peer reads. Compared as a difference, so the clock may wrap.
    std::optional<std::uint32_t> deadline;
    StallRule stall;
};
