// Requests per second, server CPU per request, the wait of a request behind silent connections
// and peak memory of static file serving, for our server and for reference servers on the same
// files in the same run. Started by bench/run.sh, which starts the servers and passes their ports
// and process ids.
#include "load_client.h"
#include "process_stats.h"
#include "silent_probe.h"
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Server {
    std::string label;
    int port = 0;
    pid_t pid = 0;
    Answer answer = Answer::bodyOnly;
};

struct Options {
    std::string contentFolder;
    std::vector<std::string> fileNames;
    std::vector<Server> servers;
    std::string baseline;
    std::string measuredMemory;
    std::string traceFile;
    std::vector<int> silentCounts;
    std::string probeFile;
    int probesPerRound = 5;
    int rounds = 5;
    int clients = 8;
    std::chrono::milliseconds window{800};
    std::uint64_t maxRequests = 50000;
};

// One value per round for each figure of one server and file.
struct Figures {
    std::vector<double> serialRate;
    std::vector<double> parallelRate;
    std::vector<double> serialCpu;
    std::vector<double> parallelCpu;
};

// The request behind silent connections: per round the median of its probes, in ms, and the
// slowest probe of all.
struct Waits {
    std::vector<double> medians;
    double slowest = 0;
};

[[noreturn]] void usage(const char* message) {
    std::cerr << "http_bench: " << message
              << "\nusage: http_bench --content DIR --file NAME... --server LABEL PORT PID "
                 "whole|body... --baseline LABEL [--memory LABEL] [--trace FILE] [--silent N]... "
                 "[--probe-file NAME] [--probes N] [--rounds N] [--clients N] [--window-ms N] "
                 "[--max-requests N]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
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
            server.port = std::stoi(next());
            server.pid = static_cast<pid_t>(std::stol(next()));
            const std::string kind = next();
            if (kind != "whole" && kind != "body") {
                usage("answer kind must be whole or body");
            }
            server.answer = kind == "whole" ? Answer::whole : Answer::bodyOnly;
            options.servers.push_back(server);
        } else if (flag == "--baseline") {
            options.baseline = next();
        } else if (flag == "--memory") {
            options.measuredMemory = next();
        } else if (flag == "--trace") {
            options.traceFile = next();
        } else if (flag == "--silent") {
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
            options.maxRequests = std::max<std::uint64_t>(1, std::stoull(next()));
        } else {
            usage(("unknown argument " + flag).c_str());
        }
    }
    if (options.contentFolder.empty() || options.fileNames.empty() || options.servers.empty()) {
        usage("content folder, files and servers are required");
    }
    if (options.probeFile.empty()) {
        options.probeFile = options.fileNames.front();
    }
    return options;
}

