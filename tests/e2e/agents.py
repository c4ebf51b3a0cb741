"""The programs that deliver the host's requests, each read into one form of answer.

olagent.exe answers in JSON (--json); the agent stand-in yuagenthost.exe prints one line per
answer and knows only capabilities, set-option and rpc, so `redirect` and `restore` become the
"yeltusability.redirectshell" argument they stand for. The suite's table speaks olagent's
requests and exit statuses; the stand-in's are translated here.
"""

import json
import re

# What a run ended with, by meaning (olagent's exit status in brackets).
OK, FAILED, USAGE, NOT_LOADED = ("ok (0)", "a request not done: answered with failure or not delivered (1)",
                                 "bad usage (2)", "not loaded (3)")
OLAGENT_EXITS = {0: OK, 1: FAILED, 2: USAGE, 3: NOT_LOADED}
REDIRECT = "yeltusability.redirectshell"
# The frame's log lines for a folder that a redirect or restore did not do, or for a command
# it didn't read (olagent reads the same lines to tell each folder's outcome).
NOT_DONE = ("Could not redirect windows shell folder for tag ",
            "Not redirecting shell folders because folder redirection is disabled")


class Reply:
    """One request's answer: capabilities (list of indices), set-option (True, False, or None
    when the container has no handler), rpc ((success, text), or None for no such command),
    rescue ({tag: what was done, as olagent's JSON names it})."""

    def __init__(self, kind, value):
        self.kind, self.value = kind, value

    def __eq__(self, other):
        return isinstance(other, Reply) and (self.kind, self.value) == (other.kind, other.value)

    def refused(self):
        """Whether the plugin answered with failure (or had no handler): olagent exits 1."""
        if self.kind == "set-option":
            return self.value is not True
        if self.kind == "rpc":
            return self.value is None or self.value[0] is not True
        return False

    def __repr__(self):
        if self.kind == "capabilities":
            return "capabilities " + (" ".join(map(str, self.value)) or "none")
        if self.kind == "set-option":
            return "set-option " + {True: "true", False: "false", None: "no handler"}[self.value]
        if self.kind == "rescue":
            return "rescue " + ", ".join(f"{tag} {action}" for tag, action in self.value.items())
        if self.value is None:
            return "rpc: no such command"
        return f"rpc success {str(self.value[0]).lower()}, reply {self.value[1]!r}"


class Outcome:
    def __init__(self, run, exit_, replies, problems=()):
        self.run, self.exit, self.replies, self.problems = run, exit_, replies, list(problems)


def redirect_argument(words):
    """The RPC argument of `redirect TAG=SHARE...` or `restore TAG...` (byte counts of UTF-8)."""
    verb, groups = words[0], words[1:]
    if verb == "restore":
        return " ".join(f"{tag} 0" for tag in groups)
    parts = []
    for g in groups:
        tag, share = g.split("=", 1)
        parts.append(f"{tag} 1 {len(share.encode('utf-8'))} {share}")
    return " ".join(parts)


class Olagent:
    exe = "olagent.exe"

    def __init__(self, guest, folder_win, folder_unix):
        self.guest, self.folder_win, self.folder_unix = guest, folder_win, folder_unix

    def command(self, words):
        return [self.folder_win + "\\" + self.exe, "--json", *words]

    def deliver(self, words):
        r = self.guest.run(self.command(words), cwd=self.folder_unix)
        exit_ = OLAGENT_EXITS.get(r.rc, f"exit {r.rc}")
        replies, problems = [], []
        for line in r.out.splitlines():
            if not line.strip():
                continue
            try:
                j = json.loads(line)
            except ValueError:
                problems.append(f"a line of output that isn't JSON: {line!r}")
                continue
            if j.get("loaded") is False:
                continue
            if words[:1] == ["rescue"]:
                # One object per folder, then one for the end.
                if "tag" in j:
                    rescued = replies[0].value if replies else {}
                    rescued[j["tag"]] = j.get("action")
                    replies[:] = [Reply("rescue", rescued)]
                continue
            replies.append(self.reply(words, j.get("answer"), j.get("request")))
        return Outcome(r, exit_, replies, problems)

    @staticmethod
    def reply(words, answer, request=None):
        words = words[2:] if words[:1] == ["--plugin"] else words
        verb = words[1] if len(words) > 1 else ""
        if request:  # the request as olagent read it (a --batch line)
            verb = request.split()[0]
        if verb == "capabilities":
            bad = [a for a in answer if a.get("kind") != 2 or a.get("value") != 1]
            return Reply("capabilities", [a["index"] for a in answer] + (["odd entries %r" % bad] if bad else []))
        if verb == "set-option":
            return Reply("set-option", answer)
        if not answer.get("found"):
            return Reply("rpc", None)
        return Reply("rpc", (answer.get("success"), answer.get("text")))

    def show(self):
        return self.guest.run([self.folder_win + "\\" + self.exe, "show"], cwd=self.folder_unix)


