// Requests per second, server CPU per request, the wait of a request behind silent connections
// and peak memory of static file serving, for our server and for reference servers on the same
// files in the same run. Started by bench/run.sh, which starts the servers and passes their ports
// and process ids.
#include "load_client.h"
#include "process_stats.h"
#include "server_target.h"
#include "silent_probe.h"
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The label is the key under which figures, waits and faults are stored, so it must differ between
// servers. The pid is the root of the process tree whose CPU time and memory are read.
struct Server {
    std::string label;
    Target target;
    pid_t pid = 0;
    Answer answer = Answer::bodyOnly;
};

// Filled once by parse and constant from then on. The initial values below hold for flags that are
// not given.
struct Options {
    std::string contentFolder;
    std::vector<std::string> fileNames;
    std::vector<Server> servers;
    std::vector<std::string> baselines;
    // Each server against the one it is measured against: ours on a sink against the floor that
    // writes the same trace to the same kind of sink.
    std::vector<std::pair<std::string, std::string>> pairs;
    // Label of the server for which a memory limit is printed; it changes nothing in the
    // measuring.
    std::string measuredMemory;
    // Trace files truncated before every window, and those left to grow up to growingLimit.
    std::vector<std::string> traceFiles;
    std::vector<std::string> growingTraceFiles;
    // Each is between 0 and 50 after parse; with none given, the probing and its table are left
    // out.
    std::vector<int> silentCounts;
    // Labels of the servers to probe; empty stands for all of them.
    std::vector<std::string> probedServers;
    std::string probeFile;
    int probesPerRound = 5;
    int rounds = 5;
    // Used for the parallel windows only; the serial ones always run one client.
    int clients = 8;
    std::chrono::milliseconds window{800};
    // Shared by all clients of one window, which ends at this count or at the time limit,
    // whichever comes first.
    std::uint64_t maxRequests = 50000;
};

// One value per round for each figure of one server and file.
struct Figures {
    // Each window appends exactly one rate and one CPU value, even when no answer was good, so
    // index r is round r in all four vectors and two servers can be compared round by round.
    std::vector<double> serialRate;
    std::vector<double> parallelRate;
    std::vector<double> serialCpu;
    std::vector<double> parallelCpu;
};

// The request behind silent connections: per round the median of its probes, in ms, and the
// slowest probe of all.
struct Waits {
    // A round whose probes all failed adds nothing, so this can be shorter than the number of
    // rounds.
    std::vector<double> medians;
    // Taken over all rounds from successful probes only; stays 0 when there was none.
    double slowest = 0;
};

// A trace left to grow is truncated only past this, to keep it from filling the disk.
constexpr std::uintmax_t growingLimit = std::uintmax_t{2} << 30;

// Exits with 2, which keeps a wrong call apart from the 1 that main returns for bad answers. As it
// does not return, callers need no path for going on after it.
[[noreturn]] void usage(const char* message) {
    std::cerr << "http_bench: " << message
              << "\nusage: http_bench --content DIR --file NAME... --server LABEL PORT PID "
                 "whole|body... [--baseline LABEL]... [--pair LABEL BASE]... [--memory LABEL] "
                 "[--trace FILE]... "
                 "[--growing-trace FILE]... [--silent N]... [--probe-server LABEL]... "
                 "[--probe-file NAME] [--probes N] [--rounds N] [--clients N] [--window-ms N] "
                 "[--max-requests N]\n";
    std::exit(2);
}