ServedFile load(const std::string& folder, const std::string& name) {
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

// Keeps the server's console trace from filling the disk; it is opened for appending.
void truncateTrace(const std::string& path) {
    if (!path.empty() && ::truncate(path.c_str(), 0) != 0) {
        std::perror("truncate trace");
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const auto runBegin = std::chrono::steady_clock::now();
    std::vector<ServedFile> files;
    for (const std::string& name : options.fileNames) {
        files.push_back(load(options.contentFolder, name));
    }
    const ServedFile probeFile = load(options.contentFolder, options.probeFile);

    std::map<std::string, std::uint64_t> badAnswers;
    std::map<std::string, std::string> firstFaults;
    auto account = [&](const Server& server, std::uint64_t bad, const std::string& fault) {
        badAnswers[server.label] += bad;
        if (bad > 0 && firstFaults[server.label].empty()) {
            firstFaults[server.label] = fault;
        }
    };
    // Good answers per second and server CPU µs per good answer in one window.
    auto measure = [&](const Server& server, const ServedFile& file, int clients,
                       std::vector<double>& rates, std::vector<double>& cpu) {
        const std::string request = browserRequest(file.urlPath, server.port);
        const std::string expected = expectedAnswer(file, server.answer);
        truncateTrace(options.traceFile);
        const std::vector<pid_t> processes = processTree(server.pid);
        const std::uint64_t cpuBefore = cpuMicroseconds(processes);
        const Tally tally = runLoad(server.port, request, expected, server.answer, clients,
                                    options.window, options.maxRequests);
        const std::uint64_t cpuAfter = cpuMicroseconds(processes);
        account(server, tally.bad, tally.firstFault);
        rates.push_back(static_cast<double>(tally.good) / tally.seconds);
        cpu.push_back(tally.good > 0 ? static_cast<double>(cpuAfter - cpuBefore) /
                                           static_cast<double>(tally.good)
                                     : 0);
    };
    auto probeBehindSilent = [&](const Server& server, int silentCount, Waits& into) {
        const std::string request = browserRequest(probeFile.urlPath, server.port);
        const std::string expected = expectedAnswer(probeFile, server.answer);
        std::vector<double> milliseconds;
        for (int i = 0; i < options.probesPerRound; ++i) {
            const Probe probe =
                requestBehindSilent(server.port, request, expected, server.answer, silentCount);
            account(server, probe.fault.empty() ? 0 : 1, probe.fault);
            if (probe.fault.empty()) {
                milliseconds.push_back(probe.seconds * 1000);
                into.slowest = std::max(into.slowest, milliseconds.back());
            }
        }
        if (!milliseconds.empty()) {
            into.medians.push_back(median(milliseconds));
        }
    };

    // A short warm-up that also shows early whether every server answers correctly.
    for (const ServedFile& file : files) {
        for (const Server& server : options.servers) {
            const Tally tally = runLoad(server.port, browserRequest(file.urlPath, server.port),
                                        expectedAnswer(file, server.answer), server.answer, 1,
                                        std::chrono::milliseconds(200), 100);
            account(server, tally.bad, tally.firstFault);
        }
    }

    // figures[file][server] and waits[silent count][server]; the servers take turns first, so
    // drift over time is shared.
    std::map<std::string, std::map<std::string, Figures>> figures;
    std::map<int, std::map<std::string, Waits>> waits;
    for (int round = 0; round < options.rounds; ++round) {
        std::cerr << "round " << round + 1 << " of " << options.rounds << "\n";
        auto inTurn = [&](std::size_t k) -> const Server& {
            return options.servers[(k + static_cast<std::size_t>(round)) % options.servers.size()];
        };
        for (const ServedFile& file : files) {
            for (std::size_t k = 0; k < options.servers.size(); ++k) {
                const Server& server = inTurn(k);
                Figures& into = figures[file.urlPath][server.label];
                measure(server, file, 1, into.serialRate, into.serialCpu);
                measure(server, file, options.clients, into.parallelRate, into.parallelCpu);
            }
        }
        for (int silentCount : options.silentCounts) {
            for (std::size_t k = 0; k < options.servers.size(); ++k) {
                const Server& server = inTurn(k);
                probeBehindSilent(server, silentCount, waits[silentCount][server.label]);
            }
        }
    }
    truncateTrace(options.traceFile);

    const std::string parallelName = std::to_string(options.clients) + " clients";
    std::printf("\n%d rounds of %lld ms per figure; median [min-max] over the rounds\n\n",
                options.rounds, static_cast<long long>(options.window.count()));
    std::printf("%-11s %-8s %-24s %-24s %-26s %-26s\n", "file", "server", "serial req/s",
                (parallelName + " req/s").c_str(), "CPU us/req serial",
                ("CPU us/req " + parallelName).c_str());
    for (const ServedFile& file : files) {
        for (const Server& server : options.servers) {
            const Figures& f = figures[file.urlPath][server.label];
            std::printf("%-11s %-8s %-24s %-24s %-26s %-26s\n", file.urlPath.c_str() + 1,
                        server.label.c_str(), spread(f.serialRate, 0).c_str(),
                        spread(f.parallelRate, 0).c_str(), spread(f.serialCpu, 1).c_str(),
                        spread(f.parallelCpu, 1).c_str());
        }
    }

    if (!options.baseline.empty()) {
        std::printf("\nRatios against %s, taken per round: median [min-max]\n\n",
                    options.baseline.c_str());
        std::printf("%-11s %-8s %-20s %-20s %-20s %-20s\n", "file", "server", "serial rate",
                    (parallelName + " rate").c_str(), "CPU/req serial",
                    ("CPU/req " + parallelName).c_str());
        for (const ServedFile& file : files) {
            const Figures& base = figures[file.urlPath][options.baseline];
            for (const Server& server : options.servers) {
                if (server.label == options.baseline) {
                    continue;
                }
                const Figures& f = figures[file.urlPath][server.label];
                std::printf("%-11s %-8s %-20s %-20s %-20s %-20s\n", file.urlPath.c_str() + 1,
                            server.label.c_str(),
                            spread(ratios(f.serialRate, base.serialRate), 2).c_str(),
                            spread(ratios(f.parallelRate, base.parallelRate), 2).c_str(),
                            spread(ratios(f.serialCpu, base.serialCpu), 2).c_str(),
                            spread(ratios(f.parallelCpu, base.parallelCpu), 2).c_str());
            }
        }
    }

    if (!options.silentCounts.empty()) {
        std::printf("\nA request for %s right after N silent connections (connected, nothing "
                    "sent), from its connect to the server's close, in ms: median [min-max] of "
                    "the per-round medians of %d probes; the slowest probe\n\n",
                    probeFile.urlPath.c_str() + 1, options.probesPerRound);
        std::printf("%-9s %-8s %-28s %-10s\n", "silent", "server", "ms", "slowest");
        for (int silentCount : options.silentCounts) {
            for (const Server& server : options.servers) {
                const Waits& w = waits[silentCount][server.label];
                std::printf("%-9d %-8s %-28s %-10.2f\n", silentCount, server.label.c_str(),
                            spread(w.medians, 2).c_str(), w.slowest);
            }
        }
    }

    std::printf("\nPeak resident memory (VmHWM, all processes of the server):");
    for (const Server& server : options.servers) {
        std::printf(" %s %llu KiB", server.label.c_str(),
                    static_cast<unsigned long long>(peakResidentKib(processTree(server.pid))));
    }
    std::printf("\n");
    for (const Server& server : options.servers) {
        if (server.label == options.measuredMemory) {
            std::size_t largest = 0;
            for (const ServedFile& file : files) {
                largest = std::max(largest, file.contents.size());
            }
            std::printf("Limit for %s: 8 MiB + largest file = %zu KiB\n", server.label.c_str(),
                        8192 + largest / 1024);
        }
    }

    std::printf("\nBad answers:");
    bool allGood = true;
    for (const Server& server : options.servers) {
        std::printf(" %s %llu", server.label.c_str(),
                    static_cast<unsigned long long>(badAnswers[server.label]));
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
    return allGood ? 0 : 1;
}
