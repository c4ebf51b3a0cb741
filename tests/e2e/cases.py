"""The end-to-end cases: what the host asks, what the agent answers, and what Windows then
holds. The expectations are Windows'; a step marked DEPARTS is a known divergence on Wine.
Every group starts from the machine as the suite found it."""

from model import *  # noqa: F401,F403 (the table's vocabulary)

# The folders whose locations a profile may derive from Documents' (value, folder of the profile)
PINNED = [("My Music", "Music"), ("My Pictures", "Pictures"), ("My Video", "Videos")]
# What Documents' move pins them to where they had no value: the shell's locations, below the profile.
PINS = {usf(name): ExpandSz("%USERPROFILE%\\" + folder) for name, folder in PINNED}

# A name outside every ANSI code page (Greek, Cyrillic and a check mark), in the suite's scratch folder.
BATCH_FILE = "C:\\e2e\\Σύνολο пакет \u2713.txt"

# tag, "User Shell Folders" value, where Wine can't redirect it as Windows does
FOLDERS = [
    ("desktop", "Desktop", None),
    ("pictures", "My Pictures", None),
    ("documents", "Personal", None),
    ("music", "My Music", None),
    ("movies", "My Video", MY_VIDEO),
    ("downloads", "{374DE290-123F-4565-9164-39C4925E467B}", KNOWN_FOLDER_DENIED),
]


def folder_group(tag, value, departs):
    return Group(f"{tag}: redirect and restore", [
        Step(f"{tag} goes to a share, its location is backed up", f"olusr redirect {tag}=Docs",
             rpc(True), state={usf(value): share("Docs"), backup(value): ORIGINAL,
                               plugin("RdrCount"): ABSENT}, departs=departs),
        Step(f"{tag} moves to another share, the backup stays", ["olusr", "redirect", f"{tag}=Other Share"],
             rpc(True), state={usf(value): share("Other Share"), backup(value): ORIGINAL}),
        Step(f"{tag} is restored from its backup, which goes", f"olusr restore {tag}",
             rpc(True), state={usf(value): ORIGINAL, backup(value): ABSENT}),
        Step(f"{tag} restored again: nothing to do", f"olusr restore {tag}",
             rpc(True), state={usf(value): ORIGINAL, backup(value): ABSENT}),
    ])


