// What /proc tells about a server process: CPU time spent and peak resident memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// The process and every process it has started (a master and its workers).
std::vector<pid_t> processTree(pid_t root);

// User plus system CPU time of the given processes, all their threads included, in µs.
std::uint64_t cpuMicroseconds(const std::vector<pid_t>& processes);

// Peak resident set size (VmHWM) of one process in KiB; 0 when it cannot be read.
std::uint64_t peakResidentKib(pid_t process);
