#!/usr/bin/env bash
# Builds the runner (preset release), runs it unthreaded and with 2 and 4
# worker threads, interleaved, and prints the README's runner figures as a
# Markdown table of medians, with the machine and the date beside them.
#
#   tools/runner_figures.sh [--reps N] [--frames N]
#
# Each run writes its summary with --json into build/release/runner-figures/.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=7
frames=50000
while [[ $# -gt 0 ]]; do
    case $1 in
        --reps) reps=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target ppbase_pipeline >/dev/null

runner=build/release/demo/ppbase_pipeline
results=build/release/runner-figures
rm -rf "$results"
mkdir -p "$results"
threads=(0 2 4)
for ((rep = 1; rep <= reps; rep++)); do
    for t in "${threads[@]}"; do
        "$runner" --quiet --quiet --frames "$frames" --consumer-threads "$t" \
            --json "$results/threads$t-rep$rep.json"
    done
done

model=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
load=$(cut -d' ' -f1 /proc/loadavg)
python3 - "$results" "$reps" "$frames" "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    "$(nproc)" "$model" "$load" "${threads[@]}" <<'PY'
import json, pathlib, statistics, sys

results, reps, frames, date, nproc, model, load = sys.argv[1:8]
threads = [int(t) for t in sys.argv[8:]]

def median_of(t, pick):
    runs = [json.loads(p.read_text()) for p in pathlib.Path(results).glob(f"threads{t}-rep*.json")]
    return statistics.median(pick(r) for r in runs)

def us(ns):
    return f"{ns / 1000:.1f} µs" if ns >= 1000 else f"{ns:.0f} ns"

base = median_of(0, lambda r: r["buffers_per_second"])
print(f"`tools/runner_figures.sh` on {date}: `nproc` {nproc}, {model}, load average {load}; "
      f"default pipeline (2 streams, 2 consumers), {frames} frames, "
      f"medians of {reps} runs, interleaved:")
print()
print("| Acknowledgements sent by | Buffers per second | Of unthreaded | "
      "Latency: median / 99th percentile / maximum |")
print("|---|---|---|---|")
for t in threads:
    rate = median_of(t, lambda r: r["buffers_per_second"])
    lat = [median_of(t, lambda r, k=k: r["latency_ns"][k]) for k in ("median", "p99", "max")]
    who = "the main thread, after each frame" if t == 0 else f"{t} worker threads"
    print(f"| {who} | {rate / 1e6:.2f} M | {rate / base:.2f} | {' / '.join(us(v) for v in lat)} |")
PY
