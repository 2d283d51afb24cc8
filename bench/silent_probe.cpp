#include "silent_probe.h"

#include "client_connection.h"

#include <chrono>
#include <vector>

namespace {

// The fault of one request, empty when it was answered right; `seconds` is its time from the
// connect to the server's close, the check of the answer left out.
std::string timedExchange(int port, const std::string& request, const std::string& expected,
                          Answer answer, double& seconds) {
    const auto begin = std::chrono::steady_clock::now();
    ClientConnection connection;
    std::string received;
    std::string fault = connection.open(port);
    if (fault.empty()) {
        fault = connection.exchange(request, received, expected.size() + excessAllowed);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return fault.empty() ? answerFault(received, expected, answer) : fault;
}

} // namespace

Probe requestBehindSilent(const Target& target, const std::string& request,
                          const std::string& expected, Answer answer, int silentCount) {
    enterNetworkNamespace(target);
    const int port = target.port;
    Probe probe;
    probe.fault = timedExchange(port, request, expected, answer, probe.seconds);
    if (!probe.fault.empty()) {
        return probe;
    }
    std::vector<ClientConnection> silent(static_cast<std::size_t>(silentCount));
    for (ClientConnection& connection : silent) {
        probe.fault = connection.open(port);
        if (!probe.fault.empty()) {
            return probe;
        }
    }
    probe.fault = timedExchange(port, request, expected, answer, probe.seconds);
    return probe;
}