class AgentHost:
    """The agent stand-in: `yuagenthost.exe CONTAINER REQUEST...`."""

    exe = "yuagenthost.exe"

    def __init__(self, guest, folder_win, folder_unix):
        self.guest, self.folder_win, self.folder_unix = guest, folder_win, folder_unix

    def command(self, words):
        options = list(words[:2]) if words[:1] == ["--plugin"] else []
        container, request = words[len(options)], list(words[len(options) + 1:])
        if request and request[0] in ("redirect", "restore"):
            request = ["rpc", REDIRECT, redirect_argument(request)]
        return [self.folder_win + "\\" + self.exe, *options, container, *request]

    def deliver(self, words):
        r = self.guest.run(self.command(words), cwd=self.folder_unix)
        replies, caps, problems = [], None, []
        declined = loaded = False
        for line in r.out.splitlines():
            if line.startswith("capability "):
                kind, index, value = (int(x) for x in line.split()[1:4])
                caps = (caps or []) + [index if (kind, value) == (2, 1) else f"{index}(kind {kind}, value {value})"]
            elif line.startswith("set-option "):
                answer = line.rsplit(": ", 1)[1]
                replies.append(Reply("set-option", {"1": True, "0": False}.get(answer)))
            elif line.startswith("rpc "):
                rest = line.split(": ", 1)[1]
                if rest == "no handler":
                    replies.append(Reply("rpc", None))
                else:
                    success = ", success 1," in rest
                    text = rest.split(', reply "', 1)[1][:-1] if ', reply "' in rest else None
                    replies.append(Reply("rpc", (success, text)))
            elif line.startswith("container ") and line.endswith(": declined"):
                declined = True
            elif line.startswith("container ") and line.endswith(": loaded"):
                loaded = True
        if loaded and "capabilities" in words[1:]:
            replies.insert(0, Reply("capabilities", caps or []))
        if declined:
            exit_ = NOT_LOADED
        elif r.rc == 2:
            exit_ = USAGE
        elif r.rc == 1:
            exit_ = FAILED  # the plugin can't be loaded
        elif r.rc != 0:
            exit_ = f"exit {r.rc}"
        else:
            # The stand-in exits 0 whatever the plugin answered; olagent exits 1 when a
            # request was answered with failure or had no handler, and when its redirect or
            # restore saw the plugin log a folder it did not do (or the command not read).
            skip = 2 if words[:1] == ["--plugin"] else 0
            not_done = words[skip + 1:skip + 2] in (["redirect"], ["restore"]) and any(
                line.startswith("log ") and any(t in line for t in NOT_DONE) for line in r.out.splitlines())
            exit_ = FAILED if not_done or any(x.refused() for x in replies) else OK
        return Outcome(r, exit_, replies, problems)

    def show(self):
        return None


def _show_value(text):
    """A value of `olagent show`: "text" -> text, - -> None, a number -> int, else as printed."""
    text = text.strip()
    if text == "-":
        return None
    if len(text) >= 2 and text[0] == text[-1] == '"':
        return text[1:-1]
    return int(text) if text.isdigit() else text


def _show_list(text):
    """A REG_MULTI_SZ of `olagent show`: ["a"; "b"] -> [a, b]; - -> None."""
    text = text.strip()
    if text == "-":
        return None
    if text.startswith("[") and text.endswith("]"):
        text = text[1:-1]
    return re.findall(r'"((?:[^"]|"(?!; "|$))*)"(?:; |$)', text)


def parse_show(text):
    """`olagent show`'s report: {"usf"|"shell"|"backup"|"state": {VALUE NAME (upper): value},
    "put there": {VALUE NAME (upper): [share paths the plugin set] or None},
    "user"|"system": {"MRU RootShare"|"mappedDriveLetter"|"RdrCount": value},
    "current"|"remembered": {LETTER: remote name}, "links": {file name}}."""
    r = {"usf": {}, "shell": {}, "backup": {}, "put there": {}, "state": {}, "user": {}, "system": {},
         "current": {}, "remembered": {}, "links": set()}
    section, folder = "", None
    folder_fields = {"User Shell Folders": "usf", "SHGetFolderPathW": "shell", "known folder": "shell",
                     "backup": "backup", "put there": "put there", "state": "state"}
    for line in text.splitlines():
        if not line.startswith(" "):
            section = line
            continue
        if section.startswith("Shell folders"):
            m = re.match(r"^  \S+ \((.*)\)$", line)
            if m:
                folder = m.group(1).upper()
                continue
            m = re.match(r"^    ([^:]+):\s+(.*)$", line)
            if m and folder and m.group(1) in folder_fields:
                field = folder_fields[m.group(1)]
                parse = _show_list if field == "put there" else _show_value
                r[field][folder] = parse(m.group(2))
        elif section == "Yelt Usability":
            m = re.match(r"^  (user|system)\s+MRU RootShare: (.*?)  mappedDriveLetter: (.*?)  RdrCount: (.*)$", line)
            if m:
                r[m.group(1)] = {"MRU RootShare": _show_value(m.group(2)),
                                 "mappedDriveLetter": _show_value(m.group(3)), "RdrCount": _show_value(m.group(4))}
        elif section.startswith("Connections"):
            m = re.match(r"^  (current|remembered):\s+(\S+:)\s+(.*)$", line)
            if m:
                r[m.group(1)][m.group(2).upper()] = m.group(3).strip()
        elif section.startswith("Desktop links"):
            m = re.match(r"^  (.*?)  \(\d+ bytes\)$", line)
            if m:
                r["links"].add(m.group(1))
    return r
