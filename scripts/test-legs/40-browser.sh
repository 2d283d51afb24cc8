#!/usr/bin/env bash
# The demo interface in Chromium, Firefox and WebKit (under xvfb), served by the built program in
# a private network namespace. Screenshots, the server's console and what each page saw land in
# build/dev/tests/browser/artifacts/<engine>/.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev
cmake --build --preset dev
scripts/browser-test-deps.sh
scripts/in-private-network.sh ctest --preset dev -L browser --no-tests=error
