/*
 * Switches a thread's network namespace through setns.
 */
#include "server_target.h"

#include <cstdio>
#include <cstdlib>
#include <sched.h>

void enterNetworkNamespace(const Target& target) {
    // At -1 the call is skipped: the thread stays put.
    if (target.networkNamespace >= 0 && ::setns(target.networkNamespace, CLONE_NEWNET) != 0) {
        std::perror("http_bench: setns");
        std::exit(2);
    }
}
