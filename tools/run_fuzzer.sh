#!/usr/bin/env bash
# Builds the libFuzzer target (fuzz/) with clang in build/fuzz, instrumented
# with ASan and UBSan, and runs it for a bounded time over a fresh copy of the
# seed corpus fuzz/corpus (the seeds themselves stay as they are). Fails on
# any finding: libFuzzer then exits non-zero and leaves the input that found
# it in build/fuzz/findings/.
# Usage: run_fuzzer.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz
target=ppbase_fuzz_host_actions

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVID_BUILD_FUZZERS=ON -DORVID_BUILD_TESTS=OFF -DORVID_BUILD_BENCH=OFF
cmake --build "$build" --target "$target"

rm -rf "$build/corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
cp fuzz/corpus/* "$build/corpus/"

# -timeout: an input that runs this long is a hang (a lock never released).
# -max_len: room for scripts of a few hundred actions.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -max_len=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/" "$build/corpus"
