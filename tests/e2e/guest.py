"""The Windows machine the suite runs on, read and set with the system's own tools.

Under Wine that is a prefix: programs run through `wine`, the registry is read with Wine's
reg.exe (`reg export`, parsed here), files are the prefix's own, and links are read with
lnkinfo. Nothing here calls the plugin's code.
"""

import os
import re
import subprocess
import tempfile
import time

TIMEOUT = 120  # seconds for any one wine call


class Run:
    def __init__(self, args, rc, out, err):
        self.args, self.rc, self.out, self.err = args, rc, out, err

    def __str__(self):
        return (f"$ {' '.join(self.args)}\n  exit {self.rc}\n  stdout: {self.out.strip()!r}\n"
                f"  stderr: {self.err.strip()[:2000]!r}")


class WinePrefix:
    """A prefix made by scripts/wine-e2e; WINEPREFIX and the rest come from the environment."""

    name = "wine"

    def __init__(self, prefix, scratch="C:\\e2e"):
        self.prefix = prefix
        self.scratch = scratch
        self.calls = {}  # program -> [count, seconds]
        self.retried = []  # calls that Wine failed to start and that ran again
        os.makedirs(self.unix(scratch), exist_ok=True)

    def unix(self, win_path):
        """The prefix's file for a path on C:."""
        m = re.match(r"^[cC]:\\?(.*)$", win_path)
        if not m:
            raise ValueError(f"not a path on C: {win_path}")
        return os.path.join(self.prefix, "drive_c", *[p for p in m.group(1).split("\\") if p])

    def run(self, args, cwd=None, loader="wine"):
        """Runs a Windows program (a path or a name on the PATH) with a time limit. A call that
        fails without a word on either stream never reached the program (Wine itself failed to
        start it: seen once under heavy load, where WINEDEBUG=-all keeps Wine silent; our
        programs and Wine's tools always say why they fail): it is run once more, and noted."""
        r = self._run_once(args, cwd, loader)
        if r.rc != 0 and not r.out and not r.err:
            self.retried.append(f"{' '.join(args)} (exit {r.rc}, no output)")
            r = self._run_once(args, cwd, loader)
        return r

    def _run_once(self, args, cwd, loader):
        # Output goes to files, not pipes: a process that Wine starts on the way (explorer,
        # for a message box) would hold a pipe open, and the call would wait for it.
        start = time.monotonic()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                rc = subprocess.run([loader, *args], cwd=cwd or self.unix("C:\\"), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, timeout=TIMEOUT).returncode
                note = b""
            except subprocess.TimeoutExpired:
                rc, note = 124, b"\n(timed out)"
            out.seek(0)
            err.seek(0)
            out, err = out.read(), err.read() + note
        stat = self.calls.setdefault(args[0].rsplit("\\", 1)[-1], [0, 0.0])
        stat[0] += 1
        stat[1] += time.monotonic() - start
        dec = lambda b: b.decode("utf-8", "replace").replace("\r\n", "\n")
        return Run(args, rc, dec(out), dec(err))

    def reg(self, *args):
        """reg.exe of the target's architecture, in the target's view of the registry: with
        wine32 installed `wine reg` is the 32-bit reg.exe, which in a 64-bit prefix sees the
        32-bit view of HKLM\\SOFTWARE (and Wine 8's 32-bit `reg import` ignores /reg:64).
        WINE_TARGET_LOADER and WINE_REG_VIEW come from scripts/lib/wine.sh (the 64-bit loader
        and /reg:64 in a 64-bit prefix; `wine` and nothing in a 32-bit one)."""
        view = os.environ.get("WINE_REG_VIEW", "")
        return self.run(["reg", *args, *([view] if view else [])],
                        loader=os.environ.get("WINE_TARGET_LOADER", "wine"))

    def export_key(self, key):
        """Every key below KEY (KEY included) with its values, as reg.exe exports them;
        {} when KEY doesn't exist."""
        target = self.scratch + "\\export.reg"
        path = self.unix(target)
        if os.path.exists(path):
            os.remove(path)
        r = self.reg("export", key, target, "/y")
        if r.rc != 0 and "unable to find" in (r.out + r.err).lower():
            return {}
        if r.rc != 0 or not os.path.exists(path):
            raise RuntimeError(f"reg export of {key} failed:\n{r}")
        with open(path, "rb") as f:
            return parse_reg(f.read())

    def arch(self):
        """The prefix's architecture as WINEARCH names it: a 64-bit prefix has a syswow64."""
        return "win64" if os.path.isdir(os.path.join(self.prefix, "drive_c", "windows", "syswow64")) else "win32"

    def version(self):
        """(major, minor, build) as `ver` of the system's cmd.exe prints it."""
        r = self.run(["cmd", "/c", "ver"])
        m = re.search(r"(\d+)\.(\d+)\.(\d+)", r.out)
        if not m:
            raise RuntimeError(f"cmd /c ver printed no version:\n{r}")
        return tuple(int(x) for x in m.groups())


