// Whether a thread sleeps in the system, where the system tells: a test that holds one thread and
// expects another to wait behind it learns whether the other got as far as waiting, or was only
// kept from running.
#pragma once

#include <optional>

namespace thread_state {

class Watched {
public:
    // The calling thread, to be asked about from another.
    static Watched thisThread();

    // True while the thread sleeps in the system, false while it runs or waits for a processor;
    // empty where the system does not tell.
    std::optional<bool> asleep() const;

private:
    explicit Watched(long id) : systemId(id) {}
    long systemId;
};

} // namespace thread_state
