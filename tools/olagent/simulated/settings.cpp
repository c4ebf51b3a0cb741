/*
 * Turns the guest's settings into text and JSON and back, and refuses input that has no valid
 * form. The named settings live in one descriptor table that SetSetting, ListSettings and
 * SettingsHelp walk, so names, allowed values, getters and setters stay together; environment
 * variables are handled beside it as env.NAME. The JSON pair has its own field list, and reading
 * works on copies that replace the caller's objects once the whole document has passed. The
 * pending-reboot text is the exception: it lives in the guest's HKLM registry tree, not in
 * Settings, and is reached under the guest's mutex. Parsers leave their output untouched when they
 * refuse a text.
 */
#include "settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

#include "regtree.h"
#include "text.h"

namespace olagent {

using nlohmann::json;
using win32emu::Guest;
using win32emu::RootSource;
using win32emu::Settings;

// The path is relative to guest.hklm, so it starts below the hive name. A const at namespace scope
// would be private to this source file; the extern declarations in settings.h are what let the
// per-run overrides share both names.
const char16_t kNeedRebootKey[] = u"SOFTWARE\\Orlavi, Inc.\\NeedReboot";
const char16_t kComponentsValue[] = u"Components";

namespace {

// A row ties a name to its code. ParseOsType looks names up here and OsTypeAllowed lists the same
// rows, so a new row is accepted and documented at once.
struct OsName {
  const char* name;
  int32_t code;
};
// Hostinfo_GetOSType's codes, by release.
const OsName kOsNames[] = {{"win2000", 5}, {"winxp", 6},  {"win2003", 7},  {"vista", 8},
                           {"win2008", 9}, {"win7", 10},  {"win8", 11},    {"win81", 12},
                           {"win10", 13},  {"win11", 14}, {"unknown", 99999}};

// A word of the comma-joined profile type and the bit it contributes; ParseProfileType ORs the
// bits together.
struct ProfileFlag {
  const char* name;
  DWORD bit;
};
const ProfileFlag kProfileFlags[] = {{"temporary", PT_TEMPORARY},
                                     {"roaming", PT_ROAMING},
                                     {"mandatory", PT_MANDATORY},
                                     {"roaming-preexisting", PT_ROAMING_PREEXISTING}};

std::string Bool(bool b) { return b ? "true" : "false"; }
// Accepts exactly the two words that Bool writes: "True" or "1" is refused and *out keeps its
// value. The comma expression assigns first and then yields true.
bool ParseBool(const std::string& v, bool* out) {
  if (v == "true") return (*out = true), true;
  if (v == "false") return (*out = false), true;
  return false;
}

// Bit 0 is A and bit 25 is Z, so the letters come out in alphabetical order: mask 0xC (bits 2 and
// 3) reads "CD". Higher bits have no letter and are left out.
std::string DrivesText(DWORD mask) {
  std::string r;
  for (int i = 0; i < 26; ++i) {
    if (mask & (1u << i)) r.push_back(static_cast<char>('A' + i));
  }
  return r;
}
// The reverse of DrivesText, in either case and any order: "dc" gives 8 | 4 = 0xC. An empty text
// is valid and means no drives. The mask is built apart, so a bad letter halfway changes nothing.
bool ParseDrives(const std::string& v, DWORD* out) {
  DWORD mask = 0;
  for (char c : v) {
    // toupper is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast. Such bytes then fail the A to Z test.
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u < 'A' || u > 'Z') return false;
    // A repeated letter sets the same bit again, so duplicates do no harm.
    mask |= 1u << (u - 'A');
  }
  *out = mask;
  return true;
}

// Any layout other than WinXP is written as "later"; a further layout would need its own word here
// and in ParseLayout to survive a save and load.
std::string LayoutName(win32emu::Layout l) { return l == win32emu::Layout::WinXP ? "winxp" : "later"; }
bool ParseLayout(const std::string& v, win32emu::Layout* out) {
  if (v == "winxp") return (*out = win32emu::Layout::WinXP), true;
  if (v == "later") return (*out = win32emu::Layout::Later), true;
  return false;
}

// A name between commas without the blanks (spaces, tabs) typed around the commas.
std::string TrimBlanks(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  // Text made of blanks alone becomes empty, which the shares setter refuses. The early return
  // also keeps npos out of the substr below.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string JoinShares(const std::vector<std::u16string>& shares) {
  std::string r;
  // The separator is left out while the result is still empty, that is, before the first name. No
  // blank follows the comma, and the shares setter splits the text the same way.
  for (const auto& s : shares) r += (r.empty() ? "" : ",") + U8(s);
  return r;
}

std::string Hex(DWORD v) {
  // The longest text is "0x" and eight digits plus the terminator, 11 bytes, so 16 are enough.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}
// Reads decimal, or hex after 0x, as an unsigned 32-bit number: "255" and "0xff" both give 255.
// Signs, blanks and trailing characters are refused.
bool ParseNumber(const std::string& v, DWORD* out) {
  // Ten characters hold the largest value in both forms, "4294967295" and "0xffffffff". The cap
  // also keeps stoull below from overflowing and throwing.
  if (v.empty() || v.size() > 10) return false;
  // At least one digit must follow the prefix: a bare "0x" counts as decimal and then fails on its
  // x.
  bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
  std::string digits = hex ? v.substr(2) : v;
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  // The base is given explicitly, so a leading zero doesn't mean octal: "010" is 10.
  unsigned long long n = std::stoull(digits, nullptr, hex ? 16 : 10);
  // Ten decimal digits can still be too large: "9999999999" passes the length check and is refused
  // here.
  if (n > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(n);
  return true;
}

// What Windows takes as a user account name (it refuses the rest when an account is made).
bool IsUserName(const std::string& v, std::u16string* out) {
  std::u16string name;
  // The limit counts UTF-16 units, so a character outside the basic plane uses two of the 20.
  if (!ToUtf16(v, &name) || name.empty() || name.size() > 20) return false;
  // Refuses names such as "..." or ". ."; a dot or space beside other characters is fine.
  if (name.find_first_not_of(u". ") == std::u16string::npos) return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F || std::u16string_view(u"\"/\\[]:;|=,+*?<>").find(c) != std::u16string_view::npos)
      return false;
  }
  *out = std::move(name);
  return true;
}

// Checks just the start: a drive letter, a colon and a backslash. "C:\" is the shortest path
// accepted; "C:", "C:/x" and a UNC path are refused. The rest of the text isn't looked at.
bool IsWindowsPath(const std::string& v) {
  return v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' && v[2] == '\\';
}

// The three keys must stay the ones ReadRoot knows, because it refuses any other.
nlohmann::ordered_json RootToJson(const RootSource& r) {
  nlohmann::ordered_json j;
  j["available"] = r.available;
  j["text"] = r.text;
  j["handOutOnFalse"] = r.handOutOnFalse;
  return j;
}

// One `guest set` name: what it accepts, how it reads and how it writes.
struct Descriptor {
  std::string name;
  // Shown to the user after "allowed:" in SetSetting's errors and in SettingsHelp, so it has to
  // match what `set` really accepts.
  std::string allowed;
  // Answers the current value as text. ToolSettings is passed too because the message-box answer
  // is kept partly there.
  std::function<std::string(Guest&, const ToolSettings&)> get;
  // Answers false when the text isn't acceptable, having changed nothing; SetSetting then words
  // the error from `allowed`.
  std::function<bool(Guest&, ToolSettings*, const std::string&)> set;
};

// Builds the table anew on each call. The functions in it hold no guest; they get one when called,
// so the table may be dropped right after use.
std::vector<Descriptor> Descriptors() {
  // Makes the three settings of one root: its text, whether it is available, and its
  // hand-out-on-false switch. The pointer to member picks queryRoot or registryRoot. It is
  // captured by value because the functions live on after this helper has returned.
  auto rootDescriptors = [](const std::string& prefix, RootSource Settings::*member) {
    return std::vector<Descriptor>{
        {prefix, "a UNC path such as \\\\yeltsrv\\Shared Folders (any text: it is what the share helper hands out)",
         [=](Guest& g, const ToolSettings&) { return (g.settings.*member).text; },
         [=](Guest& g, ToolSettings*, const std::string& v) { return (g.settings.*member).text = v, true; }},
        {prefix + "-available", "true or false",
         [=](Guest& g, const ToolSettings&) { return Bool((g.settings.*member).available); },
         [=](Guest& g, ToolSettings*, const std::string& v) { return ParseBool(v, &(g.settings.*member).available); }},
        {prefix + "-hand-out-on-false", "true or false",
         [=](Guest& g, const ToolSettings&) { return Bool((g.settings.*member).handOutOnFalse); },
         [=](Guest& g, ToolSettings*, const std::string& v) {
           return ParseBool(v, &(g.settings.*member).handOutOnFalse);
         }},
    };
  };
  // The order here is the order in which ListSettings and SettingsHelp show the names.
  std::vector<Descriptor> d = {
      {"os-type", OsTypeAllowed(), [](Guest& g, const ToolSettings&) { return std::to_string(g.settings.osType); },
       [](Guest& g, ToolSettings*, const std::string& v) { return ParseOsType(v, &g.settings.osType); }},
      {"user-name",
       "a Windows user name: up to 20 characters, none of \" / \\ [ ] : ; | = , + * ? < > or a control "
       "character, and not only dots or spaces",
       [](Guest& g, const ToolSettings&) { return U8(g.settings.userName); },
       [](Guest& g, ToolSettings*, const std::string& v) {
         std::u16string name;
         // IsUserName fills the local first, so the guest's name is replaced only by one that
         // passed.
         if (!IsUserName(v, &name)) return false;
         g.settings.userName = name;
         return true;
       }},
      {"profile-type",
       "0 to 15, or flags joined by commas: temporary (1), roaming (2), mandatory (4), roaming-preexisting (8)",
       [](Guest& g, const ToolSettings&) { return std::to_string(g.settings.profileType); },
       [](Guest& g, ToolSettings*, const std::string& v) { return ParseProfileType(v, &g.settings.profileType); }},
      {"profile-type-fails", "true or false (GetProfileType fails)",
       [](Guest& g, const ToolSettings&) { return Bool(g.settings.profileTypeFails); },
       [](Guest& g, ToolSettings*, const std::string& v) { return ParseBool(v, &g.settings.profileTypeFails); }},
      {"layout", "later or winxp",
       [](Guest& g, const ToolSettings&) { return LayoutName(g.settings.layout); },
       [](Guest& g, ToolSettings*, const std::string& v) { return ParseLayout(v, &g.settings.layout); }},
      {"local-drives", "drive letters A-Z, e.g. C or CD (empty: none)",
       [](Guest& g, const ToolSettings&) { return DrivesText(g.settings.localDrives); },
       [](Guest& g, ToolSettings*, const std::string& v) { return ParseDrives(v, &g.settings.localDrives); }},
      {"redirector-running", "true or false",
       [](Guest& g, const ToolSettings&) { return Bool(g.settings.redirectorRunning); },
       [](Guest& g, ToolSettings*, const std::string& v) { return ParseBool(v, &g.settings.redirectorRunning); }},
      {"shares", "share names joined by commas; blanks around a comma are not part of a name (empty: none)",
       [](Guest& g, const ToolSettings&) { return JoinShares(g.settings.shares); },
       [](Guest& g, ToolSettings*, const std::string& v) {
         std::vector<std::u16string> shares;
         size_t start = 0;
         // Splits at commas. The <= matters: in "a," the second name starts at index 2, the size
         // of the text, and is still looked at, found empty and refused. "a, b" gives "a" and "b".
         // An empty text skips the loop and clears the list.
         while (!v.empty() && start <= v.size()) {
           size_t end = v.find(',', start);
           std::string s = TrimBlanks(v.substr(start, end == std::string::npos ? std::string::npos : end - start));
           // An empty name between commas refuses the whole text, so "a,,b" doesn't quietly become
           // two shares.
           if (s.empty()) return false;
           shares.push_back(U16(s));
           if (end == std::string::npos) break;
           start = end + 1;
         }
         g.settings.shares = std::move(shares);
         return true;
       }},
  };
  for (auto& r : rootDescriptors("query-root", &Settings::queryRoot)) d.push_back(std::move(r));
  for (auto& r : rootDescriptors("registry-root", &Settings::registryRoot)) d.push_back(std::move(r));
  // One word covers both the numeric answer in Settings and the two flags in ToolSettings, so
  // getter and setter take both objects.
  d.push_back({"message-box",
               "ok, cancel, none (the box can't be shown), ask (a person answers at the terminal) or "
               "cancel-at-end (the box stays open until the run's last request has run, then Cancel)",
               [](Guest& g, const ToolSettings& t) { return AnswerName(g.settings.messageBoxAnswer, t); },
               [](Guest& g, ToolSettings* t, const std::string& v) {
                 return ParseAnswer(v, &g.settings.messageBoxAnswer, t);
               }});
  d.push_back({"common-desktop", "a Windows path such as C:\\Users\\Public\\Desktop",
               [](Guest& g, const ToolSettings&) { return U8(g.settings.commonDesktop); },
               [](Guest& g, ToolSettings*, const std::string& v) {
                 if (!IsWindowsPath(v)) return false;
                 g.settings.commonDesktop = U16(v);
                 return true;
               }});
  // The two capability settings differ just in their field, so the descriptor is made without a
  // name and each caller fills it in after pushing it.
  auto caps = [](KF_REDIRECTION_CAPABILITIES Settings::*member) {
    return Descriptor{"", "a number (0x... for hex): KF_REDIRECTION_CAPABILITIES bits, e.g. 0xff (allow all), 0x100 (denied by policy)",
                      [=](Guest& g, const ToolSettings&) { return Hex(g.settings.*member); },
                      [=](Guest& g, ToolSettings*, const std::string& v) { return ParseNumber(v, &(g.settings.*member)); }};
  };
  d.push_back(caps(&Settings::downloadsRedirectionCaps));
  d.back().name = "downloads-redirection-caps";
  d.push_back(caps(&Settings::documentsRedirectionCaps));
  d.back().name = "documents-redirection-caps";
  d.push_back({"user-sid", "the user's SID, S-1-5-21-...",
               [](Guest& g, const ToolSettings&) { return U8(g.settings.userSid); },
               [](Guest& g, ToolSettings*, const std::string& v) {
                 // The prefix is 9 characters long, so the size test asks for at least one more.
                 // The rest is checked for its characters, not for the structure of a SID.
                 if (v.rfind("S-1-5-21-", 0) != 0 || v.size() < 10 ||
                     v.find_first_not_of("S0123456789-") != std::string::npos)
                   return false;
                 g.settings.userSid = U16(v);
                 // The user's hive is named by the SID, so both must change together for the
                 // registry to agree with the setting.
                 g.userHive.name = g.settings.userSid;
                 return true;
               }});
  d.push_back({"computer-name", "a name of letters, digits and -",
               [](Guest& g, const ToolSettings&) { return U8(g.settings.computerName); },
               [](Guest& g, ToolSettings*, const std::string& v) {
                 // 15 characters is the limit of a NetBIOS computer name.
                 if (v.empty() || v.size() > 15 ||
                     v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") !=
                         std::string::npos)
                   return false;
                 g.settings.computerName = U16(v);
                 return true;
               }});
  d.push_back({"net-provider-name", "a text", [](Guest& g, const ToolSettings&) { return U8(g.settings.netProviderName); },
               [](Guest& g, ToolSettings*, const std::string& v) { return g.settings.netProviderName = U16(v), true; }});
  d.push_back({"net-open-files", "drive letters with open files, e.g. Z (empty: none)",
               [](Guest& g, const ToolSettings&) { return U8(g.settings.netOpenFiles); },
               [](Guest& g, ToolSettings*, const std::string& v) {
                 DWORD mask = 0;
                 if (!ParseDrives(v, &mask)) return false;
                 // Going through the mask stores the letters upper-case, sorted and without
                 // duplicates: "zcz" becomes "CZ".
                 g.settings.netOpenFiles = U16(DrivesText(mask));
                 return true;
               }});
  d.push_back({"net-normalize-remote-names", "true or false",
               [](Guest& g, const ToolSettings&) { return Bool(g.settings.netNormalizeRemoteNames); },
               [](Guest& g, ToolSettings*, const std::string& v) { return ParseBool(v, &g.settings.netNormalizeRemoteNames); }});
  d.push_back({"net-extended-code", "a number (WNetGetLastErrorW's code)",
               [](Guest& g, const ToolSettings&) { return std::to_string(g.settings.netExtendedCode); },
               [](Guest& g, ToolSettings*, const std::string& v) { return ParseNumber(v, &g.settings.netExtendedCode); }});
  d.push_back({"net-extended-text", "a text (WNetGetLastErrorW's text)",
               [](Guest& g, const ToolSettings&) { return U8(g.settings.netExtendedText); },
               [](Guest& g, ToolSettings*, const std::string& v) { return g.settings.netExtendedText = U16(v), true; }});
  d.push_back({"net-zero-count-read", "0 (never) or n: the n-th read of an enumeration answers a count of 0",
               [](Guest& g, const ToolSettings&) { return std::to_string(g.settings.netZeroCountRead); },
               [](Guest& g, ToolSettings*, const std::string& v) {
                 DWORD n = 0;
                 // The cap also makes the cast to int below lossless.
                 if (!ParseNumber(v, &n) || n > 1000000) return false;
                 g.settings.netZeroCountRead = static_cast<int>(n);
                 return true;
               }});
  // This one is read from and written to the registry rather than Settings, which is why
  // SettingsToJson has no field for it. Its setter refuses nothing.
  d.push_back({"pending-reboot", "the NeedReboot \"Components\" text (empty: the value is removed)",
               [](Guest& g, const ToolSettings&) { return PendingRebootText(g); },
               [](Guest& g, ToolSettings*, const std::string& v) { return SetPendingReboot(g, v), true; }});
  return d;
}

// Fields that are missing keep what *r holds. Earlier fields may already be written when a later
// one fails; SettingsFromJson passes in its working copy, so that never reaches the caller.
bool ReadRoot(const json& j, const char* name, RootSource* r, std::string* why) {
  if (!j.is_object()) {
    *why = std::string("\"") + name + "\" must be an object {available, text, handOutOnFalse}";
    return false;
  }
  // A known key with a wrong type matches no branch and ends in the same refusal as an unknown
  // key.
  for (const auto& [k, v] : j.items()) {
    if (k == "available" && v.is_boolean()) r->available = v.get<bool>();
    else if (k == "text" && v.is_string()) r->text = v.get<std::string>();
    else if (k == "handOutOnFalse" && v.is_boolean()) r->handOutOnFalse = v.get<bool>();
    else {
      *why = std::string("\"") + name + "." + k + "\" is unknown or has the wrong type";
      return false;
    }
  }
  return true;
}

}  // namespace

