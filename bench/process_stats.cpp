/*
 * Reads CPU time and peak memory of a group of processes from /proc. processTree lists a root
 * process with its descendants, and the other two functions sum over such a list. A /proc file
 * that cannot be read yields an empty string and so adds nothing.
 */
#include "process_stats.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string procFolder(pid_t process) {
    return "/proc/" + std::to_string(process);
}

} // namespace

std::vector<pid_t> processTree(pid_t root) {
    std::vector<pid_t> found{root};
    // Walks by index because push_back can move the vector's storage; children appended here are
    // visited in later turns.
    for (std::size_t next = 0; next < found.size(); ++next) {
        std::istringstream children(readWhole(procFolder(found[next]) + "/task/" +
                                              std::to_string(found[next]) + "/children"));
        pid_t child = 0;
        while (children >> child) {
            found.push_back(child);
        }
    }
    return found;
}

std::uint64_t cpuMicroseconds(const std::vector<pid_t>& processes) {
    std::uint64_t nanoseconds = 0;
    for (pid_t process : processes) {
        std::error_code error;
        for (std::filesystem::directory_iterator task(procFolder(process) + "/task", error), end;
             !error && task != end; task.increment(error)) {
            // The first field of schedstat is the time spent on a CPU.
            std::istringstream fields(readWhole(task->path() / "schedstat"));
            std::uint64_t onCpu = 0;
            fields >> onCpu;
            nanoseconds += onCpu;
        }
    }
    // Divided once after summing, so fractions of a microsecond are not lost per thread.
    return nanoseconds / 1000;
}

std::uint64_t peakResidentKib(const std::vector<pid_t>& processes) {
    std::uint64_t total = 0;
    for (pid_t process : processes) {
        std::istringstream status(readWhole(procFolder(process) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                total += std::stoull(line.substr(6));
            }
        }
    }
    return total;
}
