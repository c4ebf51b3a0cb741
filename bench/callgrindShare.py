#!/usr/bin/env python3
"""Reads a callgrind.out file of `yubench --scenario=...` (collected only inside
yubench_Request) and prints the instructions per request and where they went.

Every instruction is charged to the innermost frame that belongs to the project:
  plugin    code linked into yubench from lib/ and services/ (the frame, the library, the
            drive mapping module)
  platform  the emulated guest, the support library, the share helper and the test kit
            (the shared objects built from platform/, with olagent's .reg reader and
            writer that the sibling-key scenarios use)
System code (libc, libstdc++, GLib, the benchmark's allocation counter) is charged to the
frame that called it: what the plugin's code spends in malloc or g_log is "plugin via
libraries", what the platform spends there is platform.

usage: callgrindShare.py CALLGRIND_OUT REQUESTS [--json]
"""
import json
import re
import sys

ALLOCATOR = re.compile(
    r"^(malloc|calloc|realloc|free|aligned_alloc|memalign|posix_memalign|__wrap_\w+|"
    r"operator new.*|operator delete.*|\(anonymous namespace\)::Note\w*.*)$")


def parse(path):
    names = {"ob": {}, "fl": {}, "fn": {}}
    self_cost = {}      # fn key -> instructions in the function itself
    arcs = {}           # (caller key, callee key) -> inclusive instructions of the calls
    info = {}           # fn key -> (object, file, name)
    summary = None
    ob = fl = fn = None
    cob = cfn = None
    pending_call = False

    def resolve(kind, text):
        text = text.strip()
        m = re.match(r"^\((\d+)\)(?:\s+(.*))?$", text)
        if not m:
            return text
        ident, name = m.group(1), m.group(2)
        table = names[kind]
        if name is not None:
            table[ident] = name
        return table.get(ident, "?")

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending_call:
                    key = (ob if cob is None else cob, cfn)
                    arcs[(fn, key)] = arcs.get((fn, key), 0) + cost
                    pending_call = False
                    cob = cfn = None
                else:
                    self_cost[fn] = self_cost.get(fn, 0) + cost
                continue
            field, _, value = line.partition("=")
            if field == "ob":
                ob = resolve("ob", value)
            elif field == "fl":
                fl = resolve("fl", value)
            elif field in ("fi", "fe"):
                resolve("fl", value)
            elif field == "fn":
                fn = (ob, resolve("fn", value))
                info.setdefault(fn, (ob, fl, fn[1]))
                self_cost.setdefault(fn, 0)
            elif field == "cob":
                cob = resolve("ob", value)
            elif field in ("cfi", "cfl"):
                resolve("fl", value)
            elif field == "cfn":
                cfn = resolve("fn", value)
            elif field == "calls":
                pending_call = True
            elif line.startswith("summary:"):
                summary = int(line.split()[1])
            elif line.startswith("totals:") and summary is None:
                summary = int(line.split()[1])
    return self_cost, arcs, info, summary


def classify(key, info):
    ob, fl, name = info.get(key, (key[0], "", key[1]))
    ob = ob or ""
    fl = fl or ""
    if "/platform/" in ob:
        return "platform"
    if ob.endswith("/bench/yubench"):
        if ALLOCATOR.match(name):
            return "system"
        if "/bench/" in fl:
            return "system"  # the harness; its few instructions are nobody's request work
        return "plugin"
    return "system"


def attribute(self_cost, arcs, info, total):
    keys = set(self_cost) | {a for a, _ in arcs} | {b for _, b in arcs}
    cls = {k: classify(k, info) for k in keys}
    out = {}
    for (a, b), c in arcs.items():
        out.setdefault(a, []).append((b, c))
    incl = {k: self_cost.get(k, 0) + sum(c for _, c in out.get(k, [])) for k in keys}
    # q[g]: share of a system function's instructions spent below project frames it calls.
    q = {k: 0.0 for k in keys}
    for _ in range(60):
        changed = False
        for k in keys:
            if cls[k] != "system" or incl[k] == 0:
                continue
            below = 0.0
            for b, c in out.get(k, []):
                below += c if cls[b] != "system" else c * q[b]
            v = min(1.0, below / incl[k])
            if abs(v - q[k]) > 1e-9:
                q[k] = v
                changed = True
        if not changed:
            break
    result = {"plugin_code": 0.0, "plugin_libraries": 0.0, "platform": 0.0}
    for k in keys:
        if cls[k] == "system":
            continue
        own = float(self_cost.get(k, 0))
        via = sum(c * (1 - q[b]) for b, c in out.get(k, []) if cls[b] == "system")
        if cls[k] == "plugin":
            result["plugin_code"] += own
            result["plugin_libraries"] += via
        else:
            result["platform"] += own + via
    result["harness"] = max(0.0, total - sum(result.values()))
    return result


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    self_cost, arcs, info, total = parse(sys.argv[1])
    requests = int(sys.argv[2])
    total = total or sum(self_cost.values())
    parts = attribute(self_cost, arcs, info, total)
    report = {"instructions_per_request": total / requests}
    for name, v in parts.items():
        report[name + "_per_request"] = v / requests
        report[name + "_share"] = v / total if total else 0.0
    if "--json" in sys.argv:
        print(json.dumps(report))
    else:
        print("instructions/request %.0f" % report["instructions_per_request"])
        for name in ("plugin_code", "plugin_libraries", "platform", "harness"):
            print("  %-17s %12.0f  %5.1f%%" % (name, report[name + "_per_request"], 100 * report[name + "_share"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
