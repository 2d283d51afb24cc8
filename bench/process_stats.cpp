#include "process_stats.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

std::vector<pid_t> processTree(pid_t root) {
    std::vector<pid_t> found{root};
    for (std::size_t next = 0; next < found.size(); ++next) {
        const std::string base = "/proc/" + std::to_string(found[next]) + "/task/";
        std::istringstream children(readWhole(base + std::to_string(found[next]) + "/children"));
        pid_t child = 0;
        while (children >> child) {
            found.push_back(child);
        }
    }
    return found;
}

std::uint64_t cpuMicroseconds(const std::vector<pid_t>& processes) {
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    std::uint64_t ticks = 0;
    for (pid_t process : processes) {
        const std::string stat = readWhole("/proc/" + std::to_string(process) + "/stat");
        // The command name in parentheses may hold blanks; the fields after it are plain.
        const std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string skipped;
        // State, then fields 4 to 13; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 13; ++i) {
            fields >> skipped;
        }
        std::uint64_t user = 0;
        std::uint64_t system = 0;
        fields >> user >> system;
        ticks += user + system;
    }
    return ticks * 1000000 / static_cast<std::uint64_t>(ticksPerSecond);
}

std::uint64_t peakResidentKib(pid_t process) {
    std::istringstream status(readWhole("/proc/" + std::to_string(process) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}
