#!/usr/bin/env bash
# The whole suite, natively, warnings as errors; the long rows have their own leg. Then the
# download: the .tar.gz package, unpacked and started from its bin/ folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev
cmake --build --preset dev
# Port 8085 is the program's: its tests get a network of their own.
scripts/in-private-network.sh ctest --preset dev -LE 'long|browser'
cpack --preset dev
scripts/in-private-network.sh scripts/check-package.sh build/dev/package/webserver-linux-x86_64.tar.gz
