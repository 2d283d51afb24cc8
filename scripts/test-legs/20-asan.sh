#!/usr/bin/env bash
# The suite built with the address and undefined-behaviour sanitizers.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan
# Port 8085 is the program's: its tests get a network of their own.
scripts/in-private-network.sh ctest --preset asan -LE 'long|browser'