// Reads the flags from left to right in any order. Flags for lists add an entry each time, while
// for single values the last one given wins.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Moves the loop's own index, so that a value is never taken for a flag. With --server at
        // index 1, its four values are read from 2 to 5 and the loop goes on at 6.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(("missing value after " + flag).c_str());
            }
            return argv[++i];
        };
        if (flag == "--content") {
            options.contentFolder = next();
        } else if (flag == "--file") {
            options.fileNames.push_back(next());
        } else if (flag == "--server") {
            Server server;
            server.label = next();
            server.target.port = std::stoi(next());
            server.pid = static_cast<pid_t>(std::stol(next()));
            const std::string kind = next();
            if (kind != "whole" && kind != "body") {
                usage("answer kind must be whole or body");
            }
            server.answer = kind == "whole" ? Answer::whole : Answer::bodyOnly;
            // Loopback is separate in each network namespace, so a port alone does not name a
            // server that runs in its own. The descriptor opened here travels with the target to
            // the client threads, which enter the namespace before they connect. A pid that no
            // longer exists is noticed here, before anything is measured.
            const std::string namespacePath = "/proc/" + std::to_string(server.pid) + "/ns/net";
            server.target.networkNamespace = ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
            if (server.target.networkNamespace < 0) {
                usage(("cannot open " + namespacePath).c_str());
            }
            options.servers.push_back(server);
        } else if (flag == "--baseline") {
            options.baselines.push_back(next());
        } else if (flag == "--pair") {
            // The label is read in a statement of its own because C++ does not fix the order in
            // which arguments are evaluated: two next() calls in one argument list could swap
            // label and base.
            std::string label = next();
            options.pairs.emplace_back(std::move(label), next());
        } else if (flag == "--memory") {
            options.measuredMemory = next();
        } else if (flag == "--trace") {
            options.traceFiles.push_back(next());
        } else if (flag == "--growing-trace") {
            options.growingTraceFiles.push_back(next());
        } else if (flag == "--probe-server") {
            options.probedServers.push_back(next());
        } else if (flag == "--silent") {
            // Values out of range are pulled in rather than refused: 80 becomes 50 and -3 becomes
            // 0.
            options.silentCounts.push_back(std::clamp(std::stoi(next()), 0, 50));
        } else if (flag == "--probe-file") {
            options.probeFile = next();
        } else if (flag == "--probes") {
            options.probesPerRound = std::max(1, std::stoi(next()));
        } else if (flag == "--rounds") {
            options.rounds = std::max(1, std::stoi(next()));
        } else if (flag == "--clients") {
            options.clients = std::max(1, std::stoi(next()));
        } else if (flag == "--window-ms") {
            options.window = std::chrono::milliseconds(std::max(50, std::stoi(next())));
        } else if (flag == "--max-requests") {
            // The type is spelled out because the two arguments differ in type and std::max could
            // not deduce a common one.
            options.maxRequests = std::max<std::uint64_t>(1, std::stoull(next()));
        } else {
            usage(("unknown argument " + flag).c_str());
        }
    }
    // Checked only after the loop, since the flags may come in any order.
    if (options.contentFolder.empty() || options.fileNames.empty() || options.servers.empty()) {
        usage("content folder, files and servers are required");
    }
    // Relies on the check above: front() needs at least one file name.
    if (options.probeFile.empty()) {
        options.probeFile = options.fileNames.front();
    }
    return options;
}

