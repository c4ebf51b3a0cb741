// The sweep's two tables: how a real system fails each call, and what each operation may
// answer, log and leave behind when a call fails.
#include <cstdint>
#include <map>

#include "sweep.h"
#include "win32emu/windows.h"

namespace sweep {

namespace {

// The one code that the emulation's header doesn't define.
constexpr int64_t kInvalidAddress = 487;  // ERROR_INVALID_ADDRESS

// Keys are bare call names, with interface methods written as Interface::Method. They carry no
// occurrence number, unlike the call patterns in the rules below. What a value means depends on
// the call. For RegOpenKeyExW it is the error the function returns. For Unicode_Join it is the
// null result itself, and for Hostinfo_GetOSType an answer of 99999. WaitForSingleObject mixes
// both kinds: WAIT_TIMEOUT is an answer of the wait, while ERROR_ACCESS_DENIED is an error code
// that goes with a failed wait.
const std::map<std::string, std::vector<Failure>>& FailureTable() {
  // Built on the first call and constant from then on, so pointers into it stay good. A map holds
  // one entry per key, so a second row for the same call would not add to the first; several
  // failures of one call belong in one vector, as with CreateMutexW. The values are tied to texts
  // in the rules: E_OUTOFMEMORY appears there as 0x8007000e, ERROR_ACCESS_DENIED as error 5 and
  // ERROR_NOT_OWNER as error 288. Changing a code here means changing those patterns too.
  static const std::map<std::string, std::vector<Failure>> table = {
      // Registry: the key or value is refused.
      {"RegOpenKeyExW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegCreateKeyExW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegQueryValueExW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegSetValueExW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegDeleteValueW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegDeleteKeyW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegEnumKeyExW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegEnumValueW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"RegCloseKey", {{"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE}}},
      {"GetProfileType", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"ExpandEnvironmentStringsW", {{"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY}}},
      // Support library: registry wrappers answer the Windows error; producers answer null.
      {"WinReg_GetSZ", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"WinReg_GetSZEx", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"WinReg_SetSZEx", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"WinReg_GetDWORD", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"WinReg_SetDWORD", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"WinReg_DeleteValue", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"Win32U_SHGetFolderPath", {{"E_FAIL", E_FAIL}}},
      {"Win32U_SHSetFolderPath", {{"E_ACCESSDENIED", E_ACCESSDENIED}}},
      {"Win32U_PathUnExpandEnvStrings", {{"null", 0}}},
      {"Unicode_GetAllocBytes", {{"null", 0}}},
      {"Unicode_AllocWithLength", {{"null", 0}}},
      {"Unicode_Join", {{"null", 0}}},
      {"Unicode_Format", {{"null", 0}}},
      {"Str_Aswprintf", {{"null", 0}}},
      {"UtilSafeCalloc0", {{"null", 0}}},
      {"Hostinfo_GetOSType", {{"not determined (99999)", 99999}}},
      {"RpcChannel_SetRetVals", {{"FALSE", 0}}},
      // Share helper: a source that answers false; an escaping that can't be done (a size
      // outside the contract, which the caller must refuse, and a failed Do).
      {"YeltHlpr_QuerySharesDefaultRootPath", {{"false", 0}}},
      {"YeltHlpr_ReadRegistryDefaultRootPath", {{"false", 0}}},
      {"YeltEscape_GetSize", {{"-1", -1}}},
      {"YeltEscape_Do", {{"false", 0}}},
      // Shell, files.
      // A success code with the buffer left empty is no location.
      {"SHGetFolderPathW", {{"E_FAIL", E_FAIL}, {"S_FALSE, empty buffer", S_FALSE}}},
      {"SHSetFolderPathW", {{"E_ACCESSDENIED", E_ACCESSDENIED}}},
      {"PathUnExpandEnvStringsW", {{"FALSE", 0}}},
      {"PathAppendW", {{"FALSE", 0}}},
      {"PathFileExistsW", {{"FALSE", 0}}},
      {"DeleteFileW", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      // COM. A creation or query may also answer a success code without the object.
      {"CoInitializeEx", {{"E_OUTOFMEMORY", E_OUTOFMEMORY}}},
      {"CoCreateInstance", {{"E_OUTOFMEMORY", E_OUTOFMEMORY}, {"S_FALSE, no object", S_FALSE}}},
      {"CoTaskMemAlloc", {{"null", 0}}},
      {"IKnownFolderManager::GetFolder", {{"E_FAIL", E_FAIL}, {"S_FALSE, no object", S_FALSE}}},
      {"IKnownFolder::GetPath", {{"E_FAIL", E_FAIL}}},
      {"IKnownFolder::SetPath", {{"E_ACCESSDENIED", E_ACCESSDENIED}}},
      {"IKnownFolder::GetRedirectionCapabilities", {{"E_FAIL", E_FAIL}}},
      {"IShellLinkW::QueryInterface", {{"E_NOINTERFACE", E_NOINTERFACE}, {"S_FALSE, no object", S_FALSE}}},
      {"IPersistFile::QueryInterface", {{"E_NOINTERFACE", E_NOINTERFACE}}},
      {"IKnownFolderManager::QueryInterface", {{"E_NOINTERFACE", E_NOINTERFACE}}},
      {"IKnownFolder::QueryInterface", {{"E_NOINTERFACE", E_NOINTERFACE}}},
      {"IShellLinkW::SetPath", {{"E_FAIL", E_FAIL}}},
      {"IShellLinkW::SetDescription", {{"E_FAIL", E_FAIL}}},
      {"IPersistFile::Save", {{"E_ACCESSDENIED", E_ACCESSDENIED}}},
      // Prompt and threads.
      {"MessageBoxW", {{"0 (no box)", 0}}},
      {"ExitWindowsEx", {{"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"_beginthreadex", {{"0 (EAGAIN)", 0}}},
      {"CloseHandle", {{"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE}}},
      // Mutexes: the name is taken by an object of another kind, or by another user's; the
      // holder keeps it past the bound, or the handle lacks the right to wait.
      {"CreateMutexW", {{"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE}, {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"WaitForSingleObject", {{"WAIT_TIMEOUT", WAIT_TIMEOUT}, {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}}},
      {"ReleaseMutex", {{"ERROR_NOT_OWNER", ERROR_NOT_OWNER}}},
      // Network provider.
      {"WNetOpenEnumW", {{"ERROR_NO_NETWORK", ERROR_NO_NETWORK}, {"ERROR_EXTENDED_ERROR", ERROR_EXTENDED_ERROR}}},
      {"WNetEnumResourceW", {{"ERROR_NO_NETWORK", ERROR_NO_NETWORK}, {"ERROR_EXTENDED_ERROR", ERROR_EXTENDED_ERROR}}},
      {"WNetCloseEnum", {{"ERROR_NO_NETWORK", ERROR_NO_NETWORK}}},
      {"WNetAddConnection2W", {{"ERROR_BAD_NET_NAME", ERROR_BAD_NET_NAME}, {"ERROR_EXTENDED_ERROR", ERROR_EXTENDED_ERROR}}},
      {"WNetCancelConnection2W", {{"ERROR_OPEN_FILES", ERROR_OPEN_FILES}, {"ERROR_EXTENDED_ERROR", ERROR_EXTENDED_ERROR}}},
      {"WNetGetConnectionW", {{"ERROR_NO_NETWORK", ERROR_NO_NETWORK}, {"ERROR_EXTENDED_ERROR", ERROR_EXTENDED_ERROR}}},
      {"WNetGetLastErrorW", {{"ERROR_INVALID_ADDRESS", kInvalidAddress}}},
      {"GetLogicalDrives", {{"0", 0}}},
      {"CharUpperBuffW", {{"0", 0}}},
  };
  // Returned by reference, because FailuresOf hands out addresses inside this map; a copy would
  // leave those pointers dangling.
  return table;
}

}  // namespace

// Looks a call up by its exact, case-sensitive name and answers null when the table has no row for
// it. Wildcards and occurrence numbers are not understood here: RegCloseKey is found,
// RegCloseKey#1 is not. A vector that is found holds one or two failures, so a non-null answer is
// never an empty list. The table owns the vector, and the caller must not free it.
const std::vector<Failure>* FailuresOf(const std::string& call) {
  auto it = FailureTable().find(call);
  // The two calls of FailureTable reach the same static map, which is what makes the iterator from
  // find comparable with end. The address is that of the vector inside the map.
  return it == FailureTable().end() ? nullptr : &it->second;
}

namespace {

// Matches one pattern against the whole text, not a part of it. A star stands for any run of
// characters, the empty run included, and every other character stands for itself. That is why
// patterns can hold brackets, parentheses and question marks as they are, as in g_log[olusr/16].
// Case counts, and there is no way to ask for a literal star. An empty pattern matches just the
// empty text. It works without recursion by going back to the latest star when a later character
// doesn't fit.
bool GlobOne(const char* pattern, const std::string& text) {
  const char* p = pattern;
  const char* t = text.c_str();
  // The latest star seen in the pattern; null until there is one, so a mismatch before the first
  // star fails at once.
  const char* star = nullptr;
  // Where in the text the part after that star was last tried, which is also where the run taken
  // by the star ends. It has a meaning only while star is set, and it only moves forward.
  const char* resume = nullptr;
  // Each round either moves on in the pattern or the text, or pushes resume one character further,
  // so the loop ends. It stops at the first null character, so a text with one embedded is
  // compared up to there.
  while (*t != '\0') {
    // The star has to be tested before equality, because the text may hold a star of its own. With
    // the tests swapped, the pattern "*b" would use up its star on the first character of "*ab",
    // then meet 'a' where it wants 'b' and fail, although the text does end in b.
    if (*p == '*') {
      // The star first takes nothing: the pattern moves past it and the text stays where it is. A
      // later star replaces an earlier one, and no return to the earlier one is needed. The part
      // between them was matched at the first place it fits, which leaves the most text for what
      // follows.
      star = p++;
      resume = t;
    } else if (*p == *t) {
      ++p;
      ++t;
    } else if (star != nullptr) {
      // Lets the star take one character more and tries the rest of the pattern again from there.
      // For "*ab" against "aab", the first 'a' fits, then 'b' meets the second 'a'. The pattern
      // goes back to 'a', resume becomes 1, and "ab" fits from there to the end. This branch is
      // also taken when the pattern is used up while text is left, which ties the last part of a
      // pattern to the end of the text.
      p = star + 1;
      t = ++resume;
    } else {
      // No star to fall back on. This also covers a pattern that ends before the text does, so
      // WNetOpenEnumW#1 does not match WNetOpenEnumW#12; a pattern meant for every occurrence has
      // to end in a star.
      return false;
    }
  }
  while (*p == '*') ++p;
  // The text is used up, so what is left of the pattern may be stars alone, which stand for
  // nothing. RegCloseKey* thus matches plain RegCloseKey, while a pattern with ordinary characters
  // left over wanted a longer text.
  return *p == '\0';
}

}  // namespace

// True when at least one of the alternatives, separated by bars, matches the whole text. Bars are
// split off before the matching, so a pattern can't ask for a literal bar. Spaces around a bar
// count as part of the alternatives. The pattern pointer must not be null, since a string is built
// from it. Given "RegOpenKeyExW*|RegCloseKey*" and RegCloseKey#2, the bar is found at 14, the
// first alternative fails, start becomes 15, and the rest matches.
bool Glob(const char* patterns, const std::string& text) {
  std::string all = patterns;
  size_t start = 0;
  while (true) {
    size_t bar = all.find('|', start);
    // Without a further bar the count is npos, which takes the rest of the string. The temporary
    // made by substr lives until the end of the whole condition, so its c_str() stays valid while
    // GlobOne reads it.
    if (GlobOne(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start).c_str(), text)) return true;
    // Tested after the match, so that the last alternative, or the only one when there is no bar,
    // has been tried before the answer is false.
    if (bar == std::string::npos) return false;
    // At most the length of the string, since the bar lies inside it, so substr can't throw. A
    // pattern that ends in a bar gets a last, empty alternative, which matches the empty text
    // alone.
    start = bar + 1;
  }
}

// Messages that go with a failure wherever it happens.
#define ROOT_MSGS "GetSharesDefaultRootPathW: *", "*: Could not get the YELT Default Root Path.\n"
// Each of these macros expands to one or more string literals separated by commas, so it can be
// dropped into a braced list next to other patterns; a single constant couldn't stand for several
// entries. The rows use them in the second of their two message lists, while the first list spells
// out its messages. The star at the end also takes the line break that ends a message.
#define MRU_MSGS "GetSharesMRURootPathW: Failed to *", "SetSharesMRURootPathW: Failed to *"
// The first star stands in the function name, so one pattern covers every function whose name
// starts with MapDrive, whatever it says after the colon.
#define NET_MSGS "MapDrive*: *", "LogExtendedError: *"
#define KF_MSGS "YUWin32GetPathForFolderId: *", "YUWin32SetPathForFolderId: *"
// The star between the words leaves the verb open, so reading, setting and other steps are covered
// by one pattern for each function, and the last star takes the folder's name and any error text.
// Other functions that log about a special windows folder are not covered, because the name before
// the colon is fixed.
#define SHELL_MSGS "YUWin32SetShellRedir: Could not * special windows folder *", \
                   "YUWin32RestoreShellRedirKey: Could not * special windows folder *"
// The first pattern has no star and must fit to the last character, line break included. The last
// one takes whatever YUWin32UpdateShellRedirCount logs, so it also covers the "Could not update
// WinXP key" text that some rows spell out in their first list.
#define XP_MSGS "YUWin32CheckOsIsWinXp: Could not get the OS type\n", "YUWin32QueryShellRedirCount: No WinXP key *", \
                "YUWin32UpdateShellRedirCount:*"
// The star in the function name and the one before "backup" stand for the folder, so My Music, My
// Pictures and My Video share these two patterns. The second pattern ends in the line break, so
// nothing may follow "backup" on that line.
#define PIN_MSGS "YUWin32SetMy*KeyIfEnablingDocuments: *", \
                 "YUPlatformRedirectShellToYelt: Couldn't handle special case My * backup\n"
// There is no space between the star and "special", so the star may be empty or take words of its
// own. "Could not read the special windows folder" fits, and so does "Could not read the backup of
// special windows folder", where the star takes "backup of " with its space.
#define RECORD_MSGS "YUWin32BackupShellRedirKey: Could not read the *special windows folder *", \
                    "YUWin32RestoreShellRedirKey: Could not read the *special windows folder *", \
                    "YUWin32RestoreShellRedirKey: Failed to remove the share paths recorded for special windows folder *"
// A location whose environment references can't be expanded can't be judged.
#define EXPAND_MSGS "*: Could not expand *special windows folder *"
// Two patterns are needed although one name begins with the other: the colon right after
// LogUserOff keeps the first from matching what DisplayMessageAndLogUserOffThread logs.
#define PROMPT_MSGS "DisplayMessageAndLogUserOff: *", "DisplayMessageAndLogUserOffThread: *"
// The brackets and the slash are plain characters to Glob, so the domain and level are matched
// exactly; the star takes the tag and the rest of the line.
#define RPC_MSGS "g_log[yeltUsability/128] Could not redirect windows shell folder for tag *"

// Rows in order; the first that matches classifies the pair. "same" is the unfaulted answer.
const std::vector<Rule>& Rules() {
  using C = StateCheck;
  // Specific rows must stay above the general ones: the "*" row for linking would hide the
  // IPersistFile::Save row if it came first. A number such as #2 picks one occurrence of a call
  // within the operation, so adding, dropping or reordering calls in the tested code shifts the
  // rows that use numbers. The parenthesis in an operation pattern ends the name:
  // "YUPlatformRescueShell(*" does not catch YUPlatformRescueShellToDefault. Where a call has
  // several failures, its row has to fit them all, so the WaitForSingleObject row joins the
  // timeout text and the error 5 text with a bar.
  static const std::vector<Rule> rules = {
      // ----- Start-up -------------------------------------------------------------------------
      {"YUPluginSetUp(*", "CoInitializeEx*", "false regs=0 com=0",
       {"g_log[olsvc/16] COM initialization failed(0x8007000e)\n|g_log[olusr/16] COM initialization failed(0x8007000e)\n",
        "g_log[yeltUsability/16] Cannot initialize COM, YELT remapping won't be available.\n"},
       {"g_log[olsvc/16] COM initialization failed(0x8007000e)\n", "g_log[olusr/16] COM initialization failed(0x8007000e)\n"},
       C::kSame, "null; the empty array freed; the flag stays 0"},
      {"ToolsOnLoad(*", "CoInitializeEx*", "null com=0",
       {"g_log[olusr/16] COM initialization failed(0x8007000e)\n",
        "g_log[yeltUsability/16] Cannot initialize COM, YELT remapping won't be available.\n"},
       {}, C::kSame},
      {"YUPluginIdleInit(*", "Unicode_GetAllocBytes*", "FALSE library=false",
       {"g_log[yeltUsability/16] Failed to initialize YeltUsability library."}, {}, C::kSame,
       "a text that can't be converted leaves the library uninitialised; the idle source ends"},

      // ----- Capabilities and the redirection test ----------------------------------------------
      {"YUPlatformCanRedirectShell(*|YUPluginUserCapabilities(*", "GetProfileType*", "false|13",
       {"YUPlatformCanRedirectShell: Could not get the current profile type.\n"}, {}, C::kSame},
      {"YUPluginUserCapabilities(*", "Hostinfo_GetOSType*", "same", {}, {}, C::kSame,
       "99999 counts as 8 or more"},
      {"YUPlatformCanRedirectShell(*|YUPluginUserCapabilities(*", "*", "true|same|13,8,9,10,11,29,28", {}, {}, C::kSame,
       "the pending-reboot list can't be read: true"},

      // ----- Desktop link ---------------------------------------------------------------------
      {"YUPlatformLinkRootShare(*|YUPluginServiceSetOption(link 1*", "RegCreateKeyExW*|RegSetValueExW*|RegCloseKey*",
       "same", {}, {MRU_MSGS}, C::kPartial, "the remembered root share's answer is not consulted"},
      {"YUPlatformLinkRootShare(*|YUPluginServiceSetOption(link 1*", "PathFileExistsW*", "true", {}, {}, C::kPartial,
       "a link that seems absent: the legacy one is not deleted, ours is made (or counts as there)"},
      {"YUPlatformLinkRootShare(*|YUPluginServiceSetOption(link 1*", "IShellLinkW::SetPath*|IShellLinkW::SetDescription*",
       "true", {}, {}, C::kPartialLinkContent, "their answers are not consulted: the link is saved as the object holds it"},
      {"YUPlatformLinkRootShare(*|YUPluginServiceSetOption(link 1*", "IPersistFile::Save*", "false", {}, {}, C::kPartialLinkGone,
       "the remembered root share is written all the same"},
      {"YUPlatformLinkRootShare(default name, link present)",
       "YeltHlpr_QuerySharesDefaultRootPath*|Unicode_GetAllocBytes#2", "false",
       {"YUPlatformLinkRootShare: Could not get the YELT Default Root Path.\n"}, {ROOT_MSGS}, C::kPartialLinkGone,
       "the default link is the legacy one: deleted first, and not made again"},
      {"YUPlatformLinkRootShare(default name, link present)", "*#2|Str_Aswprintf*|CoCreateInstance*|IShellLinkW::QueryInterface*",
       "false", {}, {}, C::kPartialLinkGone, "the default link is the legacy one: deleted first, and not made again"},
      {"YUPlatformLinkRootShare(*|YUPluginServiceSetOption(link 1*",
       "YeltHlpr_QuerySharesDefaultRootPath*|Unicode_GetAllocBytes#2", "false",
       {"YUPlatformLinkRootShare: Could not get the YELT Default Root Path.\n"}, {ROOT_MSGS}, C::kPartialKeepMru},
      {"YUPlatformLinkRootShare(*|YUPluginServiceSetOption(link 1*", "*", "false", {}, {}, C::kPartialKeepMru,
       "name, legacy link, link file name, desktop folder, path, link object, IPersistFile"},
      {"YUPlatformUnlinkRootShare(*|YUPluginServiceSetOption(link 0*", "PathFileExistsW*", "true", {}, {}, C::kSame,
       "a link that seems absent is not deleted"},
      {"YUPlatformUnlinkRootShare(*|YUPluginServiceSetOption(link 0*", "*", "false", {}, {}, C::kSame},

      // ----- Drive mapping --------------------------------------------------------------------
      {"YUPlatformMapRootShare(*|YUPluginUserSetOption(map 1*", "UtilSafeCalloc0*", "panic", {}, {}, C::kPartial,
       "the remembered root share's buffer: the process ends"},
      {"YUPlatformUnmapRootShare(*|YUPluginUserSetOption(map 0*", "UtilSafeCalloc0*", "panic", {}, {}, C::kSame,
       "the remembered root share's buffer: the process ends"},
      {"YUPlatformMapRootShare(*|YUPluginUserSetOption(map 1*", "YeltHlpr_QuerySharesDefaultRootPath#1|Unicode_GetAllocBytes#1",
       "false", {"YUPlatformMapRootShare: Could not get the YELT Default Root Path.\n"}, {ROOT_MSGS}, C::kSame,
       "nothing unmapped, mapped or written"},
      {"YUPlatformMapRootShare(root changed)", "RegOpenKeyExW*|RegQueryValueExW*|WNetGetConnectionW*|WNetCancelConnection2W*",
       "true", {}, {MRU_MSGS, NET_MSGS}, C::kNetworkAny,
       "the old root's letter can't be told or cancelled: the new root gets a letter of its own and the old drive is "
       "left (its letter no longer recorded)"},
      {"YUPlatformMapRootShare(root changed)", "RegDeleteValueW*", "true",
       {"YUPlatformUnmapRootShare: Could not delete the drive letter key from the registry.\n"}, {}, C::kPartial},
      {"YUPlatformMapRootShare(mapped before)", "WNetOpenEnumW#1|WNetEnumResourceW#1", "true", {}, {NET_MSGS},
       C::kNetworkAny, "a failed walk hides the existing mapping: the root is mapped a second time"},
      {"YUPlatformMapRootShare(*|YUPluginUserSetOption(map 1*", "GetLogicalDrives*|WNetAddConnection2W*", "false", {},
       {NET_MSGS}, C::kPartialConnectionsGone, "the remembered root share is written; an old root stays unmapped"},
      {"YUPlatformMapRootShare(first mapping)|YUPluginUserSetOption(map 1*", "RegCreateKeyExW#1", "true",
       {"YUPlatformMapRootShare: Could not write the drive letter to the registry\n"}, {}, C::kPartialKeepMru,
       "the connection stays; neither the letter nor the remembered root share is written"},
      {"YUPlatformMapRootShare(root changed)", "RegCreateKeyExW#1|RegSetValueExW#1", "true",
       {"YUPlatformMapRootShare: Could not write the drive letter to the registry\n"}, {}, C::kPartialConnectionsGone,
       "the old letter's record is gone with its drive; the new one can't be recorded"},
      {"YUPlatformMapRootShare(first mapping)|YUPluginUserSetOption(map 1*", "RegSetValueExW#1", "true",
       {"YUPlatformMapRootShare: Could not write the drive letter to the registry\n"}, {}, C::kPartial},
      {"YUPlatformMapRootShare(*|YUPluginUserSetOption(map 1*", "*", "true", {}, {MRU_MSGS, NET_MSGS}, C::kPartial,
       "reads of the remembered root share (no unmap), walks (nothing found, or the letters so far), close"},
      {"YUPlatformUnmapRootShare(*|YUPluginUserSetOption(map 0*", "RegDeleteValueW*", "same",
       {"YUPlatformUnmapRootShare: Could not delete the drive letter key from the registry.\n"}, {}, C::kPartial},
      {"YUPlatformUnmapRootShare(*|YUPluginUserSetOption(map 0*",
       "RegOpenKeyExW#1|RegQueryValueExW#1|WNetGetConnectionW*|WNetCancelConnection2W*", "false", {}, {NET_MSGS}, C::kSame,
       "the key, the letter or the connection can't be read, or the cancel fails: the value is kept"},
      {"YUPlatformUnmapRootShare(*|YUPluginUserSetOption(map 0*", "*", "same", {}, {MRU_MSGS, ROOT_MSGS}, C::kBaseline,
       "the remembered root share can't be read (the current root is compared instead), upper-casing, close"},

      // ----- Log-off prompt -------------------------------------------------------------------
      {"YUPlatformPostRedirection(*", "_beginthreadex*", "true",
       {"DisplayMessageAndLogUserOff: Failed to spawn log off thread\n"}, {}, C::kSame, "the counter is back at 0"},
      {"YUPlatformPostRedirection(*", "CloseHandle*", "true", {}, {}, C::kBaseline,
       "the stand-in keeps a handle whose close failed", true},
      {"YUPlatformPostRedirection(*", "MessageBoxW*", "true", {}, {}, C::kSame, "the box can't be shown: nothing happens"},
      {"YUPlatformPostRedirection(*", "ExitWindowsEx*", "true",
       {"DisplayMessageAndLogUserOffThread: Could not log the user off.\n"}, {}, C::kPartial},

      // ----- Shell folders --------------------------------------------------------------------
      {"YUPlatformRedirectShellToYelt(*|YUPlatformRestoreShell(*", "Hostinfo_GetOSType*", "same",
       {"YUWin32CheckOsIsWinXp: Could not get the OS type\n"}, {XP_MSGS}, C::kPartial,
       "the count is neither read nor written; the answer stays"},
      // (The first copy is the expanded location or backup that the decision reads.)
      {"YUPlatformRedirectShellToYelt(*Windows XP)|YUPlatformRestoreShell(*Windows XP)",
       "Unicode_AllocWithLength#2|Unicode_AllocWithLength#3", "same", {}, {XP_MSGS}, C::kPartial,
       "the count's key path can't be made: not written, nothing logged (no spec row)"},
      {"YUPlatformRedirectShellToYelt(documents, local, Windows XP)",
       "RegCreateKeyExW#6|RegSetValueExW#6|WinReg_SetDWORD*",
       "same", {"YUWin32UpdateShellRedirCount: Could not update WinXP key *"}, {XP_MSGS}, C::kPartial},
      {"YUPlatformRedirectShellToYelt(*Windows XP)|YUPlatformRestoreShell(*Windows XP)", "WinReg_GetDWORD*", "same", {},
       {XP_MSGS}, C::kPartial, "a count that can't be read starts over"},
      {"YUPlatformRestoreShell(*Windows XP)", "RegCreateKeyExW*|RegSetValueExW*|WinReg_SetDWORD*", "same",
       {"YUWin32UpdateShellRedirCount: Could not update WinXP key *"}, {XP_MSGS}, C::kPartial},
      // My Music, My Pictures and My Video are pinned in this order, each read and written once.
      {"YUPlatformRedirectShellToYelt(documents, local, Windows XP)", "SHGetFolderPathW#1|Win32U_SHGetFolderPath#1",
       "false changed=false",
       {"YUWin32SetMyMusicKeyIfEnablingDocuments: Couldn't get a value for My Music.\n",
        "YUPlatformRedirectShellToYelt: Couldn't handle special case My Music backup\n"},
       {}, C::kSame, "Documents untouched"},
      {"YUPlatformRedirectShellToYelt(documents, local, Windows XP)",
       "SHGetFolderPathW#2|SHGetFolderPathW#3|Win32U_SHGetFolderPath#2|Win32U_SHGetFolderPath#3", "false changed=false",
       {"YUWin32SetMy*KeyIfEnablingDocuments: Couldn't get a value for My *",
        "YUPlatformRedirectShellToYelt: Couldn't handle special case My * backup\n"},
       {}, C::kPartial, "Documents untouched; the pins made before stay"},
      {"YUPlatformRedirectShellToYelt(documents, local, Windows XP)", "RegCreateKeyExW#1|RegSetValueExW#1|WinReg_SetSZEx#1",
       "false changed=false",
       {"YUWin32SetMyMusicKeyIfEnablingDocuments: Could not set the My Music key to *",
        "YUPlatformRedirectShellToYelt: Couldn't handle special case My Music backup\n"},
       {}, C::kSame, "Documents untouched"},
      {"YUPlatformRedirectShellToYelt(documents, local, Windows XP)",
       "RegCreateKeyExW#2|RegSetValueExW#2|WinReg_SetSZEx#2|RegCreateKeyExW#3|RegSetValueExW#3|WinReg_SetSZEx#3",
       "false changed=false",
       {"YUWin32SetMy*KeyIfEnablingDocuments: Could not set the My * key to *",
        "YUPlatformRedirectShellToYelt: Couldn't handle special case My * backup\n"},
       {}, C::kPartial, "Documents untouched; the pins made before stay"},
      {"YUPlatformRedirectShellToYelt(documents, local, Windows XP)",
       "YeltHlpr_QuerySharesDefaultRootPath#2|YeltHlpr_QuerySharesDefaultRootPath#3|"
       "YeltHlpr_QuerySharesDefaultRootPath#4",
       "false changed=false",
       {"UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n",
        "YUPlatformRedirectShellToYelt: Couldn't handle special case My * backup\n"},
       {}, C::kPartial,
       "a pin that can't check its location writes nothing and fails the group before Documents moves; the pins made "
       "before stay (the first ask decides Documents' own standing: the generic row below)"},
      {"YUPlatformRedirectShellToYelt(desktop, at a recorded path of another server)|"
       "YUPlatformRestoreShell(desktop, at a recorded path of another server)|"
       "YUPlatformRedirectShellToYelt(desktop, on an old root of the server)|"
       "YUPlatformRestoreShell(desktop, on an old root of the server)",
       "YeltHlpr_QuerySharesDefaultRootPath#1", "same", {"UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n"},
       {}, C::kBaseline,
       "the record, or the backup kept on the redirector's server, tells that the plugin put the folder there: the "
       "root isn't needed"},
      // A folder on a share that no root covers: the backup, the record or the record again to
      // add the share path. The decision's reads that fail leave it undecided (nothing written);
      // a record that can't be read to add the share path is written anew with the present
      // location and the new path.
      {"YUPlatformRedirectShellToYelt(desktop, at a recorded path of another server)|"
       "YUPlatformRedirectShellToYelt(desktop, on an old root of the server)",
       "RegOpenKeyExW*|RegQueryValueExW*|WinReg_GetSZEx*|Unicode_GetAllocBytes*|Unicode_AllocWithLength*",
       "same|false changed=false", {},
       {RECORD_MSGS, SHELL_MSGS, EXPAND_MSGS,
        "YUWin32BackupShellRedirKey: Could not read the backup of special windows folder Desktop, err = *"},
       C::kPartial},
      {"YUPlatformRedirectShellToYelt(*", "YeltHlpr_QuerySharesDefaultRootPath*", "false changed=false",
       {"UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n"}, {}, C::kPartial,
       "the backup step can't check the location: it fails and writes nothing"},
      {"YUPlatformRedirectShellToYelt(*", "PathUnExpandEnvStringsW*|Win32U_PathUnExpandEnvStrings*", "same", {},
       {PIN_MSGS}, C::kPartialAnyUnexpanded, "the location is kept as read"},
      {"YUPlatformRedirectShellToYelt(*", "RegCreateKeyExW*|RegSetValueExW*|WinReg_SetSZEx*", "false changed=false", {},
       {"YUWin32SetShellRedir: Could not record the share path of special windows folder *"}, C::kPartial,
       "the backup, or the record that gains the share path before the set, can't be written: the location is not "
       "changed"},
      // Below a root the record isn't read by the decision; one that can't be read to add the
      // share path is written anew with the present location and the new path.
      {"YUPlatformRedirectShellToYelt(desktop, on another share)",
       "RegOpenKeyExW#3|RegQueryValueExW#3|RegQueryValueExW#4|Unicode_GetAllocBytes#1|Unicode_AllocWithLength#1", "same",
       {}, {}, C::kPartial, "the record is written anew"},
      {"YUPlatformRedirectShellToYelt(*", "RegOpenKeyExW*|RegQueryValueExW*|RegCloseKey*|WinReg_GetSZEx*|WinReg_GetSZ*",
       "same", {}, {PIN_MSGS}, C::kPartialAnyUnexpanded,
       "a recorded value that can't be read: the shell's location is taken; the remembered root share: the default root"},
      {"YUPlatformRedirectShellToYelt(*", "YeltHlpr_ReadRegistryDefaultRootPath*|YeltEscape_*|UtilSafeCalloc0*",
       "false changed=false", {"YeltShareToUncPath: *"}, {}, C::kSame,
       "the share's path is made before anything is written"},
      {"YUPlatformRedirectShellToYelt(*", "*", "false changed=false", {}, {SHELL_MSGS, KF_MSGS, RECORD_MSGS, EXPAND_MSGS},
       C::kPartial,
       "the location can't be read or set, the UNC path can't be formatted: a backup written in this request stays"},

      {"YUPlatformRestoreShell(*", "YeltHlpr_QuerySharesDefaultRootPath*", "false changed=false",
       {"UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n"}, {}, C::kSame,
       "a folder below neither the remembered root share nor (with a backup) on the redirector's server can't be "
       "told from one left on a share: the backup stays"},
      {"YUPlatformRestoreShell(*",
       "RegDeleteValueW*|WinReg_DeleteValue*|RegOpenKeyExW*|RegQueryValueExW*|RegCloseKey*|WinReg_Get*|"
       "Unicode_GetAllocBytes*",
       "same|false changed=false",
       {}, {"YUWin32RestoreShellRedirKey: Failed to remove backup key after restoring the shell folder path\n", XP_MSGS,
            SHELL_MSGS, KF_MSGS, RECORD_MSGS, EXPAND_MSGS},
       C::kPartial,
       "a backup or record that can't be read (said), or a backup that can't be converted to be checked: false, nothing "
       "written; a backup or record that can't be deleted: true (a record goes only after its backup)"},
      {"YUPlatformRestoreShell(*", "*", "false changed=false", {}, {SHELL_MSGS, KF_MSGS, EXPAND_MSGS}, C::kSame,
       "the location can't be read or set back: the backup stays for a later restore"},

      // ----- Putting folders back without the host ------------------------------------------------
      {"YUPlatformRescueShell(*dry run)", "*", "same|true action=4 error=yes", {},
       {"YUPlatformRescueShell: *", "UncPathContainsYeltShare: *", KF_MSGS}, C::kSame,
       "a dry run writes nothing; a read that fails answers FAILED with its reason"},
      {"YUPlatformRescueShell(*", "Hostinfo_GetOSType*|WinReg_GetDWORD*", "same", {}, {XP_MSGS}, C::kPartial,
       "the count is neither read nor written, or starts over; the folder is back"},
      {"YUPlatformRescueShell(*Windows XP)", "Unicode_AllocWithLength#2|Unicode_AllocWithLength#3", "same", {},
       {XP_MSGS}, C::kPartial, "the count's key path can't be made: not written"},
      {"YUPlatformRescueShell(*Windows XP)", "RegCreateKeyExW*|RegSetValueExW*|WinReg_SetDWORD*", "same",
       {"YUWin32UpdateShellRedirCount: Could not update WinXP key *"}, {XP_MSGS}, C::kPartial},
      {"YUPlatformRescueShell(*", "*", "same|true action=4 error=yes", {},
       {"YUPlatformRescueShell: *", "UncPathContainsYeltShare: *", KF_MSGS, XP_MSGS}, C::kPartial,
       "a read, the check or the set that fails answers FAILED with its reason and writes nothing; a backup or "
       "record that can't be deleted after the set answers SET_BACK and stays"},

      {"YUPlatformRescueShellToDefault(*", "PathUnExpandEnvStringsW*|Win32U_PathUnExpandEnvStrings*", "same", {}, {},
       C::kPartialAnyUnexpanded, "the default is written as the shell reports it, as the backup step keeps a "
       "location it can't unexpand"},
      {"YUPlatformRescueShellToDefault(*", "*", "same|true action=4 error=yes", {},
       {"YUPlatformRescueShellToDefault: *", KF_MSGS, XP_MSGS}, C::kPartial,
       "a read, the check or the set that fails answers FAILED with its reason and writes nothing; a call that "
       "fails without changing the outcome (a share looked at that doesn't answer anyway) sets the default"},

      // ----- The command ----------------------------------------------------------------------
      {"YUPluginRedirectShellRpc(*", "RpcChannel_SetRetVals*", "0 \"(no reply)\" 0", {}, {}, C::kBaseline},
      {"YUPluginRedirectShellRpc(*", "GetProfileType*", "1 \"\" 1",
       {"YUPlatformCanRedirectShell: Could not get the current profile type.\n",
        "g_log[yeltUsability/128] Not redirecting shell folders because folder redirection is disabled for this user account.\n"},
       {}, C::kSame, "the argument is not read"},
      {"YUPluginRedirectShellRpc(*", "_beginthreadex*", "1 \"\" 1",
       {"DisplayMessageAndLogUserOff: Failed to spawn log off thread\n"}, {}, C::kPartial},
      {"YUPluginRedirectShellRpc(*", "CloseHandle*", "1 \"\" 1", {}, {}, C::kBaseline,
       "the stand-in keeps a handle whose close failed", true},
      {"YUPluginRedirectShellRpc(*", "CreateMutexW*", "1 \"\" 1",
       {"YUPlatformAcquireShellFolderLock: Could not open the shell folder lock Local\\Orlavi Tools Yelt Usability "
        "Shell Folders, error *.\n",
        "YUPlatform*: Without the shell folder lock the folder of tag * is left as it is.\n"},
       {RPC_MSGS}, C::kSame, "without the session's lock no group changes anything; the reply is \"\" true"},
      {"YUPluginRedirectShellRpc(*", "WaitForSingleObject*", "1 \"\" 1",
       {"YUPlatformAcquireShellFolderLock: Another process holds the shell folder lock *; gave up after 5000 ms.\n|"
        "YUPlatformAcquireShellFolderLock: Could not wait for the shell folder lock *, error 5.\n",
        "YUPlatform*: Without the shell folder lock the folder of tag * is left as it is.\n"},
       {RPC_MSGS}, C::kSame, "without the session's lock no group changes anything; the reply is \"\" true"},
      {"YUPluginRedirectShellRpc(*", "ReleaseMutex*", "1 \"\" 1",
       {"YUPlatformReleaseShellFolderLock: Could not release the shell folder lock *, error 288.\n"}, {},
       C::kBaseline, "the groups are done; the handle is closed all the same"},
      {"YUPluginRedirectShellRpc(*", "*", "1 \"\" 1", {},
       {RPC_MSGS, SHELL_MSGS, KF_MSGS, XP_MSGS, PROMPT_MSGS, RECORD_MSGS, EXPAND_MSGS, "UncPathContainsYeltShare: *",
        "YeltShareToUncPath: *",
        "YUWin32RestoreShellRedirKey: Failed to remove backup key*"},
       C::kPartial, "a failed group is logged and the next follows; the reply is \"\" true"},
  };
  // Handed out by reference, so every caller sees the one table; the pointers that Classify
  // returns lead into it and stay valid because the vector is never changed after it is built.
  return rules;
}

// Walks the table from the top and returns the first row whose operation pattern fits the scenario
// and whose call pattern fits the call. For "YUPlatformMapRootShare(first mapping)",
// RegSetValueExW#1 stops at the row about the drive letter that couldn't be written, while
// RegSetValueExW#2 fits none of the special rows and falls through to the "*" row for mapping. The
// failure injected is not a parameter, so two failures of the same call get the same row for the
// same keys.
const Rule* Classify(const std::string& scenarioKey, const std::string& callKey) {
  // Taken by reference on purpose: the address returned below must be that of the row in the
  // table, not of a copy that ends with the loop round.
  for (const Rule& r : Rules()) {
    // Both patterns have to match in the same row. A row that fits the operation but not the call
    // is passed over, and the search goes on to the more general rows below it.
    if (Glob(r.op, scenarioKey) && Glob(r.call, callKey)) return &r;
  }
  // Null means that no row covers the pair, and callers have to check for it. Not every operation
  // has a "*" row to end on: ToolsOnLoad is listed with CoInitializeEx alone, so for any other
  // call in it the answer is null.
  return nullptr;
}

}  // namespace sweep
