#!/usr/bin/env bash
# The suite built with the thread sanitizer.
set -euo pipefail
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -LE 'long|browser'
