#!/usr/bin/env python3
"""Which Windows can load the dist folder: every module's PE import table (objdump -p) held
against the Windows version that first provides each imported function.

    checkImports.py --objdump OBJDUMP --dist DIR --dist-needs 7
                    [--module-needs yeltUsability.dll=xp ...] [--no-import yeltUsability.dll=libintl-8.dll ...]

The versions are the "minimum supported client" of Microsoft's documentation of each function
("xp" is Windows XP SP3 for a 32-bit module and Windows XP Professional x64, the Server 2003
kernel, for a 64-bit one). msvcrt.dll's exports have no such documentation: for a module held
to XP each of its msvcrt.dll imports must be one that XP's msvcrt.dll exports as far as is
known (MSVCRT_ON_XP), proven or not (the unproven ones are named in the output); for the other
modules they judge nothing. A system function missing from the tables fails the check, so that
each new import is looked up once. Imports between the folder's own modules are not system
imports. No module may import a DllMain: each DLL's entry point is its own, never another
DLL's export.
"""

import argparse
import os
import re
import subprocess
import sys

ORDER = ["xp", "vista", "7"]
NAMES = {"xp": "Windows XP SP3", "vista": "Windows Vista", "7": "Windows 7"}
NAMES_64 = {**NAMES, "xp": "Windows XP x64"}

XP = "xp"
# dll -> {version: functions}; a function not named under a later version of its DLL is
# named under "xp" (every entry is listed: none is assumed).
MINIMUM = {
    "kernel32.dll": {
        "vista": """AcquireSRWLockExclusive AcquireSRWLockShared InitializeSRWLock ReleaseSRWLockExclusive
                    ReleaseSRWLockShared InitializeConditionVariable SleepConditionVariableSRW
                    WakeAllConditionVariable WakeConditionVariable GetTickCount64
                    GetFileInformationByHandleEx""",
        "7": "TryAcquireSRWLockExclusive TryAcquireSRWLockShared SetThreadErrorMode",
        "xp": """AddVectoredExceptionHandler AllocConsole AttachConsole CloseHandle CreateEventA
                 CreateEventW CreateFileMappingA CreateFileW CreateProcessW CreateSemaphoreA
                 CreateMutexW CreateToolhelp32Snapshot DebugBreak DeleteCriticalSection DeleteFileW DeviceIoControl
                 DuplicateHandle EnterCriticalSection EnumResourceLanguagesA EnumSystemLocalesA
                 ExpandEnvironmentStringsW FileTimeToSystemTime FindClose FindFirstFileW FindNextFileW FormatMessageA
                 FormatMessageW FreeEnvironmentStringsW FreeLibrary GetACP GetCPInfo GetCommandLineW
                 GetComputerNameW GetConsoleMode GetConsoleOutputCP GetCurrentDirectoryW
                 GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId
                 GetDateFormatW GetEnvironmentStringsW GetEnvironmentVariableW GetExitCodeProcess
                 GetExitCodeThread GetFileAttributesW GetFileInformationByHandle GetFileType
                 GetHandleInformation GetLastError GetLocaleInfoA GetLocaleInfoW GetLogicalDrives
                 GetModuleFileNameW GetModuleHandleA GetModuleHandleExW GetModuleHandleW
                 GetNativeSystemInfo GetProcAddress GetProcessAffinityMask GetProcessTimes GetShortPathNameW
                 GetStartupInfoA GetStdHandle GetSystemDirectoryW GetSystemInfo GetSystemTimeAdjustment
                 GetSystemTimeAsFileTime
                 GetThreadContext GetThreadLocale GetThreadPriority GetThreadTimes GetTickCount GetTimeFormatW
                 GetTimeZoneInformation GetVersion GetWindowsDirectoryW InitializeCriticalSection
                 IsDBCSLeadByteEx IsDebuggerPresent IsValidCodePage LeaveCriticalSection LoadLibraryA
                 LoadLibraryW LocalFree MapViewOfFile Module32First Module32Next MoveFileExW
                 MultiByteToWideChar OpenProcess OpenThread OutputDebugStringA PeekConsoleInputA
                 PeekNamedPipe QueryPerformanceCounter QueryPerformanceFrequency RaiseException
                 ReadConsoleInputA ReadFile ReleaseMutex ReleaseSemaphore RemoveVectoredExceptionHandler ResetEvent
                 ResumeThread SetConsoleMode SetEnvironmentVariableW SetEvent SetLastError
                 SetProcessAffinityMask SetSystemTime SetThreadContext SetThreadPriority SetUnhandledExceptionFilter
                 Sleep SuspendThread TerminateProcess Thread32First Thread32Next TlsAlloc TlsFree
                 TlsGetValue TlsSetValue TryEnterCriticalSection UnmapViewOfFile VirtualProtect
                 VirtualQuery WaitForMultipleObjects WaitForMultipleObjectsEx WaitForSingleObject
                 WaitForSingleObjectEx WideCharToMultiByte WriteFile
                 RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind""",
        # The x64 exception dispatcher's handler for compiler-generated scopes: exported since
        # the first x64 Windows, without a documented minimum.
        "uncertain": "__C_specific_handler",
    },
    "advapi32.dll": {
        "vista": "RegLoadMUIStringW",
        "xp": """GetUserNameW RegCloseKey RegCreateKeyExW RegDeleteValueW RegOpenKeyExA RegOpenKeyExW
                 RegQueryValueExA RegQueryValueExW RegSetValueExW""",
    },
    "user32.dll": {"xp": "CharUpperBuffW ExitWindowsEx IsWindow MessageBoxW MsgWaitForMultipleObjectsEx "
                         "PeekMessageA PostMessageA"},
    "ole32.dll": {"xp": "CoCreateInstance CoInitializeEx CoTaskMemFree CoUninitialize"},
    "mpr.dll": {"xp": "WNetAddConnection2W WNetCancelConnection2W WNetCloseEnum WNetEnumResourceW "
                      "WNetGetConnectionW WNetGetLastErrorW WNetOpenEnumW"},
    "shell32.dll": {"vista": "SHGetKnownFolderPath", "xp": "CommandLineToArgvW SHGetFolderPathW"},
    "shlwapi.dll": {"xp": "PathAppendW PathFileExistsW PathUnExpandEnvStringsW"},
    "userenv.dll": {"xp": "GetProfileType"},
    "ws2_32.dll": {"xp": "WSACloseEvent WSACreateEvent WSADuplicateSocketA WSAEnumNetworkEvents "
                         "WSAEventSelect WSAGetLastError WSASetEvent WSASocketA closesocket getsockopt "
                         "ioctlsocket recv send"},
}
UNDOCUMENTED_DLLS = {"msvcrt.dll"}  # uncertain as a whole; for a module held to XP see below