// Tries the names first, then a signed decimal number: "win7" and "10" both give 10. On refusal
// *out is untouched.
bool ParseOsType(const std::string& text, int32_t* out) {
  for (const auto& o : kOsNames) {
    if (text == o.name) return (*out = o.code), true;
  }
  // The minus sign is set aside just for the digit check; stoll reads the full text. A lone "-"
  // leaves no digits and is refused, as is a leading "+".
  std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  // At most ten digits fit easily in a long long, so stoll can't throw; the 32-bit range is
  // checked afterwards.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  long long n = std::stoll(text);
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

// Built from the name table, so help and errors can't drift from what ParseOsType accepts.
std::string OsTypeAllowed() {
  std::string r = "any integer, or a name:";
  for (const auto& o : kOsNames) r += " " + std::to_string(o.code) + "=" + o.name;
  return r;
}

// Takes a number from 0 to 15 or flag names: "6" and "roaming,mandatory" (2 | 4) give the same
// value. Blanks around a comma aren't trimmed here, unlike in share names.
bool ParseProfileType(const std::string& text, DWORD* out) {
  // Two digits are enough for 15. A longer number such as "007" drops to the flag words below,
  // matches none and is refused.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 2) {
    unsigned long n = std::stoul(text);
    if (n > 15) return false;
    *out = static_cast<DWORD>(n);
    return true;
  }
  DWORD flags = 0;
  size_t start = 0;
  // With <=, the empty word after a trailing comma is still examined and refused, and so is an
  // empty text. Without it "roaming," would pass.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto it = std::find_if(std::begin(kProfileFlags), std::end(kProfileFlags),
                           [&](const ProfileFlag& f) { return word == f.name; });
    if (it == std::end(kProfileFlags)) return false;
    // Naming a flag twice has no further effect.
    flags |= it->bit;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  *out = flags;
  return true;
}

