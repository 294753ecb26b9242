#!/usr/bin/env python3
"""Prints the medians of a Google Benchmark JSON file (run with repetitions)
and each benchmark's ratios to the benchmarks its label names, all from the
same run:
  label "vs:A,B"   median time over A's median time, then over B's;
  label "rate:A,B" median throughput over A's median throughput, then B's;
  label "scale:A"  median throughput over (threads x A's median throughput).
Also the allocation counters the timed loops report, per operation, and the
run's coefficient of variation as a noise figure. --markdown prints the
same as a Markdown table.

--ir DIR reads what tools/run_bench.sh --ir left there instead: per
benchmark a JSON file of one run of a fixed number of iterations and the
callgrind file of the same run, whose totals count only the instructions
inside the timed part. It prints instructions per operation and the "vs:"
ratios over those."""
import glob
import json
import os
import re
import sys

COUNTERS = ("lib_malloc", "host_malloc", "list_nodes", "nodes_left", "ns_per_buffer")


def aggregates(benchmarks, kind):
    return {b["run_name"]: b for b in benchmarks
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") == kind}


def ratios(run, medians):
    kind, _, refs = run.get("label", "").partition(":")
    out = []
    for ref in filter(None, refs.split(",")):
        base = medians.get(ref)
        if base is None:
            out.append(f"{ref}: not run")
        elif kind == "vs":
            out.append(f"{run['real_time'] / base['real_time']:.2f}x {ref}")
        elif kind == "rate":
            out.append(f"{run['items_per_second'] / base['items_per_second']:.2f} of {ref}")
        elif kind == "scale":
            expected = run["threads"] * base["items_per_second"]
            out.append(f"{run['items_per_second'] / expected:.2f} of {run['threads']}x {ref}")
    return "; ".join(out)


def median_text(run):
    if "items_per_second" in run:
        return f"{run['items_per_second'] / 1e6:.2f} M/s"
    return f"{run['real_time']:.1f} {run['time_unit']}"


def counter_text(run):
    return " ".join(f"{name}={run[name]:g}" for name in COUNTERS if name in run)


def rows(report):
    benchmarks = report["benchmarks"]
    medians = aggregates(benchmarks, "median")
    spreads = aggregates(benchmarks, "cv")
    order = lambda item: (item[1]["family_index"], item[1]["per_family_instance_index"])
    for name, run in sorted(medians.items(), key=order):
        spread = spreads.get(name, {}).get("real_time", float("nan"))
        yield name, median_text(run), f"{100 * spread:.0f}%", ratios(run, medians), counter_text(run)


def callgrind_total(path):
    with open(path) as file:
        for line in file:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise SystemExit(f"{path}: no totals line")


def ir_runs(directory):
    """Each benchmark's run with its instructions per operation in "ir"."""
    runs = []
    for path in sorted(glob.glob(os.path.join(directory, "*.json"))):
        with open(path) as file:
            report = json.load(file)
        if report["context"].get("instruction_window") != "callgrind":
            raise SystemExit(f"{path}: built without valgrind's headers, nothing was counted")
        for run in report["benchmarks"]:
            run["ir"] = callgrind_total(path[:-len(".json")] + ".callgrind") / run["iterations"]
            # A fixed count shows in the name; the labels name runs without it.
            run["name"] = re.sub(r"/iterations:\d+", "", run["name"])
            runs.append(run)
    return runs


def ir_rows(directory):
    runs = ir_runs(directory)
    by_name = {run["name"]: run for run in runs}
    for run in runs:
        _, _, refs = run.get("label", "").partition("vs:")
        out = []
        for ref in filter(None, refs.split(",")):
            base = by_name.get(ref)
            out.append(f"{run['ir'] / base['ir']:.2f}x {ref}" if base else f"{ref}: not run")
        yield run["name"], f"{run['ir']:.0f}", "; ".join(out), counter_text(run)


def print_table(header, table, markdown):
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row in table:
            print("| " + " | ".join(row) + " |")
        return
    widths = [max(len(row[i]) for row in table + [header]) for i in range(len(header))]
    for row in [header] + table:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def main(argv):
    markdown = "--markdown" in argv
    args = [arg for arg in argv if arg != "--markdown"]
    if args[:1] == ["--ir"]:
        for directory in args[1:]:
            print_table(("benchmark", "Ir/op", "ratio", "per operation"),
                        list(ir_rows(directory)), markdown)
        return
    header = ("benchmark", "median", "cv", "ratio", "per operation")
    for path in args:
        with open(path) as file:
            print_table(header, list(rows(json.load(file))), markdown)


if __name__ == "__main__":
    main(sys.argv[1:])
