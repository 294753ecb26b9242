#!/usr/bin/env python3
"""Prints the medians of a Google Benchmark JSON file (run with repetitions)
and each benchmark's ratios to the benchmarks its label names, all from the
same run:
  label "vs:A,B"  median time over A's median time, then over B's;
  label "scale:A" median throughput over (threads x A's median throughput).
Also the allocation counters the timed loops report, per operation, and the
run's coefficient of variation as a noise figure. --markdown prints the
same as a Markdown table."""
import json
import sys

COUNTERS = ("lib_malloc", "host_malloc", "list_nodes", "nodes_left")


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


def main(argv):
    markdown = "--markdown" in argv
    paths = [arg for arg in argv if arg != "--markdown"]
    header = ("benchmark", "median", "cv", "ratio", "per operation")
    for path in paths:
        with open(path) as file:
            table = list(rows(json.load(file)))
        if markdown:
            print("| " + " | ".join(header) + " |")
            print("|" + "---|" * len(header))
            for row in table:
                print("| " + " | ".join(row) + " |")
            continue
        widths = [max(len(row[i]) for row in table + [header]) for i in range(len(header))]
        for row in [header] + table:
            print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1:])
