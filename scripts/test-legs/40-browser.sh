#!/usr/bin/env bash
# The demo interface in headless Chromium, served by the built program in a private network
# namespace when we may make one. The screenshot lands in build/dev/tests/browser/artifacts/.
set -euo pipefail
cmake --preset dev
cmake --build --preset dev
npm ci --prefix tests/browser --no-audit --no-fund
run='ctest --preset dev -L browser --no-tests=error'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c "ip link set lo up && $run"
else
    $run
fi