// Spreads one word over three places: the answer code and two flags. An accepted word writes all
// three, so "ok" after "ask" also clears the ask flag. A refused word writes none.
bool ParseAnswer(const std::string& text, int* answer, ToolSettings* tool) {
  // 0 is the code for a box that can't be shown; "none" keeps it.
  int a = 0;
  bool ask = false, atEnd = false;
  if (text == "ok") {
    a = IDOK;
  } else if (text == "cancel") {
    a = IDCANCEL;
  } else if (text == "cancel-at-end") {
    a = IDCANCEL;
    atEnd = true;
  } else if (text == "ask") {
    ask = true;  // without a terminal nobody can see the box: it can't be shown (0)
  } else if (text != "none") {
    return false;
  }
  *answer = a;
  tool->askAtTerminal = ask;
  tool->cancelAtEnd = atEnd;
  return true;
}

// The flags are tested before the code because they share codes with other words: "cancel-at-end"
// stores IDCANCEL and "ask" stores 0. Tested the other way round, they would read back as "cancel"
// and "none".
std::string AnswerName(int answer, const ToolSettings& tool) {
  if (tool.askAtTerminal) return "ask";
  if (tool.cancelAtEnd) return "cancel-at-end";
  return answer == IDOK ? "ok" : answer == IDCANCEL ? "cancel" : "none";
}

