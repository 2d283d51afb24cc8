#!/usr/bin/env bash
# The suite built with the thread sanitizer.
set -euo pipefail
cmake --preset tsan
cmake --build --preset tsan
# Port 8085 is the program's: its tests get a network of their own.
scripts/in-private-network.sh ctest --preset tsan -LE 'long|browser'
