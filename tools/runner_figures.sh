#!/usr/bin/env bash
# Builds the runner (preset release), runs it with its acknowledgements sent
# by 1, 2, 4 and 8 worker threads and by the main thread, interleaved round
# by round, and prints the runner's thread figures as a Markdown table of
# medians, each rate also as a ratio to the one-worker median of the same
# run, with the machine and the date beside them.
#
#   tools/runner_figures.sh [--reps N] [--frames N] [--consumers N] [--streams N]
#                           [--runner PATH] [--against PATH]
#
# --runner measures another build of the runner instead of this tree's;
# --against measures a second one (another tree's, say) in the same rounds,
# each of its runs beside the same run of the first, and prints its table
# too. Each run writes its summary with --json into
# build/release/runner-figures/.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=7
frames=40000
consumers=8
streams=4
runner=
against=
while [[ $# -gt 0 ]]; do
    case $1 in
        --reps) reps=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        --consumers) consumers=$2; shift 2 ;;
        --streams) streams=$2; shift 2 ;;
        --runner) runner=$2; shift 2 ;;
        --against) against=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

if [[ -z $runner ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j8 --target ppbase_pipeline >/dev/null
    runner=build/release/demo/ppbase_pipeline
fi
runners=("$runner")
[[ -n $against ]] && runners+=("$against")

results=build/release/runner-figures
rm -rf "$results"
mkdir -p "$results"
threads=(1 2 4 8 0)
for ((rep = 1; rep <= reps; rep++)); do
    for t in "${threads[@]}"; do
        for r in "${!runners[@]}"; do
            "${runners[$r]}" --quiet --quiet --frames "$frames" --consumers "$consumers" \
                --streams "$streams" --consumer-threads "$t" \
                --json "$results/runner$r-threads$t-rep$rep.json"
        done
    done
done

model=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
load=$(cut -d' ' -f1 /proc/loadavg)
python3 - "$results" "$reps" "$frames" "$consumers" "$streams" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(nproc)" "$model" "$load" \
    "${threads[*]}" "${runners[@]}" <<'PY'
import json, pathlib, statistics, sys

results, reps, frames, consumers, streams, date, nproc, model, load, threads = sys.argv[1:11]
threads = [int(t) for t in threads.split()]
runners = sys.argv[11:]

def median_of(r, t, pick):
    runs = [json.loads(p.read_text())
            for p in pathlib.Path(results).glob(f"runner{r}-threads{t}-rep*.json")]
    return statistics.median(pick(run) for run in runs)

def us(ns):
    return f"{ns / 1000:.1f} µs" if ns >= 1000 else f"{ns:.0f} ns"

print(f"`tools/runner_figures.sh` on {date}: `nproc` {nproc}, {model}, load average {load}; "
      f"{consumers} consumers, {streams} streams, {frames} frames, "
      f"medians of {reps} rounds, interleaved:")
for r, runner in enumerate(runners):
    base = median_of(r, 1, lambda run: run["buffers_per_second"])
    print()
    if len(runners) > 1:
        print(f"`{runner}`:")
        print()
    print("| Acknowledgements sent by | Buffers per second | Of 1 worker | "
          "Latency: median / 99th percentile / maximum |")
    print("|---|---|---|---|")
    for t in threads:
        rate = median_of(r, t, lambda run: run["buffers_per_second"])
        lat = [median_of(r, t, lambda run, k=k: run["latency_ns"][k])
               for k in ("median", "p99", "max")]
        who = ("the main thread, after each frame" if t == 0
               else "1 worker thread" if t == 1 else f"{t} worker threads")
        print(f"| {who} | {rate / 1e6:.3f} M | {rate / base:.2f} | "
              f"{' / '.join(us(v) for v in lat)} |")
PY
