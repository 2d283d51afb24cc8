#!/usr/bin/env bash
# Builds and runs every test: each leg in scripts/test-legs, in order of its name.
# A leg is a script that builds what it needs and exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

legs=(scripts/test-legs/*.sh)
failed=()
for leg in "${legs[@]}"; do
    name=$(basename "$leg" .sh)
    echo "=== leg ${name}"
    start=$SECONDS
    if bash "$leg"; then
        echo "=== leg ${name}: passed in $((SECONDS - start)) s"
    else
        echo "=== leg ${name}: FAILED after $((SECONDS - start)) s"
        failed+=("$name")
    fi
done

echo "$((${#legs[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
