#!/usr/bin/env python3
"""The end-to-end suite: the dist folder's agent, run in a Wine prefix, and after every request
what the real Win32 holds, read with Wine's reg.exe, the prefix's files and lnkinfo.

    run.py --prefix PREFIX --folder 'C:\\Program Files\\Yelt Usability' --out DIR

scripts/wine-e2e makes the prefix (fresh, with the test network provider, without Z:) and
copies the dist folder into it. Prints every case as passed, a known divergence of Wine (the
step fails as the departure says: it passes the suite; should it pass, it fails the suite),
skipped (with the reason) or failed, then the summary; exits 1 on any failure.
"""

import argparse
import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import agents  # noqa: E402
import cases  # noqa: E402
import guest as guestlib  # noqa: E402
import model  # noqa: E402
import race  # noqa: E402
from model import (ABSENT, BACKUP, COMMON_DESKTOP, LINK, MRU, NETWORK, ORIGINAL, PLUGIN,  # noqa: E402
                   PROVIDER_CONNECTIONS, SYSTEM_MRU, USER_CAPS, USF, Dword, Link, Reply, Sz)

FOLDER_VALUES = [value for _, value, _ in cases.FOLDERS]

ORLAVI_KEYS = [r"HKCU\Software\Orlavi, Inc.", r"HKLM\SOFTWARE\Orlavi, Inc."]