def host_gone_group():
    """The host gone for good: the share helper's root taken away after a redirect of all six,
    and olagent.exe rescue, with no container and no host request, puts back each folder that
    is still where the plugin put it. Wine's divergences decide two folders: the shell reads
    Movies from "My Videos", so it never reported the share and rescue leaves it (right
    there; on Windows it comes back with the others), and the known-folder manager denied
    Downloads' redirection, so it stayed local and keeps its backup. Desktop, moved meanwhile to
    another server's share, is a folder the rescue can't tell about until --force names it."""
    shares = {"desktop": "Docs", "pictures": "Other Share", "documents": "Docs", "music": "Music",
              "movies": "Other Share", "downloads": "Docs"}
    back = [("desktop", "Desktop"), ("pictures", "My Pictures"), ("documents", "Personal"), ("music", "My Music")]
    downloads = "{374DE290-123F-4565-9164-39C4925E467B}"
    on_shares = {usf(value): share(shares[tag]) for tag, value in back}
    # What Wine leaves of Movies and Downloads: My Video pinned by Documents' redirect, then set
    # to its share; Downloads' backup written before the known-folder manager refused.
    wine_kept = {usf("My Video"): share("Other Share"), backup("My Video"): ExpandSz(r"%USERPROFILE%\Videos"),
                 usf(downloads): ORIGINAL, backup(downloads): ORIGINAL}
    root_gone = [["add", SHARE_HELPER, "/v", name, "/t", "REG_SZ", "/d", "", "/f"] for name in ("QueryRoot", "RegistryRoot")]
    would = {tag: "set-back" for tag, _ in back}
    other_server = r"\\filer\home\Desktop"
    return Group("the host gone for good: olagent.exe rescue puts the folders back without it", [
        # Wine's known-folder manager refuses Downloads, so olagent says it wasn't redirected and exits 1.
        Step("all six go to shares", ["olusr", "redirect", *(f"{tag}={name}" for tag, name in shares.items())],
             rpc(True), exit=FAILED,
             state={**on_shares, **{backup(value): ORIGINAL for _, value in back}, **wine_kept}),
        Step("without the share helper's root no share path can be made: a redirect changes nothing",
             ["olusr", "redirect", "desktop=Music"], rpc(True), exit=FAILED, state={**on_shares, **wine_kept},
             before=root_gone),
        Step("a dry run says what rescue would do and changes nothing",
             ["rescue", "--dry-run"], rescued(**would, movies="left", downloads="left"),
             state={**on_shares, **wine_kept}, olagent_only=True),
        # Desktop moved to another server's share (as an older root of the host left it): with
        # the root gone the rescue can't tell whether the plugin put it there, leaves it and fails.
        Step("a folder on another server, the root gone: the rescue can't tell and leaves it",
             ["rescue", "desktop"], rescued(desktop="cant-tell"), exit=FAILED,
             state={usf("Desktop"): ExpandSz(other_server), backup("Desktop"): ORIGINAL},
             before=[["add", USF, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d", other_server, "/f"]],
             olagent_only=True),
        Step("--force sets it back whatever the decision", ["rescue", "--force", "desktop"],
             rescued(desktop="set-back"), state={usf("Desktop"): ORIGINAL, backup("Desktop"): ABSENT},
             olagent_only=True),
        Step("the rescue sets the others back as they were before the redirect", ["rescue"],
             rescued(**{**would, "desktop": "no-backup"}, movies="left", downloads="left"),
             state={**{usf(value): ORIGINAL for _, value in back}, **{backup(value): ABSENT for _, value in back},
                    **wine_kept, plugin("RdrCount"): ABSENT}, olagent_only=True),
        Step("a second rescue has nothing to do", ["rescue"],
             rescued(**{tag: "no-backup" for tag, _ in back}, movies="left", downloads="left"),
             state={usf(value): ORIGINAL for _, value in back}, olagent_only=True),
    ])


GROUPS = [
    Group("containers", [
        Step("olusr loads and answers its capabilities", "olusr capabilities", caps(USER_CAPS)),
        Step("olsvc loads and answers its capability", "olsvc capabilities", caps(12)),
        *[Step(f"container {name!r} is refused", [name, "capabilities"], exit=NOT_LOADED)
          for name in ("olother", "OLUSR", "olsv", "olsvcx", "olusr ")],
        Step("olsvc loads the plugin that --plugin names", ["--plugin", r"{folder}\yeltUsability.dll", "olsvc",
                                                             "capabilities"], caps(12)),
        Step("a --plugin that names no file loads nothing", ["--plugin", r"C:\nowhere\yeltUsability.dll", "olusr",
                                                             "capabilities"], exit=FAILED),
        *[Step(f"{what} is refused on Windows", request, exit=USAGE, stderr=why, olagent_only=True)
          for what, request, why in [
              ("--guest", "--guest x olusr capabilities", "--guest works on the simulated guest only"),
              ("--trace", "--trace olusr capabilities", "--trace works on the simulated guest only"),
              ("guest show", "guest show", "guest works on the simulated guest only"),
          ]],
        Step("olsvc has no yeltusability.redirectshell", ["olsvc", "rpc", "yeltusability.redirectshell", "pictures 0"],
             NO_COMMAND, exit=FAILED),
        Step("olusr leaves linkRootYeltShare alone", "olusr set-option linkRootYeltShare 1", option(False),
             state={DESKTOP_LINK: ABSENT}),
        Step("olsvc leaves mapRootYeltShare alone", "olsvc set-option mapRootYeltShare 1", option(False),
             state={plugin("mappedDriveLetter"): ABSENT, remembered(): ABSENT}),
    ]),

    *[folder_group(tag, value, departs) for tag, value, departs in FOLDERS],

    Group("three folders in one request, share names with spaces", [
        Step("desktop, pictures and music go to their shares",
             ["olusr", "redirect", "desktop=Docs", "pictures=Other Share", "music=Other Share"], rpc(True),
             state={usf("Desktop"): share("Docs"), usf("My Pictures"): share("Other Share"),
                    usf("My Music"): share("Other Share"), backup("Desktop"): ORIGINAL,
                    backup("My Pictures"): ORIGINAL, backup("My Music"): ORIGINAL}),
        Step("all three come back", "olusr restore desktop pictures music", rpc(True),
             state={usf("Desktop"): ORIGINAL, usf("My Pictures"): ORIGINAL, usf("My Music"): ORIGINAL,
                    backup("Desktop"): ABSENT, backup("My Pictures"): ABSENT, backup("My Music"): ABSENT}),
    ]),

    Group("Documents pins My Music, My Pictures and My Video before it moves", [
        Step("the three are written with their environment references, then Documents moves",
             "olusr redirect documents=Docs", rpc(True),
             state={usf("Personal"): share("Docs"), backup("Personal"): ORIGINAL, backup("My Music"): ABSENT,
                    **PINS}),
        Step("the restore of Documents leaves them pinned", "olusr restore documents", rpc(True),
             state={usf("Personal"): ORIGINAL, **PINS}),
    ], setup=[["delete", USF, "/v", name, "/f"] for name, _ in PINNED]),

    Group("Documents keeps a My Music value that is there", [
        Step("My Music stays as it was", "olusr redirect documents=Docs", rpc(True),
             state={usf("Personal"): share("Docs"), usf("My Music"): ExpandSz(r"D:\Tunes")}),
    ], setup=[["add", USF, "/v", "My Music", "/t", "REG_EXPAND_SZ", "/d", r"D:\Tunes", "/f"]]),

    Group("malformed redirect arguments", [
        *[Step(f"{arg!r} is refused", ["olusr", "rpc", "yeltusability.redirectshell", arg], reply,
               state={usf("My Pictures"): ORIGINAL, backup("My Pictures"): ABSENT})
          for arg, reply in [("pictures", FLAG_ERROR), ("pictures x", FLAG_ERROR), ("pictures 1", BYTES_ERROR),
                             ("pictures 1 x Docs", BYTES_ERROR), ("pictures 1 40 Docs", BYTES_ERROR),
                             ("pictures 1 4294967295 Docs", BYTES_ERROR)]],
        Step("an empty argument changes nothing", ["olusr", "rpc", "yeltusability.redirectshell", ""], rpc(True),
             state={usf("My Pictures"): ORIGINAL}),
        Step("a tag in capitals names no folder", ["olusr", "rpc", "yeltusability.redirectshell", "Pictures 1 4 Docs"],
             rpc(True), state={usf("My Pictures"): ORIGINAL, backup("My Pictures"): ABSENT}),
        Step("a group before a missing flag stays applied",
             ["olusr", "rpc", "yeltusability.redirectshell", "desktop 1 4 Docs pictures"], FLAG_ERROR,
             state={usf("Desktop"): share("Docs"), backup("Desktop"): ORIGINAL, usf("My Pictures"): ORIGINAL}),
        Step("an unknown tag fails alone, the next group is handled",
             ["olusr", "rpc", "yeltusability.redirectshell", "nosuchtag 0 pictures 1 4 Docs"], rpc(True),
             state={usf("My Pictures"): share("Docs"), backup("My Pictures"): ORIGINAL}),
    ]),

    Group("a shared-folder driver waiting for a reboot", [
        Step("only capability 13 is offered", "olusr capabilities", caps(13)),
        Step("the command is answered without reading its argument",
             ["olusr", "rpc", "yeltusability.redirectshell", "pictures"], rpc(True),
             state={usf("My Pictures"): ORIGINAL, backup("My Pictures"): ABSENT}),
    ], setup=[["add", NEED_REBOOT, "/v", "Components", "/t", "REG_SZ", "/d", "audio vevari", "/f"]]),

    Group("drive mapping of the root through the system's mpr.dll", [
        Step("the root is mapped to the highest free letter and remembered", "olusr set-option mapRootYeltShare 1",
             option(True), state={plugin("mappedDriveLetter"): Sz("{letter}"), remembered(): Sz(ROOT),
                                  CONNECTED: Sz(ROOT), MRU_VALUE: Sz(ROOT)}),
        Step("mapped again: the connection is found, no second letter", "olusr set-option mapRootYeltShare 1",
             option(True), state={plugin("mappedDriveLetter"): Sz("{letter}"), remembered(): Sz(ROOT),
                                  remembered("{next}"): ABSENT}),
        *[Step(f"the value {v!r} changes nothing", ["olusr", "set-option", "mapRootYeltShare", v], option(True),
               state={plugin("mappedDriveLetter"): Sz("{letter}"), remembered(): Sz(ROOT)})
          for v in ("2", "", "01", "1 ")],
        Step("the unmap cancels the connection and forgets it", "olusr set-option mapRootYeltShare 0",
             option(True), state={plugin("mappedDriveLetter"): ABSENT, remembered(): ABSENT, CONNECTED: ABSENT,
                                  MRU_VALUE: Sz(ROOT)}, departs=GET_CONNECTION),
        Step("unmapped again: no letter recorded", "olusr set-option mapRootYeltShare 0", option(False),
             state={plugin("mappedDriveLetter"): ABSENT}),
    ]),

    Group("the link to the root on the common desktop", [
        Step("the link is made and the root remembered", "olsvc set-option linkRootYeltShare 1", option(True),
             state={DESKTOP_LINK: Link(ROOT, "Orlavi Shared Folders"), MRU_VALUE: Sz(ROOT)}),
        *[Step(f"the value {v!r} is refused and changes nothing", ["olsvc", "set-option", "linkRootYeltShare", v],
               option(False), state={DESKTOP_LINK: Link(ROOT, "Orlavi Shared Folders")})
          for v in ("2", "")],
        Step("linked again: made afresh", "olsvc set-option linkRootYeltShare 1", option(True),
             state={DESKTOP_LINK: Link(ROOT, "Orlavi Shared Folders")}),
        Step("the link goes", "olsvc set-option linkRootYeltShare 0", option(True), state={DESKTOP_LINK: ABSENT}),
        Step("unlinked again: nothing to do", "olsvc set-option linkRootYeltShare 0", option(True),
             state={DESKTOP_LINK: ABSENT}),
    ]),

    Group("a damaged link of the same name is replaced", [
        Step("the file is deleted and a link made", "olsvc set-option linkRootYeltShare 1", option(True),
             state={DESKTOP_LINK: Link(ROOT, "Orlavi Shared Folders")}),
    ], setup=[("file", COMMON_DESKTOP + "\\" + LINK, b"not a link")]),

    Group("the service container runs as the system account", [
        Step("its remembered root share is the system account's, the user's stays unset",
             "olsvc set-option linkRootYeltShare 1", option(True),
             state={SYSTEM_MRU_VALUE: Sz(ROOT), MRU_VALUE: ABSENT}, departs=ONE_HKCU, account="system"),
    ]),

    Group("a batch file of a non-ASCII name", [
        Step("olagent.exe opens it by its UTF-16 name", ["olusr", "--batch", BATCH_FILE], caps(USER_CAPS),
             olagent_only=True),
    ], setup=[("file", BATCH_FILE, b"capabilities\n")]),

    host_gone_group(),

    Group("Windows XP", [
        Step("the user container offers no capability 28", "olusr capabilities", caps(13, 8, 9, 10, 11, 29)),
        Step("a redirect that changes a folder raises RdrCount", "olusr redirect pictures=Docs", rpc(True),
             state={usf("My Pictures"): share("Docs"), plugin("RdrCount"): Dword(1)}),
        Step("the same share again changes nothing, nor the count", "olusr redirect pictures=Docs", rpc(True),
             state={plugin("RdrCount"): Dword(1)}),
        Step("the restore lowers it", "olusr restore pictures", rpc(True),
             state={usf("My Pictures"): ORIGINAL, plugin("RdrCount"): Dword(0)}),
    ], version=WINDOWS_XP),

    # Wine's shell keeps its defaults for the three under XP too (below the profile, where
    # XP's are below Documents), so the pins are what it reports, as in the group above.
    Group("Windows XP: Documents pins My Music, My Pictures and My Video, and counts its moves", [
        Step("the three are written as the shell reports them, Documents moves, RdrCount goes up",
             "olusr redirect documents=Docs", rpc(True),
             state={usf("Personal"): share("Docs"), backup("Personal"): ORIGINAL, plugin("RdrCount"): Dword(1),
                    **PINS}),
        Step("the restore of Documents leaves them pinned, RdrCount goes down", "olusr restore documents",
             rpc(True), state={usf("Personal"): ORIGINAL, backup("Personal"): ABSENT, plugin("RdrCount"): Dword(0),
                               **PINS}),
    ], setup=[["delete", USF, "/v", name, "/f"] for name, _ in PINNED], version=WINDOWS_XP),
]
