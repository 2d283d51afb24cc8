#!/usr/bin/env bash
# The libFuzzer harnesses, built with clang and the address and undefined-behaviour sanitizers,
# each run for a few minutes from the seed corpus; any crash, leak or hang (over 2 s) fails.
# Takes about 7 minutes. FUZZ_SECONDS sets the time per harness.
set -euo pipefail
seconds=${FUZZ_SECONDS:-180}
# A line at this pace while a harness runs, so that a log shows the run is alive.
progress_every=20
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for harness in request_path response_builder; do
    echo "--- fuzzing ${harness} for ${seconds} s"
    mkdir -p "$work/$harness"
    # New inputs go to a scratch folder; the seeds in the repository stay as they are.
    "build/fuzz/fuzz/${harness}_fuzzer" -max_total_time="$seconds" -timeout=2 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$harness/" \
        "$work/$harness" "fuzz/corpus/$harness" >"$work/$harness.log" 2>&1 &
    fuzzer=$!
    started=$SECONDS
    told=$SECONDS
    while kill -0 "$fuzzer" 2>/dev/null; do
        sleep 1
        if [ $((SECONDS - told)) -ge "$progress_every" ]; then
            told=$SECONDS
            # libFuzzer's latest status line: inputs run, coverage, corpus.
            latest=$(grep -a '^#' "$work/$harness.log" | tail -n 1 | cut -c 1-100 || true)
            echo "    ${harness}: $((SECONDS - started)) s of ${seconds} s; ${latest}"
        fi
    done
    if ! wait "$fuzzer"; then
        tail -n 60 "$work/$harness.log"
        failed=1
    fi
    grep -E '^(stat::|Done)' "$work/$harness.log" || true
done
exit "$failed"
