#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so that the tests on port
# 8085 neither meet nor disturb a server that runs on this machine's port 8085. Where no namespace
# can be made, it stops at once and says why, before any test has run.
#
#     scripts/in-private-network.sh COMMAND [ARGUMENT...]
set -euo pipefail
if [ "${1:-}" = --inside ]; then
    shift
    if ! ip link set lo up; then
        echo "cannot bring loopback up in the private network namespace (ip, of iproute2):" \
            "not running the tests that use port 8085" >&2
        exit 1
    fi
    exec "$@"
fi
# As root a namespace of its own; otherwise one inside a user namespace of our own.
for private in "unshare -n" "unshare -rn"; do
    if $private true 2>/dev/null; then
        exec $private bash "$0" --inside "$@"
    fi
done
echo "cannot make a private network namespace (unshare -n as root, or unshare -rn):" \
    "not running the tests that use port 8085, which would meet whatever serves that port here" >&2
exit 1
