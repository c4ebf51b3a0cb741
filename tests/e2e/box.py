#!/usr/bin/env python3
"""The log-off box on a display: olagent.exe in a prefix booted under Xvfb, the box found by
its window name, photographed, and answered with a key as a user would.

    box.py --prefix PREFIX --folder 'C:\\Program Files\\Yelt Usability' --out DIR --path cancel|ok

scripts/wine-e2e starts Xvfb, makes a fresh prefix with DISPLAY set for each path (OK logs
off: Wine's end-session ends the prefix's windowed programs) and copies the dist folder in.
Every wait is bounded: a box that doesn't come in 10 s fails the case with what was seen.
Prints each case as ok or FAIL and exits 1 on any failure.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import guest as guestlib  # noqa: E402
from model import ROOT, USF  # noqa: E402

CAPTION = "Orlavi Tools"
CANCELED = "DisplayMessageAndLogUserOffThread: User canceled log off."
BOX_WAIT = 10.0   # seconds for a box to come
# A program's first start in a prefix loads its DLLs cold: on a busy machine notepad has been
# seen to take over 10 s to show its window.
BYSTANDER_WAIT = 30.0
EXIT_WAIT = 10.0  # seconds for olagent.exe to end after the answer
POLL = 0.05


def windows(name_regex):
    """The ids of the display's windows whose name matches (xdotool, nothing of ours)."""
    p = subprocess.run(["xdotool", "search", "--name", name_regex], capture_output=True, text=True, timeout=10)
    return [w for w in p.stdout.split() if w]


def window_names():
    p = subprocess.run(["xdotool", "search", "--name", "."], capture_output=True, text=True, timeout=10)
    names = []
    for w in p.stdout.split():
        n = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True, timeout=10)
        names.append(n.stdout.strip())
    return [n for n in names if n]


def wait_for(predicate, bound):
    """predicate() polled until true or BOUND seconds: (value, seconds taken)."""
    start = time.monotonic()
    while True:
        value = predicate()
        if value or time.monotonic() - start >= bound:
            return value, time.monotonic() - start
        time.sleep(POLL)


