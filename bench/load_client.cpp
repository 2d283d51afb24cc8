/*
 * Loads one server from several threads until a time or request limit is reached, and counts right
 * and wrong answers. Every request takes a new connection through connecting, exchanging and
 * checking, where a fault skips the remaining steps. The threads share atomic counters and one
 * locked fault text, which are read for the result once all threads have joined.
 */
#include "load_client.h"

#include "client_connection.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

Tally runLoad(const Target& target, const std::string& request, const std::string& expected,
              Answer answer, int clients, std::chrono::milliseconds limit,
              std::uint64_t maxRequests) {
    using Clock = std::chrono::steady_clock;
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> good{0};
    std::atomic<std::uint64_t> bad{0};
    std::mutex faultLock;
    std::string firstFault;
    const std::size_t maxAnswer = expected.size() + excessAllowed;

    const auto begin = Clock::now();
    const auto deadline = begin + limit;
    std::vector<std::thread> workers;
    for (int i = 0; i < clients; ++i) {
        workers.emplace_back([&] {
            // Done in every worker, before its first connection, because a network namespace is
            // entered per thread.
            enterNetworkNamespace(target);
            std::string received;
            received.reserve(maxAnswer);
            // Each thread claims a request before making it: with a limit of 100, the claims 0 to
            // 99 run. The deadline is tested only between requests, so one under way is finished.
            while (Clock::now() < deadline && started.fetch_add(1) < maxRequests) {
                ClientConnection connection;
                std::string fault = connection.open(target.port);
                if (fault.empty()) {
                    fault = connection.exchange(request, received, maxAnswer);
                }
                if (fault.empty()) {
                    fault = answerFault(received, expected, answer);
                }
                if (fault.empty()) {
                    good.fetch_add(1);
                    continue;
                }
                bad.fetch_add(1);
                const std::lock_guard<std::mutex> hold(faultLock);
                // Keeps the first fault recorded; later ones are only counted.
                if (firstFault.empty()) {
                    firstFault = fault;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Tally tally;
    tally.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    tally.good = good.load();
    tally.bad = bad.load();
    tally.firstFault = firstFault;
    return tally;
}
