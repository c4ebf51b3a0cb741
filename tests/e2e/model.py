"""The words the case table is written in: requests, replies, expected registry and file
state, and the places where Wine departs from Windows."""

import re
import shlex

from agents import OK, FAILED, USAGE, NOT_LOADED, Reply  # noqa: F401 (used by the table)

ROOT = r"\\yeltsrv\Shared Folders"
USF = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
PLUGIN = r"HKCU\Software\Orlavi, Inc.\Orlavi Tools\Yelt Usability"
BACKUP = PLUGIN + r"\Shell Folder Backup"
MRU = PLUGIN + r"\MRU RootShare"
SYSTEM_MRU = r"HKU\S-1-5-18\Software\Orlavi, Inc.\Orlavi Tools\Yelt Usability\MRU RootShare"
NETWORK = r"HKCU\Network"
# The test provider's table of current connections (tests/wine/testProvider.cpp).
PROVIDER_CONNECTIONS = r"HKLM\System\CurrentControlSet\Services\YeltTestNP\Connections"
NEED_REBOOT = r"HKLM\SOFTWARE\Orlavi, Inc.\NeedReboot"
# Where the share helper of the dist folder reads the shared-folders root (both sources).
SHARE_HELPER = r"HKLM\SOFTWARE\Orlavi, Inc.\Orlavi Tools\Yelt"
COMMON_DESKTOP = r"C:\users\Public\Desktop"
LINK = "Orlavi Shared Folders.lnk"


# --- replies -------------------------------------------------------------------------------------

def caps(*indices):
    return Reply("capabilities", list(indices))


USER_CAPS = "the user container's list for the version Wine reports"  # resolved at run time


def option(answer):
    return Reply("set-option", answer)


def rpc(success, text=""):
    return Reply("rpc", (success, text))


def rescued(**actions):
    """olagent rescue's answer: what was done per folder tag (set-back, left, no-backup, ...)."""
    return Reply("rescue", {tag: action.replace("_", "-") for tag, action in actions.items()})


NO_COMMAND = Reply("rpc", None)
NO_HANDLER = Reply("set-option", None)
FLAG_ERROR = rpc(False, "Invalid arguments. Expected enable / disable flag.")
BYTES_ERROR = rpc(False, "Invalid arguments. Expected bytes for yeltShare.")


# --- state ---------------------------------------------------------------------------------------
# A target is ("reg", KEY, VALUE NAME) or ("file", WINDOWS PATH); "{letter}" in a key stands for
# the letter the mapping is expected to take (the highest one free in the prefix).

def usf(name):
    return ("reg", USF, name)


def backup(name):
    return ("reg", BACKUP, name)


def plugin(name):
    return ("reg", PLUGIN, name)


MRU_VALUE = ("reg", MRU, "")
SYSTEM_MRU_VALUE = ("reg", SYSTEM_MRU, "")


def remembered(letter="{letter}"):
    """Windows' record of a remembered connection: HKCU\\Network\\<letter> RemotePath."""
    return ("reg", NETWORK + "\\" + letter, "RemotePath")


CONNECTED = ("reg", PROVIDER_CONNECTIONS, "{letter}:")
DESKTOP_LINK = ("file", COMMON_DESKTOP + "\\" + LINK)


class Sz:
    type_name = "REG_SZ"

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return f"{self.type_name} {self.text!r}"


class ExpandSz(Sz):
    type_name = "REG_EXPAND_SZ"


class Dword:
    def __init__(self, n):
        self.n = n

    def __repr__(self):
        return f"REG_DWORD {self.n}"


class _Marker:
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


ABSENT = _Marker("absent")
ORIGINAL = _Marker("as the profile had it before the suite")


class Link:
    def __init__(self, target, description):
        self.target, self.description = target, description

    def __repr__(self):
        return f"a link to {self.target!r} described {self.description!r}"


def share(name):
    return ExpandSz(ROOT + "\\" + name)


# --- departures ----------------------------------------------------------------------------------

