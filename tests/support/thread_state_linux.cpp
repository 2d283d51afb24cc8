// Linux tells each thread's state in the third field of /proc/self/task/<id>/stat.
#include "tests/support/thread_state.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace thread_state {

Watched Watched::thisThread() {
    return Watched(static_cast<long>(::gettid()));
}

std::optional<bool> Watched::asleep() const {
    std::ifstream stat("/proc/self/task/" + std::to_string(systemId) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The command name before the state is in parentheses and may itself hold spaces or ')'.
    const std::string::size_type nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) {
        return std::nullopt;
    }
    switch (line[nameEnd + 2]) {
    case 'S':
    case 'D':
        return true;
    case 'R':
        return false;
    default:
        return std::nullopt;
    }
}

} // namespace thread_state
