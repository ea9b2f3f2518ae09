#!/usr/bin/env python3
"""Prints the dictation road's steps of bench/road-compare.sh's rounds: for each tree, the median over
its rounds of each round's p50 and p95, and each round's figures with the load it ran under.

Usage: road-steps.py <results folder>
The folder holds <label>-<round>.json (dictation_road_bench's JSON output) and runs.txt
("<label> <round> <load1> <load5> <load15>" per run)."""

import json
import statistics
import sys
from pathlib import Path

# The benchmark's figures of one dictation, in the order of the road.
STEPS = [
    ("handled_ms", "release handled (key tap, main thread)"),
    ("final_text_ms", "final text (last audio recognised)"),
    ("keys_sent_ms", "clean-up, focus asked, Space and Ctrl+V sent"),
    ("field_space_ms", "Space in the field"),
    ("field_text_ms", "text in the field (clipboard read)"),
    ("real_time", "release to text, whole"),
]
LABELS = ("this", "other")


def figures(path):
    """{(statistic, figure): value} of one run, or None when it failed."""
    try:
        entries = json.loads(path.read_text()).get("benchmarks", [])
    except (OSError, ValueError):
        return None
    found = {}
    for entry in entries:
        if entry.get("run_type") != "aggregate" or entry.get("error_occurred"):
            continue
        statistic = entry.get("aggregate_name")
        if statistic not in ("p50", "p95"):
            continue
        for figure, _ in STEPS:
            if figure in entry:
                found[(statistic, figure)] = float(entry[figure])
    return found or None


def main():
    folder = Path(sys.argv[1])
    runs = []
    for line in (folder / "runs.txt").read_text().splitlines():
        label, round_number, *load = line.split()
        runs.append((label, int(round_number), " ".join(load), figures(folder / f"{label}-{round_number}.json")))

    print("Each round: p50 / p95 in ms of releaseToTextOnDefault (20 dictations), load 1/5/15 min before it.")
    for label in LABELS:
        print(f"\n{label}:")
        for name, round_number, load, found in (r for r in runs if r[0] == label):
            whole = "failed" if not found else f"{found[('p50', 'real_time')]:.1f} / {found[('p95', 'real_time')]:.1f}"
            print(f"  round {round_number}: {whole:>16}   load {load}")

    print("\nMedian over the rounds of each round's p50 and p95, in ms:")
    header = f"{'step':48}" + "".join(f"{label + ' p50':>12}{label + ' p95':>12}" for label in LABELS)
    print(header)
    for figure, description in STEPS:
        cells = ""
        for label in LABELS:
            for statistic in ("p50", "p95"):
                values = [found[(statistic, figure)] for lab, _, _, found in runs
                          if lab == label and found and (statistic, figure) in found]
                cells += f"{statistics.median(values):12.1f}" if values else f"{'-':>12}"
        print(f"{description:48}{cells}")
    return 0 if all(found for *_, found in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
