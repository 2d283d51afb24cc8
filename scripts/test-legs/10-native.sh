#!/usr/bin/env bash
# The whole suite, natively, warnings as errors; the long rows have their own leg.
set -euo pipefail
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -LE 'long|browser'