def full(key):
    """A key as .reg files name it."""
    for short, long_ in (("HKCU\\", "HKEY_CURRENT_USER\\"), ("HKLM\\", "HKEY_LOCAL_MACHINE\\"),
                         ("HKU\\", "HKEY_USERS\\")):
        if key.startswith(short):
            return long_ + key[len(short):]
    return key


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
    def __init__(self, guest, agent, out):
        self.guest, self.agent, self.out = guest, agent, out
        self.results = []  # (group, case, status, detail)
        self.log = open(os.path.join(out, "e2e.log"), "w", encoding="utf-8")

    # --- the machine as the suite found it ----------------------------------------------------

    def snapshot(self):
        self.usf_original = self.guest.export_key(USF).get(full_key(USF), {})
        self.write_reset()
        self.desktop_before = set(os.listdir(self.guest.unix(COMMON_DESKTOP)))
        self.version = self.guest.version()
        self.profile = self.guest.run(["cmd", "/c", "echo %USERPROFILE%"]).out.strip()
        # Folders whose location the shell doesn't read from their value here (on Wine: the
        # one Wine reads from another value).
        self.shell_departs = {value.upper() for _, value, d in cases.FOLDERS if d is model.MY_VIDEO}
        dosdevices = os.listdir(os.path.join(self.guest.prefix, "dosdevices"))
        used = {d[0].upper() for d in dosdevices if len(d) == 2 and d[1] == ":"}
        free = [c for c in "ZYXWVUTSRQPONMLKJIHGFED" if c not in used]
        self.letter, self.next_letter = free[0], free[1]
        users = self.guest.reg("query", "HKU")
        self.hkey_users = [line.strip() for line in users.out.splitlines() if line.strip()]
        self.say(f"profile {self.profile}, Windows version {'.'.join(map(str, self.version))}, user capabilities expected "
                 f"{' '.join(map(str, user_caps(self.version)))}; drives {sorted(used)}, the mapping "
                 f"expected on {self.letter}:; HKEY_USERS holds {', '.join(self.hkey_users)}")

    def write_reset(self):
        """One .reg file that puts back what any case changes: the plugin's keys, the test
        provider's connections, the remembered connections, the Windows version of Wine, and
        the shell folders as the suite found them."""
        r = self.guest.reg("export", USF, self.guest.scratch + "\\usf-original.reg", "/y")
        if r.rc != 0:
            raise RuntimeError(f"can't export the shell folders:\n{r}")
        with open(self.guest.unix(self.guest.scratch + "\\usf-original.reg"), "rb") as f:
            usf = f.read().decode("utf-16")
        usf = usf.split("\n", 1)[1]  # without the header line
        lines = ["Windows Registry Editor Version 5.00", ""]
        lines += [f"[-{full(k)}]" for k in ORLAVI_KEYS + [PROVIDER_CONNECTIONS, NETWORK, USF]]
        lines += [f"[{full(NETWORK)}]", "", r"[HKEY_CURRENT_USER\Software\Wine]", '"Version"=-', ""]
        text = "\r\n".join(lines) + "\r\n" + usf.replace("\r\n", "\n").replace("\n", "\r\n")
        with open(self.guest.unix(self.guest.scratch + "\\reset.reg"), "wb") as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))

    def reset(self):
        """Puts back what any case changes, with reg.exe and the prefix's files."""
        r = self.guest.reg("import", self.guest.scratch + "\\reset.reg")
        if r.rc != 0:
            raise RuntimeError(f"can't put the machine back:\n{r}")
        desktop = self.guest.unix(COMMON_DESKTOP)
        for name in set(os.listdir(desktop)) - self.desktop_before:
            os.remove(os.path.join(desktop, name))

    def setup(self, group):
        for item in group.setup:
            if item[0] == "file":
                with open(self.guest.unix(item[1]), "wb") as f:
                    f.write(item[2])
                continue
            r = self.guest.reg(*item)
            missing = item[0] == "delete" and "unable to find" in (r.out + r.err).lower()
            if r.rc != 0 and not missing:
                return f"setup failed:\n{r}"
        if group.version:
            name, want = group.version[self.guest.arch()]
            self.guest.reg("add", r"HKCU\Software\Wine", "/v", "Version", "/t", "REG_SZ", "/d", name, "/f")
            seen = self.guest.version()
            if seen[:2] != want:
                return f"Wine reports {seen} for {name}, not {want}"
        return None

    # --- reading the state ---------------------------------------------------------------------

    def expand(self, text):
        return (text.replace("{letter}", self.letter).replace("{next}", self.next_letter)
                .replace("{folder}", self.agent.folder_win))

    def read_reg(self, key, name, cache):
        # The whole of HKEY_CURRENT_USER is one export (it is small in a prefix).
        source = "HKCU" if key.startswith("HKCU\\") else key
        if source not in cache:
            cache[source] = self.guest.export_key(source)
        return cache[source].get(full_key(key), {}).get(name.upper())

    def check_state(self, step, cache):
        problems = []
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

    def wanted_text(self, target, want):
        """The value a case expects, as text (None: absent); a number for a REG_DWORD."""
        if want is ABSENT:
            return None
        if want is ORIGINAL:
            orig = self.usf_original.get(target[2].upper())
            return orig.text() if orig is not None else None
        if isinstance(want, Dword):
            return want.n
        return self.expand(want.text)

    def check_show(self, step, cache):
        """`olagent show` beside reg.exe: it reports what the case expects of the registry,
        the connections and the common desktop, the shell follows every folder's "User Shell
        Folders" value, and it agrees with reg.exe on all six folders."""
        r = self.agent.show()
        if r is None:
            return []
        self.log.write(f"--- olagent show\n{r}\n")
        if r.rc != 0:
            return [f"olagent show failed:\n{r}"]
        shown = agents.parse_show(r.out)
        problems = []

        def compare(what, got, want):
            if got != want:
                problems.append(f"olagent show: {what} is {got!r}, expected {want!r}")

        for target, want in step.state.items():
            if target[0] == "file":
                compare(f"the desktop link {LINK}", LINK in shown["links"], want is not ABSENT)
                continue
            key, name = self.expand(target[1]), self.expand(target[2])
            text = self.wanted_text(target, want)
            if key == USF:
                compare(f"User Shell Folders {name}", shown["usf"].get(name.upper()), text)
            elif key == BACKUP:
                compare(f"the backup of {name}", shown["backup"].get(name.upper()), text)
            elif key in (MRU, SYSTEM_MRU):
                account = "user" if key == MRU else "system"
                compare(f"the {account}'s MRU RootShare", shown[account].get("MRU RootShare"), text)
            elif key == PLUGIN:
                compare(f"the user's {name}", shown["user"].get(name), text)
            elif key.startswith(NETWORK + "\\"):
                letter = key[len(NETWORK) + 1:] + ":"
                compare(f"the remembered connection {letter}", shown["remembered"].get(letter), text)
        for name in FOLDER_VALUES:
            # The record of where the plugin put a folder goes with its backup; while the
            # backup is kept, a folder the plugin moved has its share path recorded.
            put = shown["put there"].get(name.upper())
            if shown["backup"].get(name.upper()) is None and put is not None:
                problems.append(f"olagent show: {name} has no backup but a record of where it was put: {put!r}")
            value = self.read_reg(USF, name, cache)
            text = value.text() if value is not None else None
            compare(f"User Shell Folders {name} (reg.exe reads {text!r})", shown["usf"].get(name.upper()), text)
            if text is not None and name.upper() not in self.shell_departs:
                compare(f"the shell's location of {name}", shown["shell"].get(name.upper()), self.expand_env(text))
            # Its state follows where the shell has it: on a share (answering or stranded), or local.
            where, state = shown["shell"].get(name.upper()), shown["state"].get(name.upper()) or ""
            on_share = isinstance(where, str) and where.startswith("\\\\")
            if on_share != state.startswith(("on a share", "stranded")):
                problems.append(f"olagent show: {name} is at {where!r}, its state {state!r}")
        return problems

    def expand_env(self, path):
        return path.replace("%USERPROFILE%", self.profile)

    # --- running ---------------------------------------------------------------------------------

    def record(self, group, name, status, detail=""):
        self.results.append((group, name, status, detail))
        mark = {"passed": "ok  ", "skipped": "skip", "failed": "FAIL", "diverged": "todo"}[status]
        self.say(f"  {mark} {name}" + (f": {detail}" if status in ("skipped", "diverged") else ""))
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
        for item in step.before:
            r = self.guest.reg(*item)
            if r.rc != 0:
                return [f"the change before the request failed:\n{r}"]
        outcome = self.agent.deliver([self.expand(w) for w in step.request])
        self.log.write(f"--- {group.name}: {step.name}\n{outcome.run}\n")
        problems = list(outcome.problems)
        if outcome.exit != step.exit:
            problems.append(f"exit: expected {step.exit}, got {outcome.exit}")
        if step.stderr and step.stderr not in outcome.run.err:
            problems.append(f"stderr: expected a line with {step.stderr!r}, got {outcome.run.err.strip()!r}")
        want = self.expected_reply(step)
        if outcome.replies != want:
            problems.append(f"reply: expected {want or 'none'}, got {outcome.replies or 'none'}")
        cache = {}
        problems += self.check_state(step, cache)
        if step.state and not problems:
            problems += self.check_show(step, cache)
        if problems:
            problems.append(f"(ran {' '.join(outcome.run.args)}; stdout and stderr in {self.log.name})")
        return problems

    def run_group(self, group):
        self.say(f"{group.name}")
        self.reset()
        why = self.setup(group)
        diverged_at = None
        for step in group.steps:
            if why:
                self.record(group.name, step.name, "failed", why)
                continue
            if step.olagent_only and not isinstance(self.agent, agents.Olagent):
                self.record(group.name, step.name, "skipped", "a request of olagent.exe, not of the agent stand-in")
                continue
            if diverged_at is not None:
                self.record(group.name, step.name, "skipped",
                            f"follows \"{diverged_at.name}\", a known divergence of Wine")
                continue
            problems = self.run_step(group, step)
            if step.departs is None:
                self.record(group.name, step.name, "failed" if problems else "passed", "\n".join(problems))
                continue
            # Wine departs here: the step must fail, and as the departure says.
            diverged_at = step
            if not problems:
                self.record(group.name, step.name, "failed",
                            f"known divergence no more: the step passes on this Wine as on Windows "
                            f"({step.departs.reason}): drop its departure mark")
            elif not step.departs.shows_in(problems):
                self.record(group.name, step.name, "failed",
                            f"fails otherwise than the known divergence says ({step.departs.reason}; "
                            f"expected a problem matching {step.departs.symptom.pattern!r}):\n" + "\n".join(problems))
            else:
                self.record(group.name, step.name, "diverged",
                            f"{step.departs.reason}\n    failed as expected: {step.departs.shown(problems)}")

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
        # The first indented line after the one that names the first command, if it starts
        # with a program of the folder.
        files = {f.lower() for f in os.listdir(folder_unix)}
        line, after = None, False
        with open(readme, encoding="utf-8", errors="replace") as f:
            for text in f:
                words = text.split()
                if not after:
                    after = "first command" in text.lower()
                elif text[:1].isspace() and words:
                    if words[0].lower() in files and words[0].lower().endswith(".exe"):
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
        diverged = [r for r in self.results if r[2] == "diverged"]
        self.say(f"{len(self.results)} cases, {len(passed)} passed, {len(diverged)} known divergence, "
                 f"{len(skipped)} skipped, {len(failed)} failed")
        for g, n, _, why in diverged:
            self.say(f"known divergence: {g}: {n}: {why}")
        reasons = {}
        for g, n, _, why in skipped:
            reasons.setdefault(why, []).append(f"{g}: {n}")
        for why, names in reasons.items():
            self.say(f"skipped {len(names)}: {why}")
            for n in names:
                self.say(f"    {n}")
        for g, n, _, _ in failed:
            self.say(f"FAILED {g}: {n}")
        calls = ", ".join(f"{name} {n}x {t:.0f} s" for name, (n, t) in
                          sorted(self.guest.calls.items(), key=lambda kv: -kv[1][1]))
        self.say(f"wine calls: {calls}")
        for call in self.guest.retried:
            self.say(f"ran again after Wine failed to start it: {call}")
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
    suite = Suite(guest, agent, a.out)
    suite.say(f"the agent: {a.folder}\\{agent.exe}" +
              ("" if has_olagent else " (the dist folder has no olagent.exe: the agent stand-in runs the cases)"))
    suite.check_first_command(folder_unix, has_olagent)
    suite.check_no_build_tree()
    suite.snapshot()
    for group in cases.GROUPS:
        if a.only is None or a.only in group.name:
            suite.run_group(group)
    if a.only is None or a.only in race.GROUP:
        race.run(suite, int(os.environ.get("YU_RACE_PAIRS", "200")))
    suite.reset()
    return 0 if suite.summary() else 1


if __name__ == "__main__":
    sys.exit(main())
