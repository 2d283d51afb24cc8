#!/usr/bin/env bash
# The whole suite, natively, warnings as errors; the long rows have their own leg. Then the
# download: the .tar.gz package, unpacked and started from its bin/ folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -LE 'long|browser'
cpack --preset dev
scripts/check-package.sh build/dev/package/webserver-linux-x86_64.tar.gz
