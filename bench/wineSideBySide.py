#!/usr/bin/env python3
"""One olagent request on the bulk guest beside Wine loading the same values.

Wine keeps a user's registry in a text file (user.reg in the prefix) that its server reads
whole when it starts: a cold `wine reg query` on a prefix whose user.reg holds the bulk
registry's values, less the same on a fresh prefix, is what loading those values costs Wine.
Prints one `olagent olusr capabilities` on a guest holding them (wall time, the best of five)
divided by that difference (each the best of five). Not gated: wall time on a shared machine
is noisy. Skipped, with a line, where Wine isn't installed.
usage: wineSideBySide.py OLAGENT [KEYS]     (KEYS of 1,000 values, default 200)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bulkGuest  # noqa: E402
import bulkRegistry  # noqa: E402

RUNS = 5
LABEL = "wine side by side"


def wine_env(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


def wait_server(prefix):
    """Waits for this prefix's wineserver to end by itself: it lingers a few seconds after its
    last client, and writes the registry files only then."""
    subprocess.run(["wineserver", "-w"], env=wine_env(prefix), stderr=subprocess.DEVNULL)


def stop_server(prefix):
    """Ends this prefix's wineserver now (a query changes nothing it would write)."""
    subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stderr=subprocess.DEVNULL)
    wait_server(prefix)


def append_bulk(prefix, keys):
    """The bulk values in Wine's own form: key lines relative to the user's hive, with a
    modification time, backslashes doubled; value lines as regedit writes them."""
    stamp = int(time.time())
    with open(os.path.join(prefix, "user.reg"), "a", newline="\n") as f:
        for k in range(keys):
            key = "K%03d" % k
            f.write("\n[Software\\\\Bulk\\\\%s] %d\n" % (key, stamp))
            f.write("".join('"V%04d"="some value text %s V%04d"\n' % (v, key, v) for v in range(1000)))


def best(argv, env=None, ok=(0,)):
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        proc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
        if proc.returncode not in ok:
            raise bulkGuest.Failed("%s: exit %d" % (" ".join(argv), proc.returncode))
        if env is not None:
            stop_server(env["WINEPREFIX"])
    return min(times)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        print("wine side by side: skipped: Wine is not installed (Debian's wine package)")
        return 0
    olagent = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) == 3 else 200
    work = tempfile.mkdtemp(prefix="yubench-wine.")
    fresh, loaded = os.path.join(work, "fresh"), os.path.join(work, "loaded")
    try:
        step = bulkGuest.Step("making a fresh Wine prefix (wineboot)", LABEL)
        subprocess.run(["wineboot", "-i"], env=wine_env(fresh), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_server(fresh)
        step.end()
        if not os.path.exists(os.path.join(fresh, "user.reg")):
            raise bulkGuest.Failed("wineboot made no user.reg in " + fresh)
        shutil.copytree(fresh, loaded, symlinks=True)
        append_bulk(loaded, keys)
        query = ["wine", "reg", "query", "HKCU\\Software\\Bulk\\K000", "/v", "V0000"]
        step = bulkGuest.Step("cold reg query, %d runs on each prefix" % RUNS, LABEL)
        t_loaded = best(query, wine_env(loaded))
        t_fresh = best(query, wine_env(fresh), ok=(0, 1))  # the fresh prefix has no such key
        step.end()

        guest = os.path.join(work, "guest")
        reg = os.path.join(work, "bulk.reg")
        with open(reg, "w", newline="") as f:
            bulkRegistry.write(f, keys, 1000)
        bulkGuest.run([olagent, "--guest", guest, "guest", "import-reg", reg], "the olagent guest", LABEL)
        t_olagent = best([olagent, "--guest", guest, "olusr", "capabilities"])
    except bulkGuest.Failed as e:
        print("wine side by side: " + str(e), file=sys.stderr)
        print("wine side by side: its files are kept in " + work, file=sys.stderr)
        return 2
    finally:
        for prefix in (fresh, loaded):
            if os.path.isdir(prefix):
                stop_server(prefix)
    shutil.rmtree(work)
    values = keys * 1000
    print("wine side by side (%d values, best of %d):" % (values, RUNS))
    print("  olagent olusr capabilities            %.3f s" % t_olagent)
    print("  wine reg query, cold, values loaded   %.3f s" % t_loaded)
    print("  wine reg query, cold, fresh prefix    %.3f s" % t_fresh)
    if t_loaded > t_fresh:
        print("  olagent / (loaded - fresh)            %.2f" % (t_olagent / (t_loaded - t_fresh)))
    else:
        print("  olagent / (loaded - fresh)            not measurable: Wine's load of the values took no time")
    return 0


if __name__ == "__main__":
    sys.exit(main())
