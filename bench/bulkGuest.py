#!/usr/bin/env python3
"""olagent on a guest the size of a real user's registry, gated.

Makes two guests whose HKEY_CURRENT_USER holds the bulk registry of bulkRegistry.py (KEYS and
2 x KEYS keys of 1,000 values), and one default guest, then measures one `olusr capabilities`
and one first `olusr redirect documents=Docs` on each:
  - instructions (callgrind, the whole run) per byte of the guest's `guest export-reg` text,
    at 2 x KEYS: at most 100 for capabilities and 150 for the redirect;
  - instructions at 2 x KEYS over those at KEYS: at most 2.1 for both;
  - peak RSS (ru_maxrss of the run, as wait3 gives it) over that of the same request on the default
    guest: at most 4 times the size of the export, at 2 x KEYS.
Prints each figure and its limit, a line for each step as it starts and a heartbeat while one
runs long; removes the guests it made (a failed run keeps them and says where).
usage: bulkGuest.py OLAGENT [KEYS]      (KEYS: default 100)
exit status: 0 when every limit holds, 1 when one doesn't, 2 on a run that failed
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bulkRegistry  # noqa: E402

INSTR_PER_BYTE_LIMIT = {"capabilities": 100, "redirect": 150}
RATIO_LIMIT = 2.1
RSS_FACTOR = 4
REQUESTS = {"capabilities": ["olusr", "capabilities"], "redirect": ["olusr", "redirect", "documents=Docs"]}


class Step:
    """Says what runs, and every 10 s that it still does."""

    def __init__(self, what, label="bulk guest"):
        self.what = what
        self.start = time.monotonic()
        self.done = threading.Event()
        print("%s: %s" % (label, what), flush=True)
        threading.Thread(target=self._beat, daemon=True).start()

    def _beat(self):
        while not self.done.wait(10):
            print("  still running: %s, %d s" % (self.what, time.monotonic() - self.start), flush=True)

    def end(self):
        self.done.set()
        return time.monotonic() - self.start


class Failed(Exception):
    pass


def run(argv, what, label="bulk guest"):
    """Runs argv to its end: its standard output."""
    step = Step(what, label)
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    step.end()
    if proc.returncode != 0:
        raise Failed("%s: exit %d\n%s" % (what, proc.returncode, proc.stderr.decode(errors="replace")[-2000:]))
    return proc.stdout


def peak_rss(argv, what, work):
    """Runs argv to its end: its peak RSS in bytes. GNU time starts it and reads the kernel's
    ru_maxrss (KiB) from wait3's rusage: a child of this Python would count Python's own pages,
    which the kernel carries into ru_maxrss across exec."""
    out = os.path.join(work, "maxrss")
    run(["/usr/bin/time", "-f", "%M", "-o", out] + argv, what)
    with open(out) as f:
        kib = int(f.read().split()[-1])
    os.remove(out)
    return kib * 1024


def instructions(argv, what, out_file):
    run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file] + argv, what)
    with open(out_file) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise Failed("%s: no totals in %s" % (what, out_file))


def measure(olagent, work, name, keys):
    """The figures of both requests on one guest (keys 0: the default guest)."""
    guest = os.path.join(work, name)
    base = [olagent, "--guest", guest]
    if keys:
        reg = os.path.join(work, name + ".reg")
        with open(reg, "w", newline="") as f:
            bulkRegistry.write(f, keys, 1000)
        run(base + ["guest", "import-reg", reg], "importing %d keys of 1,000 values into %s" % (keys, name))
        os.remove(reg)
    else:
        run(base + ["guest", "show"], "making the default guest")
    exported = os.path.join(work, name + ".export.reg")
    run(base + ["guest", "export-reg", "-o", exported], "exporting " + name)
    size = os.path.getsize(exported)
    os.remove(exported)
    figures = {"size": size}
    for request, args in REQUESTS.items():
        # Each request meets the guest as it was made: the redirect is a first one each time.
        copy = guest + "." + request
        shutil.copytree(guest, copy, symlinks=True)
        figures[request + ".rss"] = peak_rss([olagent, "--guest", copy] + args, "%s on %s (peak RSS)" % (request, name), work)
        shutil.rmtree(copy)
        if keys:
            shutil.copytree(guest, copy, symlinks=True)
            figures[request + ".ir"] = instructions([olagent, "--guest", copy] + args,
                                                    "%s on %s (callgrind)" % (request, name),
                                                    os.path.join(work, "callgrind.%s.%s.out" % (name, request)))
            shutil.rmtree(copy)
    return figures


def report(n, big, default, keys):
    ok = True
    mib = 1024.0 * 1024.0
    print()
    print("bulk guest: %d keys of 1,000 values, guest export-reg %d bytes" % (2 * keys, big["size"]))
    for request in REQUESTS:
        per_byte = big[request + ".ir"] / big["size"]
        ratio = big[request + ".ir"] / n[request + ".ir"]
        over = big[request + ".rss"] - default[request + ".rss"]
        rss_limit = RSS_FACTOR * big["size"]
        checks = [per_byte <= INSTR_PER_BYTE_LIMIT[request], ratio <= RATIO_LIMIT, over <= rss_limit]
        ok = ok and all(checks)
        print("  %-12s %13d instructions, %5.1f per byte (limit %d)%s" %
              (request, big[request + ".ir"], per_byte, INSTR_PER_BYTE_LIMIT[request], "" if checks[0] else "  FAILS"))
        print("  %-12s 2N/N %.2f (%d keys: %d instructions; limit %.1f)%s" %
              ("", ratio, keys, n[request + ".ir"], RATIO_LIMIT, "" if checks[1] else "  FAILS"))
        print("  %-12s peak RSS %.1f MiB, %.1f MiB over the default guest's %.1f MiB (limit %.1f MiB = %d x export)%s" %
              ("", big[request + ".rss"] / mib, over / mib, default[request + ".rss"] / mib, rss_limit / mib,
               RSS_FACTOR, "" if checks[2] else "  FAILS"))
    return ok


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    olagent = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) == 3 else 100
    work = tempfile.mkdtemp(prefix="yuperf-bulk.")
    try:
        n = measure(olagent, work, "bulk%d" % keys, keys)
        big = measure(olagent, work, "bulk%d" % (2 * keys), 2 * keys)
        default = measure(olagent, work, "default", 0)
    except Failed as e:
        print("bulk guest: " + str(e), file=sys.stderr)
        print("bulk guest: the guests are kept in " + work, file=sys.stderr)
        return 2
    ok = report(n, big, default, keys)
    shutil.rmtree(work)
    if not ok:
        print("bulk guest: a limit above does not hold")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
