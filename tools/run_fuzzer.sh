#!/usr/bin/env bash
# Builds the libFuzzer target (fuzz/) with clang in build/fuzz, instrumented
# with ASan and UBSan, and runs it for a bounded time over a fresh copy of the
# seed corpus fuzz/corpus (the seeds themselves stay as they are), with
# several workers sharing that corpus (libFuzzer's fork mode), once every
# seed has run clean on its own. Fails on any finding, a seed's included: the
# input that found it is left in build/fuzz/findings/, and this script prints
# each such input (base64, to paste back into a file) with the finding it
# reproduces.
# Usage: run_fuzzer.sh [seconds [workers]]   (default 60 seconds, 4 workers)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
workers=${2:-4}
build=build/fuzz
target=ppbase_fuzz_host_actions
fuzzer="$build/fuzz/$target"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVID_BUILD_FUZZERS=ON -DORVID_BUILD_TESTS=OFF -DORVID_BUILD_BENCH=OFF
cmake --build "$build" --target "$target"

rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
cp fuzz/corpus/* "$build/corpus/"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Each finding kept: its bytes, and a run of it alone that shows the finding.
show_findings() {
    local input
    for input in "$build/findings"/*; do
        [[ -f "$input" ]] || continue
        echo "=== fuzz finding kept in $input ($(stat -c %s "$input") bytes); base64:"
        base64 -w 76 "$input"
        echo "=== the finding, reproduced ($fuzzer $input):"
        "$fuzzer" "$input" 2>&1 | grep -E 'fuzz finding|^divert |ERROR: |SUMMARY: |^ *#[0-9] ' | head -40 || true
    done
}

# Every seed alone first: fork mode sets aside a seed that fails, and such a
# seed (a finding kept in fuzz/corpus) is a finding of this run.
status=0
for seed in "$build/corpus"/*; do
    if ! "$fuzzer" -timeout=10 "$seed" >/dev/null 2>&1; then
        cp "$seed" "$build/findings/seed-$(basename "$seed")"
        status=1
    fi
done

# -timeout: an input that runs this long is a hang (a lock never released);
# fork mode would pass over hangs and running out of memory unless told not to.
# -max_len: room for scripts of a few hundred actions.
if [[ $status -eq 0 ]]; then
    "$fuzzer" -fork="$workers" -max_total_time="$seconds" -timeout=10 -ignore_timeouts=0 \
        -ignore_ooms=0 -max_len=2048 -print_final_stats=1 -artifact_prefix="$build/findings/" \
        "$build/corpus" || status=$?
fi
if [[ $status -ne 0 ]] || compgen -G "$build/findings/*" >/dev/null; then
    show_findings
    echo "=== fuzzer: finding(s) above (exit $status)"
    exit $(( status != 0 ? status : 1 ))
fi
echo "=== fuzzer: no finding in ${seconds}s with $workers workers"