class Agent:
    """olagent.exe started in the background, its output in files."""

    def __init__(self, guest, folder, words):
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.args = [folder + "\\olagent.exe", "--json", *words]
        self.proc = subprocess.Popen(["wine", *self.args], cwd=guest.unix(folder), stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err)

    def wait(self, bound):
        try:
            self.proc.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            return None
        return self.proc.returncode

    def text(self):
        self.out.seek(0)
        self.err.seek(0)
        dec = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
        return dec(self.out.read()), dec(self.err.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class BoxSuite:
    def __init__(self, guest, folder, out, path):
        self.guest, self.folder, self.out, self.path = guest, folder, out, path
        self.results = []

    def record(self, name, problems, took=None):
        status = "failed" if problems else "passed"
        self.results.append({"group": f"the log-off box, answered {self.path}", "case": name, "status": status,
                             "detail": "\n".join(problems), "seconds": took})
        timing = f" ({took:.1f} s)" if took is not None else ""
        print(f"wine-e2e:   {'FAIL' if problems else 'ok  '} {name}{timing}", flush=True)
        for line in problems:
            print(f"wine-e2e:          {line}", flush=True)

    def box_for(self, agent):
        """The box's window id once it is on screen, or the problems of its absence."""
        found, took = wait_for(lambda: windows(f"^{CAPTION}$"), BOX_WAIT)
        if found:
            return found, took, []
        out, err = agent.text()
        return None, took, [f"no window named {CAPTION!r} within {BOX_WAIT:.0f} s; the display's windows: "
                            f"{window_names()}; olagent.exe {'still runs' if agent.proc.poll() is None else 'ended with ' + str(agent.proc.returncode)}, "
                            f"stdout {out.strip()[:500]!r}, stderr {err.strip()[:500]!r}"]

    def answer(self, agent, wid, key):
        subprocess.run(["xdotool", "key", "--window", wid, key], check=False, capture_output=True, timeout=10)
        t0 = time.monotonic()
        rc = agent.wait(EXIT_WAIT)
        return rc, time.monotonic() - t0

    def usf(self, name):
        values = self.guest.export_key(USF).get(USF.replace("HKCU\\", "HKEY_CURRENT_USER\\").upper(), {})
        v = values.get(name.upper())
        return v.text() if v is not None else None

    def run_agent(self, words, key, shot=None):
        """Starts olagent.exe, waits for its box, photographs it, answers with KEY: problems,
        the agent, (seconds to the box, seconds from the answer to the end)."""
        t0 = time.monotonic()
        agent = Agent(self.guest, self.folder, words)
        try:
            wids, to_box, problems = self.box_for(agent)
            if problems:
                return problems, agent, (to_box, None)
            if shot:
                self.photograph(shot)
            rc, to_end = self.answer(agent, wids[0], key)
            if rc is None:
                problems.append(f"olagent.exe still runs {EXIT_WAIT:.0f} s after the answer ({key})")
            elif rc != 0:
                problems.append(f"olagent.exe ended with {rc}, expected 0")
            return problems, agent, (to_box, to_end)
        finally:
            agent.stop()
            self.took = time.monotonic() - t0

    def cancel(self):
        shot = os.path.join(self.out, "logoff-box.png")
        problems, agent, (to_box, to_end) = self.run_agent(["olusr", "redirect", "documents=Docs"], "Escape", shot)
        out, err = agent.text()
        if not problems:
            replies = [json.loads(l).get("answer") for l in out.splitlines() if l.strip().startswith("{")]
            if not any(isinstance(r, dict) and r.get("success") is True for r in replies):
                problems.append(f"the reply is not a success: {out.strip()[:500]!r}")
            if CANCELED not in out + err:
                problems.append(f"no log line {CANCELED!r} in olagent.exe's output: {out.strip()[:300]!r} {err.strip()[:300]!r}")
            if self.usf("Personal") != ROOT + "\\Docs":
                problems.append(f"Documents is {self.usf('Personal')!r}, expected {ROOT}\\Docs")
            if self.ended_session():
                problems.append("Wine ended the session although the box was answered Cancel")
        self.record(f"Cancel: the reply, the log line, Documents redirected, no log-off "
                    f"(box after {to_box:.1f} s, olagent.exe ended {to_end or 0:.1f} s after Escape)", problems, self.took)
        self.record_shot(shot, problems)
        # Three folders in one request: one box, answered once.
        problems, agent, (to_box, to_end) = self.run_agent(
            ["olusr", "redirect", "desktop=Docs", "pictures=Docs", "music=Docs"], "Escape")
        if not problems and windows(f"^{CAPTION}$"):
            problems.append("a second box is on screen after the first was answered")
        self.record("Cancel: three folders in one request show one box", problems, self.took)

    @staticmethod
    def colours(shot):
        p = subprocess.run(["identify", "-format", "%k", shot], capture_output=True, text=True, timeout=30)
        return int(p.stdout.strip()) if p.stdout.strip().isdigit() else 0

    def photograph(self, shot):
        """The screen once the box is painted: its window is there before its pixels (a blank
        screen has one colour), so the picture is taken again until it shows more, bounded."""
        def painted():
            subprocess.run(["import", "-window", "root", shot], check=False, capture_output=True, timeout=30)
            return os.path.exists(shot) and self.colours(shot) >= 3
        wait_for(painted, 5.0)

    def record_shot(self, shot, box_problems):
        problems = []
        if box_problems:
            problems.append("no picture: the box was not answered as expected")
        elif not os.path.exists(shot):
            problems.append(f"ImageMagick's import left no {shot}")
        else:
            colours = self.colours(shot)
            if colours < 3:
                problems.append(f"the picture is blank ({colours} colours) 5 s after the box came")
        self.record(f"the box's window is named {CAPTION!r}; its picture for a person to look at: {shot}", problems)

    def ended_session(self):
        """Whether Wine's end-session (wineboot.exe --end-session) runs in this prefix."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                if not any(b"wineboot" in a for a in args) or b"--end-session" not in args:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if ("WINEPREFIX=" + self.guest.prefix).encode() in env:
                return True
        return False

    def ok(self):
        bystander = subprocess.Popen(["wine", "notepad"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            seen, _ = wait_for(lambda: windows("Notepad"), BYSTANDER_WAIT)
            if not seen:
                self.record("OK: Wine's end-session ends a windowed bystander",
                            [f"the bystander (notepad) showed no window in {BYSTANDER_WAIT:.0f} s: {window_names()}"])
                return
            problems, agent, (to_box, to_end) = self.run_agent(["olusr", "redirect", "pictures=Docs"], "Return")
            end_seen = False
            if not problems:
                end_seen, _ = wait_for(self.ended_session, 5.0)
                try:
                    bystander.wait(timeout=EXIT_WAIT)
                except subprocess.TimeoutExpired:
                    problems.append(f"the bystander (notepad) still runs {EXIT_WAIT:.0f} s after OK")
                if self.usf("My Pictures") != ROOT + "\\Docs":
                    problems.append(f"Pictures is {self.usf('My Pictures')!r}, expected {ROOT}\\Docs")
            self.record(f"OK: the log-off happens, a windowed bystander ends (box after {to_box:.1f} s, "
                        f"olagent.exe ended {to_end or 0:.1f} s after Return; wineboot --end-session "
                        f"{'seen' if end_seen else 'not seen running'})", problems, self.took)
        finally:
            if bystander.poll() is None:
                bystander.kill()
                bystander.wait()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--prefix", required=True)
    p.add_argument("--folder", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--path", required=True, choices=["cancel", "ok"])
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    suite = BoxSuite(guestlib.WinePrefix(a.prefix), a.folder, a.out, a.path)
    getattr(suite, a.path)()
    with open(os.path.join(a.out, f"box-{a.path}.json"), "w") as f:
        json.dump(suite.results, f, indent=1)
    return 0 if all(r["status"] == "passed" for r in suite.results) else 1


if __name__ == "__main__":
    sys.exit(main())
