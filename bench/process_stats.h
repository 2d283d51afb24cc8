// What /proc tells about a server process: CPU time spent and peak resident memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// The process and every process it has started (a master and its workers).
std::vector<pid_t> processTree(pid_t root);

// On-CPU time of every live thread of the given processes, user and system, in µs. It is the
// scheduler's own count in nanoseconds, fine enough for windows under a second where the tick
// counts of /proc/PID/stat are 10 ms coarse; the time of threads that have ended is not in it,
// and the servers measured keep their threads for the whole run.
std::uint64_t cpuMicroseconds(const std::vector<pid_t>& processes);

// Peak resident set size (VmHWM) of the given processes in KiB, summed; 0 when it cannot be read.
std::uint64_t peakResidentKib(const std::vector<pid_t>& processes);
