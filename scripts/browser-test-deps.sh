#!/usr/bin/env bash
# What the browser tests need besides Debian's packages: npm, then the locked Node.js modules of
# tests/browser. Debian's own nodejs comes without npm, which is a package of its own there; a
# Node.js build that carries npm inside conflicts with that package, so it is installed only when
# npm is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null; then
    apt-get install -y --no-install-recommends npm
fi
# The modules' download can take minutes on a fresh machine: a line every 20 s says it goes on.
npm ci --prefix tests/browser --no-audit --no-fund &
installer=$!
started=$SECONDS
told=$SECONDS
while kill -0 "$installer" 2>/dev/null; do
    sleep 1
    if [ $((SECONDS - told)) -ge 20 ]; then
        told=$SECONDS
        echo "    installing the browser tests' modules: $((SECONDS - started)) s so far"
    fi
done
wait "$installer"
