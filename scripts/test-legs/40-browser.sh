#!/usr/bin/env bash
# The demo interface in Chromium, Firefox and WebKit (under xvfb), served by the built program in
# a private network namespace when we may make one. Screenshots, the server's console and what
# each page saw land in build/dev/tests/browser/artifacts/<engine>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Debian's own nodejs comes without npm, which is a package of its own there; a Node.js build
# that carries npm inside conflicts with that package, so it is installed only when missing.
if ! command -v npm >/dev/null; then
    apt-get install -y --no-install-recommends npm
fi
cmake --preset dev
cmake --build --preset dev
npm ci --prefix tests/browser --no-audit --no-fund
run='ctest --preset dev -L browser --no-tests=error'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c "ip link set lo up && $run"
else
    $run
fi
