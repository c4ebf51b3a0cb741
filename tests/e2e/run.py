#!/usr/bin/env python3
"""The end-to-end suite: the dist folder's agent, run in a Wine prefix, and after every request
what the real Win32 holds, read with Wine's reg.exe, the prefix's files and lnkinfo.

    run.py --prefix PREFIX --folder 'C:\\Program Files\\Yelt Usability' --out DIR

scripts/wine-e2e makes the prefix (fresh, with the test network provider, without Z:) and
copies the dist folder into it. Prints every case as passed, skipped (with the reason) or
failed, then the summary; exits 1 on any failure.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import agents  # noqa: E402
import cases  # noqa: E402
import guest as guestlib  # noqa: E402
from model import (ABSENT, COMMON_DESKTOP, MRU, NEED_REBOOT, NETWORK, ORIGINAL, PLUGIN,  # noqa: E402
                   PROVIDER_CONNECTIONS, USER_CAPS, USF, Dword, Link, Reply, Sz)

ORLAVI_KEYS = [r"HKCU\Software\Orlavi, Inc.", r"HKLM\SOFTWARE\Orlavi, Inc."]


def full_key(key):
    """A key as .reg files name it, in upper case (as parse_reg keeps them)."""
    for short, full in (("HKCU\\", "HKEY_CURRENT_USER\\"), ("HKLM\\", "HKEY_LOCAL_MACHINE\\"),
                        ("HKU\\", "HKEY_USERS\\")):
        if key.startswith(short):
            key = full + key[len(short):]
    return key.upper()


def os_type(major, minor):
    """The support library's OS-type code for a version (only the order matters here)."""
    table = {(5, 1): 6, (5, 2): 6, (6, 0): 8, (6, 1): 10, (6, 2): 11, (6, 3): 12, (10, 0): 13}
    return table.get((major, minor), 99999)


def user_caps(version):
    code = os_type(*version[:2])
    return [13, 8, 9, 10, 11, 29] + ([28] if code >= 8 else [])