void SetPendingReboot(Guest& guest, const std::string& text) {
  // The mutex is recursive, so callers that already hold it, such as the `guest set` command and
  // the per-run overrides, can call this without deadlock.
  std::lock_guard<std::recursive_mutex> lock(guest.mu);
  if (text.empty()) {
    // FindPath hands out a pointer to const, but the guest itself is passed as mutable, so the
    // cast may be written through. A missing key means there is nothing to remove; an existing key
    // stays and loses just the value.
    if (auto* k = const_cast<win32emu::RegKey*>(FindPath(guest.hklm, kNeedRebootKey))) RemoveValue(*k, kComponentsValue);
    return;
  }
  win32emu::RegKey* k = &guest.hklm;
  std::u16string_view path = kNeedRebootKey;
  // Walks the path one key at a time and makes those that are missing. For the last part no
  // backslash is found: substr takes the rest, and the empty path ends the loop.
  while (!path.empty()) {
    size_t end = path.find(u'\\');
    k = &ChildOrAdd(*k, path.substr(0, end));
    path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
  }
  std::vector<uint8_t> data;
  // The registry holds strings as UTF-16 with the low byte first, whatever the host's own order:
  // "A" (0x0041) becomes the bytes 41 00.
  for (char16_t c : U16(text)) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The terminating NUL, one UTF-16 unit, is part of REG_SZ data: "AB" takes 6 bytes.
  data.insert(data.end(), {0, 0});
  SetValue(*k, kComponentsValue, REG_SZ, std::move(data));
}

