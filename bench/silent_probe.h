// One request made right after connections that connect and send nothing, as a browser's
// preconnect or an idle tab leaves them: how long the request waits behind them.
#pragma once

#include "expected_answer.h"
#include "server_target.h"

#include <string>

struct Probe {
    double seconds = 0; // from the request's connect to the server's close
    std::string fault;  // empty when the answer was right
};

// First a request that is not timed, so that whatever an earlier probe left behind is served
// before the clock starts; then `silentCount` silent connections, then the timed request. The
// silent connections are closed once it is answered. The calling thread is left in the target's
// network namespace.
Probe requestBehindSilent(const Target& target, const std::string& request,
                          const std::string& expected, Answer answer, int silentCount);
