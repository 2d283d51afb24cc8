#!/usr/bin/env bash
# The suite built with the address and undefined-behaviour sanitizers.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -LE 'long|browser'
