// Where a server of the benchmark listens, and how a client thread gets there: our server listens
// on its fixed port, so each of its instances has a network namespace of its own.
#pragma once

struct Target {
    int port = 0;
    int networkNamespace = -1; // a descriptor of /proc/PID/ns/net, or -1 for this namespace
};

// Moves the calling thread into the target's network namespace, so that the sockets it makes
// from then on reach the target's loopback. A thread that cannot get there ends the run.
void enterNetworkNamespace(const Target& target);