# What Windows XP's msvcrt.dll exports, for the modules held to XP. There is no published
# export table of XP's own msvcrt.dll (7.0; Server 2003's for XP x64) to hold them to. "xp":
# exported by the C runtimes that came before it (msvcrt20.dll and msvcrt40.dll, by the export
# lists of MinGW-w64's import libraries for them), which XP's msvcrt.dll keeps for the
# programs linked against those. "unproven": first exported by the runtime of XP's msvcrt.dll's
# generation (msvcr70.dll, by the same lists), so believed in XP's, but not checked there.
MSVCRT_ON_XP = {
    "xp": """abort atoi calloc exit fprintf fputc fputs free fwrite localeconv longjmp malloc memchr
             memcmp memcpy memmove memset printf realloc setlocale signal strchr strcmp strerror strlen
             strncmp vfprintf wcslen _amsg_exit _beginthreadex _close _endthreadex _errno _initterm
             _iob __mb_cur_max _read _setjmp _setjmp3 _strdup _ultoa""",
    "unproven": "___lc_codepage_func ___mb_cur_max_func __iob_func _lock _unlock",
}


def table():
    t = {}
    for dll, levels in MINIMUM.items():
        for level, names in levels.items():
            for name in names.split():
                t[(dll, name)] = level
    return t


def dump(objdump, path):
    return subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout


def is_64_bit(out):
    """Whether objdump's header of a module says PE32+ (64-bit)."""
    return re.search(r"^Magic\s+020b", out, re.MULTILINE) is not None


