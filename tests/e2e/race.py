"""The pair race: two olagent.exe on one prefix at once, `olusr redirect documents=Docs` and
`olusr restore documents`, the second started 0 to 0.3 s after the first (either may go
first; see MAX_DELAY), many times over. Whichever wins, Documents must end either where it was, or on the
share with a backup of where it was: a folder on the share without a backup is a user's
original location lost. The two processes' shell-folder work is kept apart by the session's
lock, whose bounded wait outlasts the other run's hold, so every run exits 0: olagent says the
plugin did each request (a redirect's folder is on the share, a restore's is back or was
local); an exit 1 (a folder not done, e.g. the lock not had) counts as a failed run.

A loss lasts: a redirect finds the folder on its share already and writes nothing, a
restore finds no backup and writes nothing. So the registry is read after every CHECK_EVERY
pairs and after the last, which keeps reg.exe's share of the time small.

    race.run(suite, pairs)  records one case: passed when no pair lost it
"""

import os
import random
import subprocess
import tempfile
import time

from model import BACKUP, ROOT, USF

GROUP = "the pair race"
VALUE = "Personal"
SHARE = ROOT + "\\Docs"
# Seconds between the two starts. Their shell-folder work lasts a few milliseconds and the two
# start-ups take about equally long, so the work of two processes overlaps only in pairs
# started within some tens of milliseconds: most pairs are drawn from there, the rest from
# the whole range. Without the lock about 1 pair in 50 of the near ones lost the location on
# Wine here, and none of 400 drawn from the whole range alone.
MAX_DELAY = 0.3
NEAR_DELAY = 0.02
NEAR_SHARE = 0.75
CHECK_EVERY = 10
# Seconds between two progress lines at most, as far as the checks allow (a check comes every
# CHECK_EVERY pairs, some 5 s).
PROGRESS_EVERY = 5


def _start(agent, words, out, err):
    return subprocess.Popen(["wine", *agent.command(words)], cwd=agent.folder_unix, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=err)


def _pair(agent, first, second, delay, limit):
    """Runs the two requests, the second `delay` s after the first; their exit codes and output."""
    runs = []
    with tempfile.TemporaryFile() as o1, tempfile.TemporaryFile() as e1, \
            tempfile.TemporaryFile() as o2, tempfile.TemporaryFile() as e2:
        p1 = _start(agent, first, o1, e1)
        time.sleep(delay)
        p2 = _start(agent, second, o2, e2)
        for p, o, e in ((p1, o1, e1), (p2, o2, e2)):
            try:
                rc = p.wait(timeout=limit)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = 124
            o.seek(0)
            e.seek(0)
            runs.append((rc, o.read().decode("utf-8", "replace"), e.read().decode("utf-8", "replace")))
    return runs


def _documents(suite):
    """Documents' value and its backup, as reg.exe reads them (None: absent)."""
    hkcu = suite.guest.export_key("HKCU")
    usf = hkcu.get(_full(USF), {}).get(VALUE.upper())
    backup = hkcu.get(_full(BACKUP), {}).get(VALUE.upper())
    return (usf.text() if usf is not None else None, backup.text() if backup is not None else None)


def _full(key):
    return ("HKEY_CURRENT_USER\\" + key[len("HKCU\\"):]).upper()


def run(suite, pairs, seed=None):
    suite.say(GROUP)
    suite.reset()
    seed = seed if seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    redirect = ["olusr", "redirect", "documents=Docs"]
    restore = ["olusr", "restore", "documents"]
    original = _documents(suite)[0]
    losses, failures = [], []
    start = said = time.monotonic()
    for i in range(pairs):
        delay = rng.uniform(0, NEAR_DELAY if rng.random() < NEAR_SHARE else MAX_DELAY)
        first, second = (redirect, restore) if rng.random() < 0.5 else (restore, redirect)
        runs = _pair(suite.agent, first, second, delay, 120)
        for words, (rc, out, err) in zip((first, second), runs):
            suite.log.write(f"--- {GROUP} {i + 1}: {' '.join(words)} (exit {rc})\n{out}{err}\n")
            if rc != 0:
                failures.append(f"pair {i + 1}: {' '.join(words)} exited {rc}: {err.strip()[:300]!r}")
        if (i + 1) % CHECK_EVERY != 0 and i + 1 != pairs:
            continue
        now = time.monotonic()
        if now - said >= PROGRESS_EVERY and i + 1 != pairs:
            left = (now - start) * (pairs - i - 1) / (i + 1)
            suite.say(f"  pairs {i + 1} of {pairs}, {now - start:.0f} s, about {left:.0f} s left")
            said = now
        location, backup = _documents(suite)
        pairs_seen = f"pairs {i + 2 - ((i + 1) % CHECK_EVERY or CHECK_EVERY)} to {i + 1}"
        if location == SHARE and backup is None:
            losses.append(f"{pairs_seen}: Documents on {SHARE} with no backup")
            suite.reset()
        elif location not in (original, SHARE) or (location == SHARE and backup != original):
            losses.append(f"{pairs_seen}: Documents on {location!r} with the backup {backup!r}")
            suite.reset()
    seconds = time.monotonic() - start
    suite.say(f"  {pairs} pairs in {seconds:.0f} s ({seconds / max(pairs, 1):.2f} s a pair), seed {seed}: "
              f"{len(losses)} lost the original location, {len(failures)} runs failed")
    problems = losses + failures
    suite.record(GROUP, f"{pairs} pairs of a redirect and a restore at once lose no original location",
                 "failed" if problems else "passed", "\n".join(problems[:20]))
    suite.reset()
