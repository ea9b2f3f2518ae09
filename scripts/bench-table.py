#!/usr/bin/env python3
"""Prints one table of the figures in the benchmark programs' JSON results, each beside its goal.

Usage: bench-table.py <goals file> <results folder>
The folder holds <program>.json (Google Benchmark's JSON output) and <program>.status (its exit code).
Exits 1 when a program failed, a benchmark reported an error, or a figure missed its goal."""

import json
import math
import operator
import re
import sys
from pathlib import Path

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
COMPARISONS = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge}
# Keys of a benchmark entry that are not counters.
STANDARD_KEYS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "aggregate_name",
    "aggregate_unit", "error_occurred", "error_message", "label",
}
# Name parts that describe how a benchmark ran, not what it measures.
RUN_PARTS = re.compile(r"^(iterations:\d+|repeats:\d+|threads:\d+|min_time:.*|min_warmup_time:.*|"
                       r"manual_time|real_time|process_time)$")


def row_name(entry):
    name = "/".join(p for p in entry.get("run_name", entry["name"]).split("/") if not RUN_PARTS.match(p))
    if entry.get("run_type") == "aggregate":
        name += "_" + entry["aggregate_name"]
    return name


def read_goals(path):
    goals = {}
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        if len(fields) not in (5, 6) or fields[3] not in COMPARISONS:
            sys.exit(f"{path}:{number}: expected <program> <benchmark> <figure> <comparison> <value> [unit]")
        program, benchmark, figure, comparison, value = fields[:5]
        unit = fields[5] if len(fields) == 6 else ""
        if figure == "time" and unit not in TIME_UNITS:
            sys.exit(f"{path}:{number}: a time goal needs a unit: {', '.join(TIME_UNITS)}")
        goals[(program, benchmark, figure)] = (comparison, float(value), unit)
    return goals


def figures(program, results):
    """(program, benchmark, figure, value, unit, error) for every figure the program reported."""
    entries = results.get("benchmarks", [])
    aggregated = {e["run_name"] for e in entries if e.get("run_type") == "aggregate"}
    for entry in entries:
        if entry.get("run_type") != "aggregate" and entry.get("run_name") in aggregated:
            continue  # the repetitions' aggregates stand for them
        name = row_name(entry)
        if entry.get("error_occurred"):
            yield program, name, "time", None, "", entry.get("error_message", "error")
            continue
        if entry.get("aggregate_unit") == "percentage":
            continue  # a coefficient of variation is no figure of its own
        yield program, name, "time", entry["real_time"], entry["time_unit"], None
        for key, value in entry.items():
            if key not in STANDARD_KEYS and isinstance(value, (int, float)):
                yield program, name, key, value, "", None


def number(value):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return f"{value:.4g}" if abs(value) < 1000 else f"{value:.0f}"


def main():
    goals_path, folder = sys.argv[1], Path(sys.argv[2])
    goals = read_goals(goals_path)
    rows, failed = [], False
    for status_file in sorted(folder.glob("*.status")):
        program = status_file.stem
        status = status_file.read_text().strip()
        json_file = folder / f"{program}.json"
        results = json.loads(json_file.read_text()) if json_file.exists() and json_file.stat().st_size else {}
        if status != "0":
            failed = True
            rows.append((program, "(program)", "exit", f"failed ({status}), see {folder}/{program}.log", "", ""))
        for prog, benchmark, figure, value, unit, error in figures(program, results):
            goal = goals.pop((prog, benchmark, figure), None)
            if error is not None:
                failed = True
                rows.append((prog, benchmark, figure, "error: " + error, "", "ERROR"))
                continue
            shown = f"{number(value)} {unit}".strip()
            if goal is None:
                rows.append((prog, benchmark, figure, shown, "", ""))
                continue
            comparison, target, goal_unit = goal
            measured = value * TIME_UNITS[unit] / TIME_UNITS[goal_unit] if figure == "time" else value
            met = COMPARISONS[comparison](measured, target)
            failed |= not met
            rows.append((prog, benchmark, figure, shown, f"{comparison} {number(target)} {goal_unit}".strip(),
                         "ok" if met else "MISSED"))
    for (program, benchmark, figure), (comparison, target, unit) in goals.items():
        if (folder / f"{program}.status").exists():
            failed = True
            rows.append((program, benchmark, figure, "not reported",
                         f"{comparison} {number(target)} {unit}".strip(), "MISSING"))

    header = ("program", "benchmark", "figure", "value", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