// Reads the value back for display, also when something other than SetPendingReboot wrote it. A
// missing key and a missing value both give "".
std::string PendingRebootText(Guest& guest) {
  std::lock_guard<std::recursive_mutex> lock(guest.mu);
  const win32emu::RegKey* k = FindPath(guest.hklm, kNeedRebootKey);
  const win32emu::RegValue* v = k ? FindValue(*k, kComponentsValue) : nullptr;
  if (!v) return "";
  // Used as it is for types other than the two string types, so a value of an unexpected type is
  // still shown.
  std::string d = DescribeValue(*v);
  // Plain strings are shown without their quotes.
  if ((v->type == REG_SZ || v->type == REG_EXPAND_SZ) && d.size() >= 2) {
    // Halving rounds down, so an odd last byte is ignored and the loop never reads past the data.
    std::u16string s(v->data.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(v->data[2 * i] | (v->data[2 * i + 1] << 8));
    // Cuts at the first NUL, which drops the terminator. Data without one is kept whole, since
    // find then answers npos.
    return U8(s.substr(0, s.find(u'\0')));
  }
  return d;
}

// Each key written here must be known to SettingsFromJson, which refuses unknown ones; add a field
// to both. ordered_json keeps the order of insertion, so the saved fields don't get sorted by
// name.
nlohmann::ordered_json SettingsToJson(const Settings& s, const ToolSettings& tool) {
  nlohmann::ordered_json env = nlohmann::ordered_json::array();
  for (const auto& [k, v] : s.environment) env.push_back({{"name", U8(k)}, {"value", U8(v)}});
  nlohmann::ordered_json shares = nlohmann::ordered_json::array();
  for (const auto& sh : s.shares) shares.push_back(U8(sh));
  nlohmann::ordered_json j;
  j["osType"] = s.osType;
  j["userName"] = U8(s.userName);
  j["userSid"] = U8(s.userSid);
  j["computerName"] = U8(s.computerName);
  j["profileType"] = s.profileType;
  j["profileTypeFails"] = s.profileTypeFails;
  j["layout"] = LayoutName(s.layout);
  j["environment"] = env;
  j["downloadsRedirectionCaps"] = s.downloadsRedirectionCaps;
  j["documentsRedirectionCaps"] = s.documentsRedirectionCaps;
  j["localDrives"] = DrivesText(s.localDrives);
  j["redirectorRunning"] = s.redirectorRunning;
  j["shares"] = shares;
  j["queryRoot"] = RootToJson(s.queryRoot);
  j["registryRoot"] = RootToJson(s.registryRoot);
  // The flags in ToolSettings are folded into this word, and ParseAnswer unpacks them again on
  // loading.
  j["messageBoxAnswer"] = AnswerName(s.messageBoxAnswer, tool);
  j["commonDesktop"] = U8(s.commonDesktop);
  nlohmann::ordered_json extras = nlohmann::ordered_json::array();
  for (const auto& e : s.netEnumExtras) {
    nlohmann::ordered_json x;
    x["hasLocal"] = e.hasLocal;
    x["local"] = U8(e.local);
    x["hasRemote"] = e.hasRemote;
    x["remote"] = U8(e.remote);
    // SIZE_MAX is written as null instead of a huge number that depends on the host's word size;
    // the reader maps null back to it.
    x["position"] = e.position == SIZE_MAX ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.position);
    extras.push_back(std::move(x));
  }
  j["netEnumExtras"] = extras;
  j["netZeroCountRead"] = s.netZeroCountRead;
  j["netOpenFiles"] = U8(s.netOpenFiles);
  j["netExtendedCode"] = s.netExtendedCode;
  j["netExtendedText"] = U8(s.netExtendedText);
  j["netProviderName"] = U8(s.netProviderName);
  j["netNormalizeRemoteNames"] = s.netNormalizeRemoteNames;
  return j;
}

