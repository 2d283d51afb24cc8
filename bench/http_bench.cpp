// Requests per second, server CPU per request and peak memory of static file serving, for our
// server and for reference servers on the same files in the same run. Started by bench/run.sh,
// which starts the servers and passes their ports and process ids.
#include "load_client.h"
#include "process_stats.h"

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
    int rounds = 5;
    int clients = 8;
    std::chrono::milliseconds window{1000};
    std::uint64_t maxRequests = 50000;
};

// One measured window: rate and CPU per good answer.
struct Sample {
    double rate = 0;
    double cpuPerRequest = 0;
};

struct Figures {
    std::vector<Sample> serial;
    std::vector<Sample> parallel;
};

[[noreturn]] void usage(const char* message) {
    std::cerr << "http_bench: " << message
              << "\nusage: http_bench --content DIR --file NAME... --server LABEL PORT PID "
                 "whole|body... --baseline LABEL [--memory LABEL] [--trace FILE] [--rounds N] "
                 "[--clients N] [--window-ms N] [--max-requests N]\n";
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string spread(const std::vector<double>& values, int precision) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", precision, median(values), precision, *low,
                  precision, *high);
    return text;
}

std::vector<double> pick(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples) {
        values.push_back(sample.*field);
    }
    return values;
}

std::vector<double> ratios(const std::vector<Sample>& ours, const std::vector<Sample>& theirs,
                           double Sample::*field) {
    std::vector<double> values;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        values.push_back(theirs[i].*field > 0 ? ours[i].*field / (theirs[i].*field) : 0);
    }
    return values;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<ServedFile> files;
    for (const std::string& name : options.fileNames) {
        files.push_back(load(options.contentFolder, name));
    }

    std::map<std::string, std::uint64_t> badAnswers;
    std::map<std::string, std::string> firstFaults;
    auto account = [&](const Server& server, const Tally& tally) {
        badAnswers[server.label] += tally.bad;
        if (tally.bad > 0 && firstFaults[server.label].empty()) {
            firstFaults[server.label] = tally.firstFault;
        }
    };
    auto measure = [&](const Server& server, const ServedFile& file, int clients) {
        const std::string request = browserRequest(file.urlPath, server.port);
        const std::string expected =
            server.answer == Answer::whole ? wholeAnswer(file) : file.contents;
        truncateTrace(options.traceFile);
        const std::vector<pid_t> processes = processTree(server.pid);
        const std::uint64_t cpuBefore = cpuMicroseconds(processes);
        const Tally tally = runLoad(server.port, request, expected, server.answer, clients,
                                    options.window, options.maxRequests);
        const std::uint64_t cpuAfter = cpuMicroseconds(processes);
        account(server, tally);
        Sample sample;
        sample.rate = static_cast<double>(tally.good) / tally.seconds;
        sample.cpuPerRequest = tally.good > 0 ? static_cast<double>(cpuAfter - cpuBefore) /
                                                    static_cast<double>(tally.good)
                                              : 0;
        return sample;
    };

    // A short warm-up that also shows early whether every server answers correctly.
    for (const ServedFile& file : files) {
        for (const Server& server : options.servers) {
            const std::string expected =
                server.answer == Answer::whole ? wholeAnswer(file) : file.contents;
            account(server,
                    runLoad(server.port, browserRequest(file.urlPath, server.port), expected,
                            server.answer, 1, std::chrono::milliseconds(300), 200));
        }
    }

    // figures[file][server]; the servers take turns first, so drift over time is shared.
    std::map<std::string, std::map<std::string, Figures>> figures;
    for (int round = 0; round < options.rounds; ++round) {
        std::cerr << "round " << round + 1 << " of " << options.rounds << "\n";
        for (const ServedFile& file : files) {
            for (std::size_t k = 0; k < options.servers.size(); ++k) {
                const Server& server =
                    options.servers[(k + static_cast<std::size_t>(round)) % options.servers.size()];
                Figures& into = figures[file.urlPath][server.label];
                into.serial.push_back(measure(server, file, 1));
                into.parallel.push_back(measure(server, file, options.clients));
            }
        }
    }
    truncateTrace(options.traceFile);

    const std::string parallelName = std::to_string(options.clients) + " clients";
    std::printf("\n%d rounds of %lld ms per figure; median [min-max] over the rounds\n\n",
                options.rounds, static_cast<long long>(options.window.count()));
    std::printf("%-11s %-7s %-24s %-24s %-22s %-22s\n", "file", "server", "serial req/s",
                (parallelName + " req/s").c_str(), "CPU us/req serial",
                ("CPU us/req " + parallelName).c_str());
    for (const ServedFile& file : files) {
        for (const Server& server : options.servers) {
            const Figures& f = figures[file.urlPath][server.label];
            std::printf("%-11s %-7s %-24s %-24s %-22s %-22s\n", file.urlPath.c_str() + 1,
                        server.label.c_str(), spread(pick(f.serial, &Sample::rate), 0).c_str(),
                        spread(pick(f.parallel, &Sample::rate), 0).c_str(),
                        spread(pick(f.serial, &Sample::cpuPerRequest), 1).c_str(),
                        spread(pick(f.parallel, &Sample::cpuPerRequest), 1).c_str());
        }
    }

    if (!options.baseline.empty()) {
        std::printf("\nRatios against %s, taken per round: median [min-max]\n\n",
                    options.baseline.c_str());
        std::printf("%-11s %-7s %-20s %-20s %-20s %-20s\n", "file", "server", "serial rate",
                    (parallelName + " rate").c_str(), "CPU/req serial",
                    ("CPU/req " + parallelName).c_str());
        for (const ServedFile& file : files) {
            const Figures& base = figures[file.urlPath][options.baseline];
            for (const Server& server : options.servers) {
                if (server.label == options.baseline) {
                    continue;
                }
                const Figures& f = figures[file.urlPath][server.label];
                std::printf(
                    "%-11s %-7s %-20s %-20s %-20s %-20s\n", file.urlPath.c_str() + 1,
                    server.label.c_str(),
                    spread(ratios(f.serial, base.serial, &Sample::rate), 2).c_str(),
                    spread(ratios(f.parallel, base.parallel, &Sample::rate), 2).c_str(),
                    spread(ratios(f.serial, base.serial, &Sample::cpuPerRequest), 2).c_str(),
                    spread(ratios(f.parallel, base.parallel, &Sample::cpuPerRequest), 2).c_str());
            }
        }
    }

    for (const Server& server : options.servers) {
        if (server.label == options.measuredMemory) {
            std::size_t largest = 0;
            for (const ServedFile& file : files) {
                largest = std::max(largest, file.contents.size());
            }
            std::printf("\nPeak resident memory of %s (VmHWM): %llu KiB; 8 MiB + largest file = "
                        "%zu KiB\n",
                        server.label.c_str(),
                        static_cast<unsigned long long>(peakResidentKib(server.pid)),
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
    return allGood ? 0 : 1;
}
