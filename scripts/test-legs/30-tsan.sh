#!/usr/bin/env bash
# The suite built with the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Configure, build and the suite in one workflow; port 8085 is the program's, so its tests get a
# network of their own.
scripts/in-private-network.sh cmake --workflow --preset tsan