bool SettingsFromJson(const json& j, Settings* out, ToolSettings* toolOut, std::string* why) {
  if (!j.is_object()) {
    *why = "expected a JSON object";
    return false;
  }
  // Work goes on in copies of what the caller passed. They supply the values of missing fields,
  // and an error anywhere returns before the caller's objects are touched.
  Settings s = *out;
  ToolSettings tool = *toolOut;
  // Answers false itself, so a failed check can word its error and leave in one return statement.
  auto wrong = [&](const std::string& key, const char* expected) {
    *why = "\"" + key + "\" must be " + expected;
    return false;
  };
  for (const auto& [k, v] : j.items()) {
    std::u16string u;
    if (k == "osType") {
      if (!v.is_number_integer()) return wrong(k, "an integer");
      s.osType = v.get<int32_t>();
    } else if (k == "userName") {
      if (!v.is_string() || !ToUtf16(v.get<std::string>(), &u)) return wrong(k, "a text");
      s.userName = u;
    } else if (k == "userSid" || k == "computerName" || k == "netOpenFiles" || k == "netExtendedText" ||
               k == "netProviderName") {
      if (!v.is_string() || !ToUtf16(v.get<std::string>(), &u)) return wrong(k, "a text");
      (k == "userSid"        ? s.userSid
       : k == "computerName" ? s.computerName
       : k == "netOpenFiles" ? s.netOpenFiles
       : k == "netExtendedText" ? s.netExtendedText
                                : s.netProviderName) = u;
    } else if (k == "downloadsRedirectionCaps" || k == "documentsRedirectionCaps" || k == "netExtendedCode") {
      // The range is checked on the 64-bit value before the narrowing get, which would otherwise
      // cut off high bits: 4294967296 would become 0. Negative numbers fail the unsigned test.
      if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFull) return wrong(k, "an unsigned 32-bit number");
      (k == "downloadsRedirectionCaps"   ? s.downloadsRedirectionCaps
       : k == "documentsRedirectionCaps" ? s.documentsRedirectionCaps
                                         : s.netExtendedCode) = v.get<DWORD>();
    } else if (k == "netZeroCountRead") {
      if (!v.is_number_integer()) return wrong(k, "an integer");
      s.netZeroCountRead = v.get<int>();
    } else if (k == "netNormalizeRemoteNames") {
      if (!v.is_boolean()) return wrong(k, "true or false");
      s.netNormalizeRemoteNames = v.get<bool>();
    } else if (k == "netEnumExtras") {
      if (!v.is_array()) return wrong(k, "an array");
      // A list in the document replaces the default one instead of adding to it; an empty array
      // therefore means no entries.
      s.netEnumExtras.clear();
      for (const auto& e : v) {
        // Starts from the entry type's own defaults, which stay for keys the object leaves out.
        Settings::NetEnumEntry x;
        if (!e.is_object()) return wrong(k, "an array of objects");
        for (const auto& [ek, ev] : e.items()) {
          if (ek == "hasLocal" && ev.is_boolean()) x.hasLocal = ev.get<bool>();
          else if (ek == "local" && ev.is_string()) x.local = U16(ev.get<std::string>());
          else if (ek == "hasRemote" && ev.is_boolean()) x.hasRemote = ev.get<bool>();
          else if (ek == "remote" && ev.is_string()) x.remote = U16(ev.get<std::string>());
          else if (ek == "position" && ev.is_null()) x.position = SIZE_MAX;
          else if (ek == "position" && ev.is_number_unsigned()) x.position = ev.get<size_t>();
          else return wrong(k + "." + ek, "known, with the right type");
        }
        s.netEnumExtras.push_back(std::move(x));
      }
    } else if (k == "profileType") {
      if (!v.is_number_unsigned()) return wrong(k, "an unsigned integer");
      s.profileType = v.get<DWORD>();
    } else if (k == "profileTypeFails" || k == "redirectorRunning") {
      if (!v.is_boolean()) return wrong(k, "true or false");
      (k == "profileTypeFails" ? s.profileTypeFails : s.redirectorRunning) = v.get<bool>();
    } else if (k == "layout") {
      if (!v.is_string() || !ParseLayout(v.get<std::string>(), &s.layout)) return wrong(k, "\"later\" or \"winxp\"");
    } else if (k == "environment") {
      if (!v.is_array()) return wrong(k, "an array of {\"name\", \"value\"}");
      s.environment.clear();
      for (const auto& e : v) {
        // A size of 2 together with both names rules out extra keys, so a misspelt or surplus one
        // isn't silently lost.
        if (!e.is_object() || e.size() != 2 || !e.contains("name") || !e.contains("value") ||
            !e["name"].is_string() || !e["value"].is_string())
          return wrong(k, "an array of {\"name\", \"value\"}");
        const std::string name = e["name"].get<std::string>();
        if (name.empty() || name.find('=') != std::string::npos) return wrong(k + ".name", "a name without =");
        s.environment.emplace_back(U16(e["name"].get<std::string>()), U16(e["value"].get<std::string>()));
      }
    } else if (k == "localDrives") {
      if (!v.is_string() || !ParseDrives(v.get<std::string>(), &s.localDrives)) return wrong(k, "drive letters such as \"C\"");
    } else if (k == "shares") {
      if (!v.is_array()) return wrong(k, "an array of texts");
      // As with the other lists, the saved shares replace the defaults.
      s.shares.clear();
      for (const auto& e : v) {
        if (!e.is_string()) return wrong(k, "an array of texts");
        s.shares.push_back(U16(e.get<std::string>()));
      }
    } else if (k == "queryRoot") {
      // ReadRoot has already worded the error in *why, so this returns directly instead of going
      // through `wrong`.
      if (!ReadRoot(v, "queryRoot", &s.queryRoot, why)) return false;
    } else if (k == "registryRoot") {
      if (!ReadRoot(v, "registryRoot", &s.registryRoot, why)) return false;
    } else if (k == "messageBoxAnswer") {
      // The flags go into the working copy of ToolSettings and are committed together with the
      // answer.
      if (!v.is_string() || !ParseAnswer(v.get<std::string>(), &s.messageBoxAnswer, &tool))
        return wrong(k, "\"ok\", \"cancel\", \"none\", \"ask\" or \"cancel-at-end\"");
    } else if (k == "commonDesktop") {
      if (!v.is_string() || !IsWindowsPath(v.get<std::string>())) return wrong(k, "a Windows path");
      s.commonDesktop = U16(v.get<std::string>());
    } else {
      *why = "unknown setting \"" + k + "\"";
      return false;
    }
  }
  *out = std::move(s);
  *toolOut = tool;
  return true;
}

