#!/usr/bin/env bash
# The demo interface in Chromium, Firefox and WebKit (under xvfb), served by the built program in
# a private network namespace when we may make one. Screenshots, the server's console and what
# each page saw land in build/dev/tests/browser/artifacts/<engine>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev
cmake --build --preset dev
scripts/browser-test-deps.sh
run='ctest --preset dev -L browser --no-tests=error'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c "ip link set lo up && $run"
else
    $run
fi
