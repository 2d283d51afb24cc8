// Where the system gives no thread's state to the test (Windows, and Wine in its place), nothing
// is known.
#include "tests/support/thread_state.h"

namespace thread_state {

Watched Watched::thisThread() {
    return Watched(0);
}

std::optional<bool> Watched::asleep() const {
    return std::nullopt;
}

} // namespace thread_state
