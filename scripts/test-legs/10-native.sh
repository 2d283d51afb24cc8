#!/usr/bin/env bash
# The whole suite, natively, warnings as errors; the long and browser rows have legs of their
# own. Then the download: the .tar.gz package, unpacked and started from its bin/ folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Configure, build, the suite and the package in one workflow; port 8085 is the program's, so
# its tests get a network of their own.
scripts/in-private-network.sh cmake --workflow --preset dev
# What this machine cannot give the suite, and why: said even though the run passed.
grep -h -o '(__main__.*\.\.\. skipped .*' build/dev/Testing/Temporary/LastTest.log | sort -u || true
scripts/in-private-network.sh scripts/check-package.sh build/dev/package/webserver-linux-x86_64.tar.gz
