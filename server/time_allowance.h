// How long one connection may keep the only worker: a stage gets its full time while nobody
// waits, and a much shorter one once a connection waits in the listener's backlog, so that a
// slow client costs those behind it little.
#pragma once

#include <cstdint>

class TcpListener;
class TcpSocket;

// Sets the limits of the response about to be sent on `socket` (timing.h, Answering): while
// nobody waits, the reader may take its time as long as it takes bytes; once a connection waits
// in `listener`'s backlog, the crowded rules hold; once the listener is released (the server
// stops), the response is given up at the next look. Without a listener only the idle limit
// holds.
void limitResponseTime(TcpSocket& socket, const TcpListener* listener);

// A stage of reading, counted from its start.
class TimeAllowance {
public:
    // Starts now. Without a listener (null) nobody is ever seen waiting.
    TimeAllowance(std::uint32_t aloneMs, std::uint32_t crowdedMs, const TcpListener* listener);

    // Milliseconds left, 0 once spent. Looks at the backlog only while nobody has been seen
    // waiting yet: once others wait, the short time holds for good.
    std::uint32_t leftLookingAtBacklog();
    // Milliseconds left by what is known so far, without looking at the backlog.
    std::uint32_t left() const;

private:
    std::uint32_t startedAt;
    std::uint32_t allowed;
    std::uint32_t crowded;
    const TcpListener* listener;
    bool othersSeen = false;
};
