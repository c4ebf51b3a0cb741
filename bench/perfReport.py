#!/usr/bin/env python3
"""Prints the figures of scripts/perf from what it collected in one folder:
  bench.json                     Google Benchmark's JSON output (optional)
  <run>.out / <run>.txt          callgrind.out file and yubench's own line of each run,
                                 <run> being <scenario>.<groups>.<requests>
Exits 1 when a goal is missed: parsing 2N groups, or handling 2N sibling keys or 2N values of
one key, costs more than 2.1 times N, or the drive mapping module allocates; or when a pair
of runs that the goal needs is missing.
usage: perfReport.py FOLDER
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import callgrindShare  # noqa: E402

MAX_RATIO = 2.1
PAIRS = ("parse_restore", "parse_redirect", "parse_long_share", "siblings_registry", "siblings_import",
         "values_registry", "values_import")


def bench_table(folder):
    path = os.path.join(folder, "bench.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        data = json.load(f)
    rows = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    print("Google Benchmark (wall time; noisy on a shared machine)")
    print("  %-34s %14s %14s %12s %12s" % ("benchmark", "time/request", "time/item", "allocs/req", "own allocs"))
    per_item = {}
    for b in rows:
        unit = b.get("time_unit", "ns")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]
        t = b["real_time"] * scale
        item = b.get("time/item", 0.0)
        name = b["name"]
        print("  %-34s %12.3f ms %11.1f ns %12.0f %12.0f" % (
            name, t * 1e3, item * 1e9, b.get("allocs/req", 0), b.get("own_allocs/req", 0)))
        base = name.split("/")[0]
        per_item.setdefault(base, []).append((int(b.get("items", 0)), t))
    for base, runs in per_item.items():
        if len(runs) == 2 and runs[0][0] > 0 and runs[1][0] == 2 * runs[0][0]:
            print("  %s: time(2N)/time(N) = %.3f" % (base, runs[1][1] / runs[0][1]))
    print()


def callgrind_table(folder):
    runs = []
    for name in sorted(os.listdir(folder)):
        m = re.match(r"^(\w+)\.(\d+)\.(\d+)\.out$", name)
        if not m:
            continue
        scenario, groups, requests = m.group(1), int(m.group(2)), int(m.group(3))
        self_cost, arcs, info, total = callgrindShare.parse(os.path.join(folder, name))
        total = total or sum(self_cost.values())
        parts = callgrindShare.attribute(self_cost, arcs, info, total)
        line = open(os.path.join(folder, name[:-4] + ".txt")).read()
        fields = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
        runs.append({
            "scenario": scenario, "groups": groups, "requests": requests,
            "items": int(fields.get("items", "1")),
            "instr": total / requests,
            "plugin": parts["plugin_code"] / total, "via": parts["plugin_libraries"] / total,
            "platform": parts["platform"] / total,
            "allocs": float(fields["allocs_per_request"]), "own": float(fields["own_allocs_per_request"]),
        })
    order = {s: i for i, s in enumerate(("parse_restore", "parse_redirect", "parse_long_share", "siblings_registry",
                                         "siblings_import", "values_registry", "values_import", "capabilities",
                                         "redirect6", "restore6", "mapdrive_all_remembered"))}
    runs.sort(key=lambda r: (order.get(r["scenario"], 99), r["groups"]))
    print("callgrind (instructions, exact and repeatable)")
    print("  %-24s %9s %14s %11s %8s %8s %9s %11s %10s" % (
        "scenario", "items", "instr/request", "instr/item", "plugin", "via lib", "platform", "allocs/req",
        "own allocs"))
    for r in runs:
        print("  %-24s %9d %14.0f %11.1f %7.2f%% %7.2f%% %8.2f%% %11.2f %10.2f" % (
            r["scenario"], r["items"], r["instr"], r["instr"] / max(r["items"], 1), 100 * r["plugin"],
            100 * r["via"], 100 * r["platform"], r["allocs"], r["own"]))
    print("  plugin: the plugin's own code (lib/, services/); via lib: libc and GLib called by it")
    print("  (malloc, g_log); platform: the emulated guest, support library, share helper, test kit,")
    print("  olagent's .reg reader and writer.")
    print("  own allocs: allocations made directly by the plugin's code.")
    print()
    ok = True
    for scenario in PAIRS:
        sized = [r for r in runs if r["scenario"] == scenario]
        if len(sized) != 2 or sized[1]["items"] != 2 * sized[0]["items"]:
            print("  %s: no runs of N and 2N to compare MISSING" % scenario)
            ok = False
            continue
        ratio = sized[1]["instr"] / sized[0]["instr"]
        verdict = "ok" if ratio <= MAX_RATIO else "TOO HIGH"
        ok = ok and ratio <= MAX_RATIO
        print("  %s: instructions(2N)/instructions(N) = %.4f (N = %d, limit %.1f) %s" % (
            scenario, ratio, sized[0]["items"], MAX_RATIO, verdict))
    if not any(r["scenario"] == "mapdrive_all_remembered" for r in runs):
        print("  drive mapping module: no run MISSING")
        ok = False
    for r in runs:
        if r["scenario"] == "mapdrive_all_remembered":
            verdict = "ok" if r["own"] == 0 else "ALLOCATES"
            ok = ok and r["own"] == 0
            print("  drive mapping module: %.2f own allocations per MapDrive_MapIfNotMapped %s" % (r["own"], verdict))
    return ok


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    bench_table(sys.argv[1])
    return 0 if callgrind_table(sys.argv[1]) else 1


if __name__ == "__main__":
    sys.exit(main())