def imports(out):
    """{dll (lower case): [function names]}; a function imported by ordinal is named "#N"."""
    result, dll = {}, None
    for line in out.splitlines():
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            result.setdefault(dll, [])
            continue
        if dll is None:
            continue
        if line and not line[0].isspace():
            dll = None  # the next section of the dump
            continue
        m = re.match(r"^\t\s*[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if m:
            result[dll].append(m.group(2))
            continue
        m = re.match(r"^\t\s*[0-9a-f]+\s+<none>\s+([0-9a-f]+)\s*$", line)
        if m:
            result[dll].append("#" + str(int(m.group(1), 16)))
    return result


def msvcrt_on_xp(module, names, problems):
    """Holds a module's msvcrt.dll imports to XP's msvcrt.dll: what the output says of them."""
    proven, unproven = set(MSVCRT_ON_XP["xp"].split()), set(MSVCRT_ON_XP["unproven"].split())
    unknown = sorted(set(names) - proven - unproven)
    for name in unknown:
        problems.append(f"{module}: msvcrt.dll {name} is not known in Windows XP's msvcrt.dll: "
                        f"add it to MSVCRT_ON_XP once that is known")
    said = f"msvcrt.dll ({len(names)} functions, " + (f"{len(unknown)} not known in XP's" if unknown else
                                                      "all of XP's")
    believed = sorted(unproven.intersection(names))
    return said + (f"; unproven there: {' '.join(believed)})" if believed else ")")


def level_of(levels):
    known = [lv for lv in levels if lv in ORDER]
    return max(known, key=ORDER.index) if known else XP


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--objdump", required=True)
    p.add_argument("--dist", required=True)
    p.add_argument("--dist-needs", required=True, choices=ORDER)
    p.add_argument("--module-needs", action="append", default=[],
                   help="MODULE=VERSION, outside msvcrt.dll (for xp: its msvcrt.dll imports too)")
    p.add_argument("--no-import", action="append", default=[], help="MODULE=DLL that MODULE must not import")
    a = p.parse_args()

    known = table()
    held = dict(item.split("=", 1) for item in a.module_needs)
    files = sorted(f for f in os.listdir(a.dist) if f.lower().endswith((".dll", ".exe")))
    own = {f.lower() for f in files}
    problems, needs, tables, names_of = [], {}, {}, NAMES
    for f in files:
        out = dump(a.objdump, os.path.join(a.dist, f))
        tables[f] = imports(out)
        names_of = NAMES_64 if is_64_bit(out) else NAMES  # one architecture in a folder
        levels, why, uncertain = [XP], {}, []
        for dll, names in sorted(tables[f].items()):
            if "dllmain" in (n.lower() for n in names):
                problems.append(f"{f} imports DllMain from {dll}: its entry point would be {dll}'s")
            if dll in own:
                continue
            if dll == "msvcrt.dll" and held.get(f) == XP:
                uncertain.append(msvcrt_on_xp(f, names, problems))
                continue
            if dll in UNDOCUMENTED_DLLS:
                uncertain.append(f"{dll} ({len(names)} functions)")
                continue
            for name in names:
                level = known.get((dll, name))
                if level is None:
                    problems.append(f"{f}: {dll} {name} is not in the table: add it with its documented minimum")
                elif level == "uncertain":
                    uncertain.append(f"{dll} {name}")
                else:
                    levels.append(level)
                    if level != XP:
                        why.setdefault(level, []).append(f"{dll} {name}")
        needs[f] = level_of(levels)
        detail = "; ".join(f"{names_of[lv]}: {' '.join(sorted(set(n)))}" for lv, n in sorted(why.items(), key=lambda kv: ORDER.index(kv[0])))
        print(f"checkImports: {f} needs {names_of[needs[f]]}" + (f" ({detail})" if detail else "") +
              (f"; uncertain: {', '.join(uncertain)}" if uncertain else ""))
    folder = level_of(needs.values())
    print(f"checkImports: the dist folder needs {names_of[folder]}")
    if folder != a.dist_needs:
        problems.append(f"the dist folder needs {names_of[folder]}, its README says {names_of[a.dist_needs]}")
    for module, version in held.items():
        if module not in needs:
            problems.append(f"{module} is not in the dist folder")
        elif needs[module] != version:
            problems.append(f"{module} needs {names_of[needs[module]]} (outside msvcrt.dll), the README says {names_of[version]}")
    for item in a.no_import:
        module, dll = item.split("=", 1)
        if dll.lower() in tables.get(module, {}):
            problems.append(f"{module} imports {dll}")
    for problem in problems:
        print(f"checkImports: FAILED {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
