#!/usr/bin/env bash
# Builds the benchmarks (preset bench: Release, build/bench), runs them with
# repetitions in random interleaving, and prints each benchmark's median with
# its ratios to the floors measured in the same run (the old floors, the
# fair floors and the lean floors), plus the machine facts.
#
#   tools/run_bench.sh [--reps N] [--min-time SECONDS] [--filter REGEX] [--against COMMIT]
#   tools/run_bench.sh --ir [--iterations N] [--filter REGEX]
#
# --ir counts instructions instead of time: each single-thread benchmark runs
# alone under callgrind (valgrind is installed when missing) for N
# iterations (default 20000), counting only inside its timed part, and the
# report prints instructions per operation and the ratios to the floors. The
# thread benchmarks (threads_*, *cross_thread_ack, camera_module) and clock_floor have no
# meaning there and are left out.
# The callgrind files stay in build/bench/results/ir/ for callgrind_annotate.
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
ir=0
iterations=20000
while [[ $# -gt 0 ]]; do
    case $1 in
        --ir) ir=1; shift ;;
        --iterations) iterations=$2; shift 2 ;;
        --reps) reps=$2; shift 2 ;;
        --min-time) min_time=$2; shift 2 ;;
        --filter) filter=$2; shift 2 ;;
        --against) against=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

source tools/lib/need_package.sh
need_package libbenchmark-dev
if [[ $ir -eq 1 ]]; then
    need_package valgrind valgrind
fi

cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target ppbase_bench ppbase_bench_against >/dev/null
bench=build/bench/bench/ppbase_bench

results=build/bench/results
mkdir -p "$results"

if [[ $ir -eq 1 ]]; then
    out=$results/ir
    rm -rf "$out"
    mkdir -p "$out"
    mapfile -t names < <("$bench" --benchmark_list_tests --iterations="$iterations" \
        --benchmark_filter="$filter" |
        grep -Ev '^(threads_|fair_floor_threads_|clock_floor|camera_module)|cross_thread_ack')
    echo "== instructions per operation (callgrind, $iterations iterations each, ${#names[@]} benchmarks)"
    for i in "${!names[@]}"; do
        name=${names[$i]}
        # Numbered in the order of registration, which the report keeps.
        file=$out/$(printf '%03d' "$i")_$(tr '/:' '__' <<<"${name%%/iterations:*}")
        # Bound at start-up, so that no lazy symbol lookup lands in a window.
        LD_BIND_NOW=1 valgrind --tool=callgrind --collect-atstart=no \
            --callgrind-out-file="$file.callgrind" \
            "$bench" --iterations="$iterations" --benchmark_filter="^$name\$" \
            --benchmark_out="$file.json" --benchmark_out_format=json >/dev/null 2>"$file.log" ||
            { cat "$file.log" >&2; exit 1; }
    done
    python3 tools/bench_report.py --ir "$out"
    exit 0
fi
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