# --- regedit's .reg format ---------------------------------------------------------------------

# Types as .reg writes them: "text" is REG_SZ, dword: REG_DWORD, hex: REG_BINARY, hex(N): type N.
REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7
TYPE_NAMES = {REG_SZ: "REG_SZ", REG_EXPAND_SZ: "REG_EXPAND_SZ", REG_BINARY: "REG_BINARY",
              REG_DWORD: "REG_DWORD", REG_MULTI_SZ: "REG_MULTI_SZ"}


class Value:
    def __init__(self, type_, data):
        self.type, self.data = type_, data  # data: bytes as stored

    def text(self):
        """The value's text without its terminating NUL (for the string types)."""
        s = self.data.decode("utf-16-le", "replace")
        return s[:-1] if s.endswith("\0") else s

    def dword(self):
        return int.from_bytes(self.data[:4], "little")

    def __repr__(self):
        t = TYPE_NAMES.get(self.type, f"type {self.type}")
        if self.type in (REG_SZ, REG_EXPAND_SZ):
            return f"{t} {self.text()!r}"
        if self.type == REG_DWORD:
            return f"{t} {self.dword()}"
        return f"{t} {self.data.hex()}"


def _unquote(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            i += 1
        out.append(s[i])
        i += 1
    return "".join(out)


def parse_reg(raw):
    """{KEY (upper case): {value name (upper case, "" for the default): Value}} from a .reg file."""
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    lines, cur = [], ""
    for line in text.splitlines():
        if cur:
            line = line.lstrip()
        if line.endswith("\\") and not line.startswith("["):
            cur += line[:-1]
            continue
        lines.append(cur + line)
        cur = ""
    keys, key = {}, None
    value_re = re.compile(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$')
    for line in lines:
        if line.startswith("[") and line.endswith("]"):
            key = keys.setdefault(line[1:-1].upper(), {})
            continue
        m = value_re.match(line)
        if key is None or not m:
            continue
        name = "" if m.group(1) == "@" else _unquote(m.group(2))
        data = m.group(3)
        if data.startswith('"'):
            value = Value(REG_SZ, (_unquote(data[1:-1]) + "\0").encode("utf-16-le"))
        elif data.startswith("dword:"):
            value = Value(REG_DWORD, int(data[6:], 16).to_bytes(4, "little"))
        else:
            hm = re.match(r"^hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", data)
            if not hm:
                continue
            type_ = int(hm.group(1), 16) if hm.group(1) else REG_BINARY
            octets = [b for b in hm.group(2).replace(" ", "").split(",") if b]
            value = Value(type_, bytes(int(b, 16) for b in octets))
        key[name.upper()] = value
    return keys


# --- links ---------------------------------------------------------------------------------------

def undouble(value):
    """A value as lnkinfo means it. liblnk's lnkinfo of 2024 prints every backslash doubled
    (\\\\yeltsrv\\Shared Folders for \\yeltsrv\Shared Folders), older ones as stored. A
    path has no two backslashes in a row but at a UNC start, so a value whose runs are all
    even and that has a doubled one beyond that start (four at the start, or two later) is
    halved."""
    runs = [(m.start(), len(m.group())) for m in re.finditer(r"\\+", value)]
    if not runs or any(n % 2 for _, n in runs):
        return value
    if not any(n >= 4 or (at > 0 and n >= 2) for at, n in runs):
        return value
    return re.sub(r"\\+", lambda m: "\\" * (len(m.group()) // 2), value)


def lnkinfo_fields(text):
    """(target, description) from lnkinfo's output."""
    fields = {}
    for line in text.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            fields.setdefault(k.strip(), undouble(v.strip()))
    target = fields.get("Local path", "")
    if not target and fields.get("Network path"):
        target = fields["Network path"] + ("\\" + fields["Common path"] if fields.get("Common path") else "")
    return target, fields.get("Description", "")


def lnkinfo(path):
    """(target, description) of a .lnk file as lnkinfo reads it."""
    p = subprocess.run(["lnkinfo", path], capture_output=True, timeout=30)
    if p.returncode != 0:
        raise RuntimeError(f"lnkinfo can't read {path}: {p.stdout.decode(errors='replace')}")
    return lnkinfo_fields(p.stdout.decode("utf-8", "replace"))