// Apart from the pending-reboot value, nothing here takes the guest's mutex; `guest set` holds it
// around the call. Changing user-name, computer-name or layout just stores the text: making the
// profile's registry afresh is left to that command.
SetResult SetSetting(Guest& guest, ToolSettings* tool, const std::string& name, const std::string& value,
                     std::string* why) {
  // A setting is text of the guest's (UTF-16 there, UTF-8 in the guest folder): bytes that
  // aren't UTF-8 have no such form.
  if (!IsUtf8(value) || !IsUtf8(name)) {
    *why = "the setting " + EscapedBytes(name) + " can't be \"" + EscapedBytes(value) +
           "\": it is not UTF-8 (bytes shown as \\xHH); allowed: UTF-8 text";
    for (auto& d : Descriptors()) {
      // The name may be the broken part; then no descriptor matches and the message ends after
      // "UTF-8 text".
      if (d.name == name) *why += ", " + d.allowed;
    }
    return SetResult::BadValue;
  }
  // Environment variables are settings of their own: env.NAME.
  if (name.rfind("env.", 0) == 0 && name.size() > 4) {
    std::u16string var = U16(name.substr(4));
    // Windows keeps "NAME=VALUE" blocks: a name can't hold '=' (nor NUL, which argv can't).
    if (var.find(u'=') != std::u16string::npos) {
      *why = "the environment variable name \"" + name.substr(4) +
             "\" can't hold '='; allowed: env.NAME, NAME without = (the value may hold it)";
      return SetResult::BadValue;
    }
    auto& env = guest.settings.environment;
    // Windows compares variable names without regard to case, so env.path finds an existing
    // "Path". The entry then keeps its old spelling and gets the new value.
    auto it = std::find_if(env.begin(), env.end(), [&](const auto& e) { return EqualsNoCase(e.first, var); });
    if (value.empty()) {
      // Removing a variable that isn't there also counts as Done.
      if (it != env.end()) env.erase(it);
    } else if (it != env.end()) {
      it->second = U16(value);
    } else {
      env.emplace_back(var, U16(value));
    }
    return SetResult::Done;
  }
  for (auto& d : Descriptors()) {
    if (d.name != name) continue;
    if (d.set(guest, tool, value)) return SetResult::Done;
    *why = "the setting " + name + " can't be \"" + value + "\"; allowed: " + d.allowed;
    return SetResult::BadValue;
  }
  *why = "unknown setting \"" + name + "\"; settings:\n" + SettingsHelp();
  return SetResult::UnknownName;
}

// The environment follows the table, under the env.NAME form that SetSetting takes, so a listed
// name can be used to set it.
std::vector<std::pair<std::string, std::string>> ListSettings(Guest& guest, const ToolSettings& tool) {
  std::vector<std::pair<std::string, std::string>> r;
  for (auto& d : Descriptors()) r.emplace_back(d.name, d.get(guest, tool));
  for (const auto& [k, v] : guest.settings.environment) r.emplace_back("env." + U8(k), U8(v));
  return r;
}

std::string SettingsHelp() {
  std::string r;
  for (auto& d : Descriptors()) r += "  " + d.name + ": " + d.allowed + "\n";
  r += "  env.NAME: the value of the user's environment variable NAME (empty: removed)\n";
  return r;
}

}  // namespace olagent
