#!/usr/bin/env bash
# Builds the benchmarks (preset bench: Release, build/bench), runs them with
# repetitions in random interleaving, and prints each benchmark's median with
# its ratio to the floor measured in the same run, plus the machine facts.
#
#   tools/run_bench.sh [--reps N] [--min-time SECONDS] [--filter REGEX] [--against COMMIT]
#
# --against COMMIT also builds the library as it was at COMMIT (exported with
# git archive into build/bench-COMMIT, Release) and runs the forwarding
# benchmarks against this tree's library and that one in one process:
# fwd_down_this/K:k is read against fwd_down_base/K:k.
# JSON results stay in build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=9
min_time=0.2
filter=.
against=
while [[ $# -gt 0 ]]; do
    case $1 in
        --reps) reps=$2; shift 2 ;;
        --min-time) min_time=$2; shift 2 ;;
        --filter) filter=$2; shift 2 ;;
        --against) against=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

cmake --preset bench >/dev/null
cmake --build --preset bench -j --target ppbase_bench ppbase_bench_against >/dev/null

results=build/bench/results
mkdir -p "$results"
flags=(--benchmark_repetitions="$reps" --benchmark_min_time="$min_time"
       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
       --benchmark_out_format=json)

echo "== machine"
echo "nproc: $(nproc)"
lscpu | grep -v '^Flags:' | head -n 20

echo "== benchmarks (medians of $reps repetitions)"
build/bench/bench/ppbase_bench "${flags[@]}" --benchmark_filter="$filter" \
    --benchmark_out="$results/bench.json" >/dev/null
python3 tools/bench_report.py "$results/bench.json"

if [[ -n $against ]]; then
    base=build/bench-$against
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git archive "$against" | tar -x -C "$base/src"
    cmake -S "$base/src" -B "$base/build" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
        -DORVID_BUILD_TESTS=OFF -DORVID_BUILD_BENCH=OFF >/dev/null
    cmake --build "$base/build" --target orvid_ppbase_module >/dev/null
    echo "== forwarding, this tree against $against (medians of $reps repetitions)"
    build/bench/bench/ppbase_bench_against build/bench/src/liborvid_ppbase_module.so \
        "$base/build/src/liborvid_ppbase_module.so" "${flags[@]}" \
        --benchmark_out="$results/against-$against.json" >/dev/null
    python3 tools/bench_report.py "$results/against-$against.json"
fi