class Suite:
    def __init__(self, guest, agent, out, run_divergent):
        self.guest, self.agent, self.out = guest, agent, out
        self.run_divergent = run_divergent
        self.results = []  # (group, case, status, detail)
        self.log = open(os.path.join(out, "e2e.log"), "w", encoding="utf-8")
        self.notes = []  # what was seen of Wine beside the skips

    # --- the machine as the suite found it ----------------------------------------------------

    def snapshot(self):
        self.usf_original = self.guest.export_key(USF).get(full_key(USF), {})
        r = self.guest.reg("export", USF, self.guest.scratch + "\\usf-original.reg", "/y")
        if r.rc != 0:
            raise RuntimeError(f"can't export the shell folders:\n{r}")
        self.desktop_before = set(os.listdir(self.guest.unix(COMMON_DESKTOP)))
        self.version = self.guest.version()
        dosdevices = os.listdir(os.path.join(self.guest.prefix, "dosdevices"))
        used = {d[0].upper() for d in dosdevices if len(d) == 2 and d[1] == ":"}
        free = [c for c in "ZYXWVUTSRQPONMLKJIHGFED" if c not in used]
        self.letter, self.next_letter = free[0], free[1]
        users = self.guest.reg("query", "HKU")
        self.hkey_users = [line.strip() for line in users.out.splitlines() if line.strip()]
        self.say(f"Windows version {'.'.join(map(str, self.version))}, user capabilities expected "
                 f"{' '.join(map(str, user_caps(self.version)))}; drives {sorted(used)}, the mapping "
                 f"expected on {self.letter}:; HKEY_USERS holds {', '.join(self.hkey_users)}")

    def reset(self):
        """Puts back what any case changes, with reg.exe and the prefix's files."""
        g = self.guest
        for key in ORLAVI_KEYS + [PROVIDER_CONNECTIONS]:
            g.reg("delete", key, "/f")
        g.reg("delete", r"HKCU\Software\Wine", "/v", "Version", "/f")
        for args in (["delete", USF, "/f"], ["import", g.scratch + "\\usf-original.reg"],
                     ["delete", NETWORK, "/f"], ["add", NETWORK, "/f"]):
            r = g.reg(*args)
            if r.rc != 0 and args[0] != "delete":
                raise RuntimeError(f"can't put the machine back:\n{r}")
        desktop = g.unix(COMMON_DESKTOP)
        for name in set(os.listdir(desktop)) - self.desktop_before:
            os.remove(os.path.join(desktop, name))

    def setup(self, group):
        for item in group.setup:
            if item[0] == "file":
                with open(self.guest.unix(item[1]), "wb") as f:
                    f.write(item[2])
                continue
            r = self.guest.reg(*item)
            if r.rc != 0:
                return f"setup failed:\n{r}"
        if group.version:
            self.guest.reg("add", r"HKCU\Software\Wine", "/v", "Version", "/t", "REG_SZ", "/d", group.version, "/f")
            seen = self.guest.version()
            if seen[:2] != group.version_seen:
                return f"Wine reports {seen} for {group.version}, not {group.version_seen}"
        return None

    # --- reading the state ---------------------------------------------------------------------

    def expand(self, text):
        return (text.replace("{letter}", self.letter).replace("{next}", self.next_letter)
                .replace("{folder}", self.agent.folder_win))

    def read_reg(self, key, name, cache):
        if key not in cache:
            cache[key] = self.guest.export_key(key)
        return cache[key].get(full_key(key), {}).get(name.upper())

    def check_state(self, step):
        problems, cache = [], {}
        for target, want in step.state.items():
            if target[0] == "reg":
                key, name = self.expand(target[1]), self.expand(target[2])
                got = self.read_reg(key, name, cache)
                where = f"{key}\\{name or '(default)'}"
                if want is ORIGINAL:
                    orig = self.usf_original.get(name.upper())
                    ok = (got is None and orig is None) or (
                        got is not None and orig is not None and (got.type, got.text()) == (orig.type, orig.text()))
                    shown = orig if orig is not None else "absent"
                elif want is ABSENT:
                    ok, shown = got is None, "absent"
                elif isinstance(want, Sz):
                    text = self.expand(want.text)
                    ok = got is not None and guestlib.TYPE_NAMES.get(got.type) == want.type_name and got.text() == text
                    shown = f"{want.type_name} {text!r}"
                elif isinstance(want, Dword):
                    ok = got is not None and got.type == guestlib.REG_DWORD and got.dword() == want.n
                    shown = want
                else:
                    raise TypeError(want)
                if not ok:
                    problems.append(f"{where}: expected {shown}, the registry holds {got if got is not None else 'nothing'}")
            else:
                path = self.guest.unix(target[1])
                if want is ABSENT:
                    if os.path.exists(path):
                        problems.append(f"{target[1]}: expected absent, the file is there")
                elif isinstance(want, Link):
                    if not os.path.exists(path):
                        problems.append(f"{target[1]}: expected {want}, there is no file")
                        continue
                    try:
                        seen = guestlib.lnkinfo(path)
                    except RuntimeError as e:
                        problems.append(str(e))
                        continue
                    if seen != (want.target, want.description):
                        problems.append(f"{target[1]}: expected {want}, lnkinfo reads target {seen[0]!r}, "
                                        f"description {seen[1]!r}")
        return problems

    def check_show(self, step):
        """`olagent show` beside the registry: every text the case expects is in its report."""
        r = self.agent.show()
        if r is None:
            return []
        self.log.write(f"{r}\n")
        if r.rc != 0:
            return [f"olagent show failed:\n{r}"]
        problems = []
        for target, want in step.state.items():
            if target[0] != "reg" or not target[1].startswith((USF, PLUGIN, MRU)):
                continue
            if want is ORIGINAL:
                orig = self.usf_original.get(target[2].upper())
                text = orig.text() if orig is not None else None
            else:
                text = self.expand(want.text) if isinstance(want, Sz) else None
            if text and text not in r.out:
                problems.append(f"olagent show doesn't report {target[1]}\\{target[2]} = {text!r}")
        return problems

    # --- running ---------------------------------------------------------------------------------

    def record(self, group, name, status, detail=""):
        self.results.append((group, name, status, detail))
        mark = {"passed": "ok  ", "skipped": "skip", "failed": "FAIL"}[status]
        self.say(f"  {mark} {name}" + (f": {detail}" if status == "skipped" else ""))
        if status == "failed":
            for line in detail.splitlines():
                self.say(f"         {line}")

    def say(self, text):
        print(f"wine-e2e: {text}", flush=True)
        self.log.write(text + "\n")

    def expected_reply(self, step):
        if step.reply is None:
            return []
        if step.reply.value == [USER_CAPS]:
            return [Reply("capabilities", user_caps(self.version))]
        return [step.reply]

    def run_step(self, group, step):
        outcome = self.agent.deliver([self.expand(w) for w in step.request])
        self.log.write(f"--- {group.name}: {step.name}\n{outcome.run}\n")
        problems = list(outcome.problems)
        if outcome.exit != step.exit:
            problems.append(f"exit: expected {step.exit}, got {outcome.exit}")
        want = self.expected_reply(step)
        if outcome.replies != want:
            problems.append(f"reply: expected {want or 'none'}, got {outcome.replies or 'none'}")
        problems += self.check_state(step)
        if step.state and not problems:
            problems += self.check_show(step)
        if problems:
            problems.append(f"(ran {' '.join(outcome.run.args)}; stdout and stderr in {self.log.name})")
        return problems

    def run_group(self, group):
        self.say(f"{group.name}")
        self.reset()
        why = self.setup(group)
        skipped_by = None
        for step in group.steps:
            if why:
                self.record(group.name, step.name, "failed", why)
                continue
            if skipped_by is None and step.departs is not None and not self.run_divergent:
                skipped_by = step
                self.record(group.name, step.name, "skipped", step.departs.reason)
                continue
            if skipped_by is not None:
                self.record(group.name, step.name, "skipped",
                            f"follows \"{skipped_by.name}\", skipped on Wine")
                continue
            problems = self.run_step(group, step)
            self.record(group.name, step.name, "failed" if problems else "passed", "\n".join(problems))

    def check_first_command(self, folder_unix, has_olagent):
        """The dist text's first command, run as a person would: cmd.exe in the copied folder."""
        name = "the dist text's first command runs in a fresh prefix"
        readme = os.path.join(folder_unix, "README.txt")
        if not os.path.exists(readme):
            if has_olagent:
                self.record("the dist folder", name, "failed", "the dist folder has no README.txt")
            else:
                self.record("the dist folder", name, "skipped", "the dist folder has no README.txt (it comes "
                            "with olagent.exe)")
            return
        files = {f.lower() for f in os.listdir(folder_unix)}
        line = None
        with open(readme, encoding="utf-8", errors="replace") as f:
            for text in f:
                words = text.strip().split()
                if text[:1].isspace() and words and words[0].lower() in files and words[0].lower().endswith(".exe"):
                    line = text.strip()
                    break
        if line is None:
            self.record("the dist folder", name, "failed", f"{readme} shows no command of a program in the folder")
            return
        r = self.guest.run(["cmd", "/c", line], cwd=folder_unix)
        self.log.write(f"--- first command\n{r}\n")
        if r.rc != 0 or not r.out.strip():
            self.record("the dist folder", name, "failed", f"`{line}`:\n{r}")
        else:
            self.record("the dist folder", f"{name}: `{line}`", "passed")

    def check_no_build_tree(self):
        r = self.guest.run(["cmd", "/c", r"if exist Z:\ (echo Z: is there) else (echo no Z:)"])
        ok = r.out.strip() == "no Z:"
        self.record("the dist folder", "nothing of the build tree is in reach (no Z: drive)",
                    "passed" if ok else "failed", "" if ok else str(r))

    def summary(self):
        passed = [r for r in self.results if r[2] == "passed"]
        skipped = [r for r in self.results if r[2] == "skipped"]
        failed = [r for r in self.results if r[2] == "failed"]
        self.say(f"{len(self.results)} cases, {len(passed)} passed, {len(skipped)} skipped, {len(failed)} failed")
        reasons = {}
        for g, n, _, why in skipped:
            reasons.setdefault(why, []).append(f"{g}: {n}")
        for why, names in reasons.items():
            self.say(f"skipped {len(names)}: {why}")
            for n in names:
                self.say(f"    {n}")
        for g, n, _, _ in failed:
            self.say(f"FAILED {g}: {n}")
        with open(os.path.join(self.out, "e2e.json"), "w") as f:
            json.dump([dict(zip(("group", "case", "status", "detail"), r)) for r in self.results], f, indent=1)
        return bool(self.results) and not failed


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--prefix", required=True)
    p.add_argument("--folder", required=True, help="the dist folder's copy, a path on C:")
    p.add_argument("--out", required=True)
    p.add_argument("--only", help="the groups whose name holds this text, for a quick look")
    a = p.parse_args()
    guest = guestlib.WinePrefix(a.prefix)
    folder_unix = guest.unix(a.folder)
    has_olagent = os.path.exists(os.path.join(folder_unix, "olagent.exe"))
    agent_class = agents.Olagent if has_olagent else agents.AgentHost
    agent = agent_class(guest, a.folder, folder_unix)
    os.makedirs(a.out, exist_ok=True)
    suite = Suite(guest, agent, a.out, run_divergent=os.environ.get("YU_RUN_DIVERGENT") is not None)
    suite.say(f"the agent: {a.folder}\\{agent.exe}" +
              ("" if has_olagent else " (the dist folder has no olagent.exe: the agent stand-in runs the cases)"))
    suite.check_first_command(folder_unix, has_olagent)
    suite.check_no_build_tree()
    suite.snapshot()
    for group in cases.GROUPS:
        if a.only is None or a.only in group.name:
            suite.run_group(group)
    suite.reset()
    return 0 if suite.summary() else 1


if __name__ == "__main__":
    sys.exit(main())