// The path gets a leading slash for the request, which the tables skip again when they print the
// name. The contents are read in binary, so their size and bytes are those on disk. In the check
// below, the test for empty contents must stay ahead of back(), which is undefined on an empty
// string.
ServedFile readServedFile(const std::string& folder, const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    if (!in) {
        usage(("cannot read " + folder + "/" + name).c_str());
    }
    ServedFile file{"/" + name, std::string((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>())};
    // Our server serves text lines: only a file of LF-ended lines reaches the wire unchanged.
    if (file.contents.find('\r') != std::string::npos || file.contents.empty() ||
        file.contents.back() != '\n') {
        usage(("file must be LF-ended lines without CR: " + name).c_str());
    }
    return file;
}

// Keeps the servers' console traces from filling the disk. Those truncated before every window
// are opened for appending; a growing one written at its offset goes on there after a truncation,
// past a hole that takes no room.
void truncateTraces(const Options& options) {
    for (const std::string& path : options.traceFiles) {
        // A failure is only reported, and the window still runs.
        if (::truncate(path.c_str(), 0) != 0) {
            std::perror("truncate trace");
        }
    }
    for (const std::string& path : options.growingTraceFiles) {
        std::error_code error;
        // On failure file_size returns the largest possible value, which is above the limit, so
        // the error must be tested too or a missing file would count as an overgrown one. The test
        // comes second because the call has to set the error first.
        if (std::filesystem::file_size(path, error) > growingLimit && !error &&
            ::truncate(path.c_str(), 0) != 0) {
            std::perror("truncate growing trace");
        }
    }
}

// Asked both when probing and when printing, so that the table has rows for exactly the servers
// that were probed.
bool probed(const Options& options, const Server& server) {
    return options.probedServers.empty() ||
           std::find(options.probedServers.begin(), options.probedServers.end(), server.label) !=
               options.probedServers.end();
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const auto runBegin = std::chrono::steady_clock::now();
    std::vector<ServedFile> files;
    for (const std::string& name : options.fileNames) {
        files.push_back(readServedFile(options.contentFolder, name));
    }
    // Read apart from the list, as it need not be one of the measured files; the same rules on
    // line ends apply to it.
    const ServedFile probeFile = readServedFile(options.contentFolder, options.probeFile);

    std::map<std::string, std::uint64_t> badAnswers;
    std::map<std::string, std::string> firstFaults;
    // Adds up the bad answers of warm-up, windows and probes under the server's label and keeps
    // only the first fault text. Callers also pass a count of 0, which leaves the text alone.
    auto account = [&](const Server& server, std::uint64_t bad, const std::string& fault) {
        badAnswers[server.label] += bad;
        if (bad > 0 && firstFaults[server.label].empty()) {
            firstFaults[server.label] = fault;
        }
    };
    // Good answers per second and server CPU µs per good answer in one window.
    auto measure = [&](const Server& server, const ServedFile& file, int clients,
                       std::vector<double>& rates, std::vector<double>& cpu) {
        // Request and expected answer are built before the window, so that the timed clients spend
        // nothing on it.
        const std::string request = browserRequest(file.urlPath, server.target.port);
        const std::string expected = expectedAnswer(file, server.answer);
        truncateTraces(options);
        // The same list of processes serves both readings, so the difference compares like with
        // like.
        const std::vector<pid_t> processes = processTree(server.pid);
        const std::uint64_t cpuBefore = cpuMicroseconds(processes);
        const Tally tally = runLoad(server.target, request, expected, server.answer, clients,
                                    options.window, options.maxRequests);
        // runLoad has joined all its threads by now, so no request of this window is still being
        // made by a client.
        const std::uint64_t cpuAfter = cpuMicroseconds(processes);
        account(server, tally.bad, tally.firstFault);
        // Divides by the time the load really took, not by the window asked for, because the
        // request limit can end it early and the last requests can run past the deadline. 4000
        // good answers in 0.8 s give 5000 per second.
        rates.push_back(static_cast<double>(tally.good) / tally.seconds);
        // With 120000 µs of CPU and 4000 good answers this is 30 µs each. With no good answer a 0
        // is stored instead of dividing by zero, which also keeps the rounds aligned.
        cpu.push_back(tally.good > 0 ? static_cast<double>(cpuAfter - cpuBefore) /
                                           static_cast<double>(tally.good)
                                     : 0);
    };
    // Sends the probes one after another. A failed probe is counted as a bad answer but gives no
    // time, so a fault cannot pass for a fast or slow reply.
    auto probeBehindSilent = [&](const Server& server, int silentCount, Waits& into) {
        const std::string request = browserRequest(probeFile.urlPath, server.target.port);
        const std::string expected = expectedAnswer(probeFile, server.answer);
        std::vector<double> milliseconds;
        for (int i = 0; i < options.probesPerRound; ++i) {
            const Probe probe =
                requestBehindSilent(server.target, request, expected, server.answer, silentCount);
            account(server, probe.fault.empty() ? 0 : 1, probe.fault);
            if (probe.fault.empty()) {
                milliseconds.push_back(probe.seconds * 1000);
                into.slowest = std::max(into.slowest, milliseconds.back());
            }
        }
        // There is no median of an empty list, so a round without a good probe is left out.
        if (!milliseconds.empty()) {
            into.medians.push_back(median(milliseconds));
        }
    };

    // A short warm-up that also shows early whether every server answers correctly.
    for (const ServedFile& file : files) {
        for (const Server& server : options.servers) {
            // One client for at most 200 ms or 100 requests. The rates are dropped, but bad
            // answers count towards the exit status like those of later windows.
            const Tally tally =
                runLoad(server.target, browserRequest(file.urlPath, server.target.port),
                        expectedAnswer(file, server.answer), server.answer, 1,
                        std::chrono::milliseconds(200), 100);
            account(server, tally.bad, tally.firstFault);
        }
    }

    // figures[file][server] and waits[silent count][server]; the servers take turns first, so
    // drift over time is shared, in an order shuffled anew for every file of every round: in a
    // fixed order the state one server leaves the page cache in would decide the next one's
    // figures.
    std::map<std::string, std::map<std::string, Figures>> figures;
    std::map<int, std::map<std::string, Waits>> waits;
    // The seed is constant, so repeated runs with the same arguments and the same standard library
    // use the same orders.
    std::mt19937 shuffler(20270103);
    // Holds indices into the server list, starting as 0, 1, 2 and so on. Only these are shuffled,
    // so the tables keep the order of the command line.
    std::vector<std::size_t> order(options.servers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (int round = 0; round < options.rounds; ++round) {
        std::cerr << "round " << round + 1 << " of " << options.rounds << "\n";
        // Sees every later shuffle, since it captures the order by reference. With the order 2, 0,
        // 1 the first turn goes to the third server.
        auto inTurn = [&](std::size_t k) -> const Server& { return options.servers[order[k]]; };
        for (const ServedFile& file : files) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (std::size_t k = 0; k < options.servers.size(); ++k) {
                const Server& server = inTurn(k);
                // The lookup creates the entry in the first round and finds it again in later
                // ones, so each round appends to the same vectors.
                Figures& into = figures[file.urlPath][server.label];
                measure(server, file, 1, into.serialRate, into.serialCpu);
                measure(server, file, options.clients, into.parallelRate, into.parallelCpu);
            }
        }
        // Probing starts when all windows of the round are done, so silent connections are not
        // opened during a throughput window.
        for (int silentCount : options.silentCounts) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (std::size_t k = 0; k < options.servers.size(); ++k) {
                const Server& server = inTurn(k);
                if (probed(options, server)) {
                    probeBehindSilent(server, silentCount, waits[silentCount][server.label]);
                }
            }
        }
    }
    for (const std::string& path : options.traceFiles) {
        ::truncate(path.c_str(), 0);
    }
    // Unlike before a window, growing traces are emptied here whatever their size, as nothing more
    // will be measured.
    for (const std::string& path : options.growingTraceFiles) {
        ::truncate(path.c_str(), 0);
    }

    // Markdown, so that the run's result can be kept as it is printed.
    const std::string parallelName = std::to_string(options.clients) + " clients";
    std::printf("%d rounds of %lld ms per figure; median [min-max] over the rounds.\n\n",
                options.rounds, static_cast<long long>(options.window.count()));
    std::printf("| file | server | serial req/s | %s req/s | CPU µs/req serial | CPU µs/req %s |\n"
                "|---|---|---|---|---|---|\n",
                parallelName.c_str(), parallelName.c_str());
    for (const ServedFile& file : files) {
        for (const Server& server : options.servers) {
            const Figures& f = figures[file.urlPath][server.label];
            std::printf("| %s | %s | %s | %s | %s | %s |\n", file.urlPath.c_str() + 1,
                        server.label.c_str(), spread(f.serialRate, 0).c_str(),
                        spread(f.parallelRate, 0).c_str(), spread(f.serialCpu, 1).c_str(),
                        spread(f.parallelCpu, 1).c_str());
        }
    }

    // One table per baseline: CPU per request of each other server divided by the baseline's,
    // taken per round.
    for (const std::string& baseline : options.baselines) {
        std::printf("\nCPU per request ÷ %s's, per round: median [min-max], serial; then the "
                    "median with %s\n\n| file |",
                    baseline.c_str(), parallelName.c_str());
        // Counts the columns as the header is printed, because the separator row must have as
        // many. The baseline itself gets no column here or in the rows below, as its ratio to
        // itself says nothing.
        std::size_t columns = 0;
        for (const Server& server : options.servers) {
            if (server.label != baseline) {
                std::printf(" %s |", server.label.c_str());
                ++columns;
            }
        }
        std::printf("\n|---|");
        for (std::size_t c = 0; c < columns; ++c) {
            std::printf("---|");
        }
        std::printf("\n");
        for (const ServedFile& file : files) {
            const Figures& base = figures[file.urlPath][baseline];
            std::printf("| %s |", file.urlPath.c_str() + 1);
            for (const Server& server : options.servers) {
                if (server.label == baseline) {
                    continue;
                }
                const Figures& f = figures[file.urlPath][server.label];
                // Dividing within a round cancels what slowed both servers in that round, and the
                // result can differ from dividing the medians. CPU figures of 30, 40, 60 against
                // 10, 20, 20 give ratios 3, 2, 3 and so a median of 3, while the medians 40 and 20
                // would give 2.
                std::printf(" %s; %.2f |", spread(ratios(f.serialCpu, base.serialCpu), 2).c_str(),
                            median(ratios(f.parallelCpu, base.parallelCpu)));
            }
            std::printf("\n");
        }
    }

    // All pairs share one table with a column each, because every column names its own base; a
    // baseline needs a table to itself.
    if (!options.pairs.empty()) {
        std::printf("\nCPU per request ÷ its pair's, per round: median [min-max], serial; then "
                    "the median with %s\n\n| file |",
                    parallelName.c_str());
        for (const auto& [label, base] : options.pairs) {
            std::printf(" %s ÷ %s |", label.c_str(), base.c_str());
        }
        std::printf("\n|---|");
        for (std::size_t c = 0; c < options.pairs.size(); ++c) {
            std::printf("---|");
        }
        std::printf("\n");
        for (const ServedFile& file : files) {
            std::printf("| %s |", file.urlPath.c_str() + 1);
            for (const auto& [label, base] : options.pairs) {
                const Figures& f = figures[file.urlPath][label];
                const Figures& b = figures[file.urlPath][base];
                std::printf(" %s; %.2f |", spread(ratios(f.serialCpu, b.serialCpu), 2).c_str(),
                            median(ratios(f.parallelCpu, b.parallelCpu)));
            }
            std::printf("\n");
        }
    }

    if (!options.silentCounts.empty()) {
        std::printf("\nA request for %s right after N silent connections (connected, nothing "
                    "sent), from its connect to the server's close, in ms: median [min-max] of "
                    "the per-round medians of %d probes; the slowest probe\n\n",
                    probeFile.urlPath.c_str() + 1, options.probesPerRound);
        std::printf("| silent | server | ms | slowest |\n|---|---|---|---|\n");
        for (int silentCount : options.silentCounts) {
            for (const Server& server : options.servers) {
                if (!probed(options, server)) {
                    continue;
                }
                const Waits& w = waits[silentCount][server.label];
                std::printf("| %d | %s | %s | %.2f |\n", silentCount, server.label.c_str(),
                            spread(w.medians, 2).c_str(), w.slowest);
            }
        }
    }

    std::printf("\nPeak resident memory (VmHWM, all processes of the server):");
    // VmHWM is a high-water mark, so one reading at the end covers the warm-up, all windows and
    // the probes. The process tree is read anew, to take in the processes that exist now.
    for (const Server& server : options.servers) {
        std::printf(" %s %llu KiB;", server.label.c_str(),
                    static_cast<unsigned long long>(peakResidentKib(processTree(server.pid))));
    }
    std::printf("\n");
    for (const Server& server : options.servers) {
        if (server.label == options.measuredMemory) {
            std::size_t largest = 0;
            for (const ServedFile& file : files) {
                largest = std::max(largest, file.contents.size());
            }
            // The limit is printed for the reader to compare and does not affect the exit status.
            // The file's size is in bytes and is rounded down to KiB: 100000 bytes give 8192 + 97
            // = 8289 KiB.
            std::printf("Limit for %s: 8 MiB + largest file = %zu KiB\n", server.label.c_str(),
                        8192 + largest / 1024);
        }
    }

    std::printf("\nBad answers:");
    bool allGood = true;
    for (const Server& server : options.servers) {
        std::printf(" %s %llu;", server.label.c_str(),
                    static_cast<unsigned long long>(badAnswers[server.label]));
        // A single bad answer from any server, even in the warm-up, makes the whole run fail.
        allGood = allGood && badAnswers[server.label] == 0;
    }
    std::printf("\n");
    for (const auto& [label, fault] : firstFaults) {
        if (!fault.empty()) {
            std::printf("  first fault of %s: %s\n", label.c_str(), fault.c_str());
        }
    }
    std::printf("\nThe run took %.0f s.\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - runBegin).count());
    // The tables are printed in either case, so a caller has to look at the status to know whether
    // the figures come from right answers only.
    return allGood ? 0 : 1;
}