class Departure:
    """Where Wine can't do what Windows does: REASON says why, SYMPTOM (a regular expression)
    what one of the step's problems then says. The step runs every time: it must fail with a
    problem that matches, or the suite fails (a departure that no longer holds, or a failure
    of another kind)."""

    def __init__(self, reason, symptom):
        self.reason, self.symptom = reason, re.compile(symptom)

    def shows_in(self, problems):
        return any(self.symptom.search(p) for p in problems)

    def shown(self, problems):
        return next(p for p in problems if self.symptom.search(p))


KNOWN_FOLDER_DENIED = Departure(
    "Wine departs: IKnownFolder::GetRedirectionCapabilities answers DENY_ALL (0xFFF00) for every "
    "folder, so the known-folder manager refuses to redirect Downloads",
    r"User Shell Folders\\\{374DE290-123F-4565-9164-39C4925E467B\}: expected REG_EXPAND_SZ '[^']*Docs', "
    r"the registry holds REG_EXPAND_SZ '[^']*Downloads'")
MY_VIDEO = Departure(
    "Wine departs: CSIDL_MYVIDEO is read from the \"My Videos\" value; the \"My Video\" value that "
    "Windows reads (and the plugin sets) is ignored, and a fresh prefix has none",
    # The backup holds the location the shell reported, from "My Videos"; "My Video" was never there.
    r"Shell Folder Backup\\My Video: expected absent, the registry holds REG_EXPAND_SZ '[^']*Videos'")
GET_CONNECTION = Departure(
    "Wine departs: WNetGetConnectionW never asks the network providers (a connected letter gives "
    "1200, ERROR_BAD_DEVICE), so the unmap can't see the root's connection and answers false",
    r"^reply: expected \[set-option true\], got \[set-option false\]$")
ONE_HKCU = Departure(
    "Wine departs: one HKEY_CURRENT_USER for every process of a prefix (HKEY_USERS holds only "
    ".Default and one user) and no process runs as the system account, so the service "
    "container's remembered root share and the user's are one value",
    r"^HKU\\S-1-5-18\\.*\\MRU RootShare\\\(default\): expected REG_SZ '[^']*', the registry holds nothing$")


# --- cases ---------------------------------------------------------------------------------------

class Step:
    """One run of the agent: REQUEST (olagent's words after the program name), the REPLY it
    answers, the EXIT it ends with (by default the one the reply makes: FAILED when the plugin
    answers with failure, else OK), and the STATE the machine then holds ({target: expected}).
    DEPARTS: where Wine can't do what Windows does (on Wine the step must fail as its
    Departure says, a known divergence, and the rest of its group is skipped). ACCOUNT "system": the agent runs the request as the local system
    account, as the real agent runs the service container. STDERR: a text its standard error
    holds. OLAGENT_ONLY: a request of olagent.exe's own, not the agent stand-in's. BEFORE:
    changes to the machine before the request, as lists of reg.exe's arguments."""

    def __init__(self, name, request, reply=None, exit=None, state=None, departs=None, account="user",
                 stderr=None, olagent_only=False, before=()):
        self.name, self.before = name, [list(b) for b in before]
        self.stderr, self.olagent_only = stderr, olagent_only
        self.request = shlex.split(request) if isinstance(request, str) else list(request)
        if exit is None:
            exit = FAILED if reply is not None and reply.refused() else OK
        self.reply, self.exit, self.state = reply, exit, dict(state or {})
        self.departs, self.account = departs, account


class Group:
    """Steps run in order on one machine state. Before a group the machine is put back as the
    suite found it; SETUP then changes it with reg.exe (lists of reg's arguments) or writes
    files (("file", WINDOWS PATH, BYTES)). VERSION: the Windows version Wine reports during
    the group, by the prefix's architecture ("win64" or "win32"): winecfg's name for it and
    the (major, minor) cmd's ver must then print, as WINDOWS_XP has them."""

    def __init__(self, name, steps, setup=(), version=None):
        self.name, self.steps, self.setup = name, steps, list(setup)
        self.version = version


# Windows XP as Wine offers it: XP x64 (5.2) in a 64-bit prefix, XP SP3 (5.1) in a 32-bit one.
WINDOWS_XP = {"win64": ("winxp64", (5, 2)), "win32": ("winxp", (5, 1))}
