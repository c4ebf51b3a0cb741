// Random sequences of host requests on the emulated guest, with fixed seeds, on either profile
// layout: redirects and restores of random folders to random shares (directly and as the
// host's command; some share names too long for a folder location; some redirects whose set
// Windows refuses), changes of the shared-folders root (on the redirector's server, on other
// servers, in other spellings, and of the share helper's registry source alone), its source
// going away and coming back, roots written with environment references or that are no share,
// the user's own moves of a folder (beside the root, onto a drive, or to a text that is no
// location), records that can't be read, maps
// and unmaps, links and unlinks, and the user's answers to the log-off prompt (OK logs the user off and so ends the container's process). After every step the promises hold:
//   - a folder's original location is never lost: it is where the folder is, or its backup;
//   - a restore that reports a change gives the folder back its original location;
//   - a restore of a folder on a drive never fails (no folder is held back);
//   - "mappedDriveLetter" names a remembered connection that the plugin made, or nothing;
//   - after a Cancel no prompt is shown again in that process.
// A sequence that loses a location is shrunk to its shortest form and shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agentRecords.h"
#include "guestTest.h"
#include "knownFolders.h"
#include "logOff.h"
#include "oltools/oltoolsTest.h"
#include "pluginFrame.h"
#include "testkit/kit.h"
#include "win32emu/files.h"
#include "win32emu/guest.h"
#include "win32emu/network.h"
#include "yeltUsability.h"
#include "yuState.h"

namespace {

namespace fs = std::filesystem;

win32emu::Guest& G() { return win32emu::TheGuest(); }

constexpr const char* kTags[] = {"desktop", "pictures", "documents", "music", "downloads", "movies"};
constexpr const char* kValueNames[] = {"Desktop", "My Pictures", "Personal", "My Music",
                                       "{374DE290-123F-4565-9164-39C4925E467B}", "My Video"};
constexpr int kCsidls[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_MYPICTURES, CSIDL_PERSONAL, CSIDL_MYMUSIC, -1, CSIDL_MYVIDEO};

// Share names: plain ones, and below the default root one that makes a path of exactly
// MAX_PATH code units (too long with its NUL) and one of 200 two-byte characters (which fits).
struct Share {
  std::string name;
  std::string label;
};
const std::vector<Share>& Shares() {
  static const std::vector<Share> shares = [] {
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
    return std::vector<Share>{{"public", "public"},
                              {"media", "media"},
                              {"docs", "docs"},
                              {std::string(235, 'x'), "235 x"},
                              {wide, "200 e-acute"}};
  }();
  return shares;
}
// Roots of the redirector's own server (one with its server name in other letter case), of
// other servers between which a root moves, and other spellings of the default root that no
// prefix test of it recognises.
constexpr const char* kRoots[] = {"\\\\yeltsrv\\Shared Folders",
                                  "\\\\yeltsrv\\Other Root",
                                  "\\\\YeltSrv\\Shared Folders",
                                  "\\\\otherhost\\Shared Folders",
                                  "\\\\srv1\\R",
                                  "\\\\srv2\\R",
                                  "//yeltsrv/Shared Folders",
                                  "\\\\?\\UNC\\yeltsrv\\Shared Folders",
                                  "\\\\yeltsrv.localdomain\\Shared Folders",
                                  // Written with environment references, as admins write home shares.
                                  "\\\\otherhost\\%USERNAME%",
                                  "\\\\yeltsrv\\%USERNAME%",
                                  // A share whose name begins with the default root's.
                                  "\\\\yeltsrv\\Shared Folders Old",
                                  // Texts that are no share root.
                                  "\\\\filer",
                                  "\\\\",
                                  "D:\\",
                                  "relative",
                                  "C:relative",
                                  " \\\\yeltsrv\\Shared Folders",
                                  "\\\\.\\pipe\\x"};
constexpr size_t kRootCount = sizeof kRoots / sizeof kRoots[0];
constexpr char16_t kPluginKey[] = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
constexpr char16_t kUsfKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// Where the user (or an admin's script) puts a folder by hand: into a share whose name begins
// with the default root's, beside the root's own text, into a text that is no location, or
// onto another drive.
constexpr const char* kMoves[] = {"\\\\yeltsrv\\Shared Folders Old\\user",
                                  "\\\\yeltsrv\\Shared Folders2\\Mine",
                                  "",
                                  "   ",
                                  "Documents",
                                  "C:Documents",
                                  "D:\\Desk"};
constexpr size_t kMoveCount = sizeof kMoves / sizeof kMoves[0];

// SplitMix64: the same numbers on every platform and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t s_;
};

enum class Kind {
  Redirect, Restore, Command, Map, Unmap, Link, Unlink, AnswerOk, AnswerCancel, RefusedRedirect, UserMove,
  SpoilRecord,
  Root, SourceAway, SourceBack, RegistryRoot,  // drawn only with root changes
};
constexpr size_t kKindsWithoutRoot = 12;
constexpr size_t kKinds = 16;

struct Step {
  Kind kind;
  int tag = 0;
  int share = 0;
  int root = 0;  // the root it becomes; for SourceAway, 0: the query source alone, 1: the redirector;
                 // for UserMove, the text of kMoves
};

std::string Text(const Step& s) {
  switch (s.kind) {
    case Kind::Redirect: return std::string("redirect ") + kTags[s.tag] + " to " + Shares()[s.share].label;
    case Kind::Restore: return std::string("restore ") + kTags[s.tag];
    case Kind::RefusedRedirect:
      return std::string("redirect ") + kTags[s.tag] + " to " + Shares()[s.share].label + ", the set refused";
    case Kind::Command:
      return std::string("command \"") + kTags[s.tag] + " 1 " + std::to_string(Shares()[s.share].name.size()) + " " +
             Shares()[s.share].label + " " + kTags[(s.tag + 1) % 6] + " 0\"";
    case Kind::Root: return std::string("root becomes ") + kRoots[s.root];
    case Kind::RegistryRoot: return std::string("the root's registry source alone becomes ") + kRoots[s.root];
    case Kind::SourceAway: return s.root == 0 ? "the query source of the root goes away" : "the redirector stops";
    case Kind::SourceBack: return "the root's sources come back";
    case Kind::Map: return "mapRootYeltShare 1";
    case Kind::Unmap: return "mapRootYeltShare 0";
    case Kind::Link: return "linkRootYeltShare 1";
    case Kind::Unlink: return "linkRootYeltShare 0";
    case Kind::AnswerOk: return "the user will answer OK";
    case Kind::AnswerCancel: return "the user will answer Cancel";
    case Kind::UserMove: return std::string("the user sets ") + kTags[s.tag] + " to \"" + kMoves[s.root] + "\"";
    case Kind::SpoilRecord:
      return std::string("the record of ") + kTags[s.tag] + " becomes a " + (s.share % 2 == 0 ? "REG_SZ" : "REG_DWORD");
  }
  return "?";
}

std::string Text(const std::vector<Step>& steps) {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + Text(steps[i]) + "\n";
  return out;
}

struct Sequence {
  win32emu::Layout layout = win32emu::Layout::Later;
  std::vector<Step> steps;
};

std::string Text(const Sequence& q) {
  return std::string(q.layout == win32emu::Layout::WinXP ? "  (Windows XP layout)\n" : "") + Text(q.steps);
}

Sequence RandomSequence(Rng& rng, size_t length, bool rootChanges) {
  Sequence q;
  q.layout = rng.Below(2) == 0 ? win32emu::Layout::Later : win32emu::Layout::WinXP;
  while (q.steps.size() < length) {
    Step s{static_cast<Kind>(rng.Below(rootChanges ? kKinds : kKindsWithoutRoot))};
    s.tag = static_cast<int>(rng.Below(6));
    s.share = static_cast<int>(rng.Below(Shares().size()));
    s.root = static_cast<int>(
        rng.Below(s.kind == Kind::SourceAway ? 2 : s.kind == Kind::UserMove ? kMoveCount : kRootCount));
    q.steps.push_back(s);
  }
  return q;
}

// ----- The guest and what a run observes ---------------------------------------------------

std::optional<std::string> Value(const std::u16string& key, const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(G().mu);
  win32emu::RegKey* k = G().userHive.Walk(key);
  win32emu::RegValue* v = k ? k->Value(name) : nullptr;
  if (v == nullptr) return std::nullopt;
  return U8(win32emu::StringFromBytes(v->data));
}

std::string Expanded(const std::string& text) {
  WCHAR buffer[1024] = {};
  DWORD n = ExpandEnvironmentStringsW(U16(text).c_str(), buffer, 1024);
  return n > 0 && n <= 1024 ? U8(buffer) : text;
}

// Where the folder is, as the shell reads it (on Windows XP a folder without a value of its
// own lies inside Documents); "<hr>" when the shell can't read it.
std::string Location(int tag) {
  if (kCsidls[tag] < 0) {
    char* read = nullptr;
    HRESULT hr = yu::YUWin32GetPathForFolderId(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, &read);
    std::string out = SUCCEEDED(hr) && read ? read : "<" + std::to_string(hr) + ">";
    std::free(read);
    return out;
  }
  WCHAR path[MAX_PATH] = {};
  HRESULT hr = SHGetFolderPathW(nullptr, kCsidls[tag] | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? U8(path) : "<" + std::to_string(hr) + ">";
}
std::optional<std::string> Backup(int tag) {
  std::optional<std::string> b = Value(std::u16string(kPluginKey) + u"\\Shell Folder Backup", U16(kValueNames[tag]));
  if (b) b = Expanded(*b);
  return b;
}

class Player {
 public:
  Player(const std::string& fsRoot, win32emu::Layout layout) : fsRoot_(fsRoot) {
    std::error_code ec;
    fs::remove_all(fsRoot_, ec);
    fs::create_directories(fsRoot_, ec);
    kit::ResetAll();
    win32emu::ResetGuest(fsRoot_);
    win32emu::ResetFiles();
    oltools::test::ResetForTest();
    if (layout == win32emu::Layout::WinXP) {
      G().settings.layout = layout;
      G().settings.osType = 6;
      win32emu::SeedDefaultRegistry();
    }
    G().settings.shares = {u"public", u"media", u"docs"};
    StartProcess();
    for (int t = 0; t < 6; ++t) original_[t] = Location(t);
  }
  ~Player() {
    win32emu::WaitForThreads();
    yu::ResetStateForTest();
    yu::ResetLogOffForTest();
  }

  // Plays one step; the first broken promise, or "" (a lost location is reported apart).
  std::string Play(const Step& s) {
    const size_t boxesBefore = G().boxes.size();
    const int logoffsBefore = G().logoffs;
    std::set<std::u16string> connectedBefore = Letters();
    std::string broken;
    bool changed = false;
    switch (s.kind) {
      case Kind::Redirect:
        if (YUPlatformRedirectShellToYelt(kTags[s.tag], Shares()[s.share].name.c_str(), &changed)) {
          YUPlatformPostRedirection(changed, false);
        }
        break;
      case Kind::RefusedRedirect: {
        // Windows refuses the new location (the set may have been made all the same: see
        // below); the restore must still find the folder wherever it ended.
        kit::ScopedFault shell("SHSetFolderPathW", E_ACCESSDENIED);
        kit::ScopedFault known("IKnownFolder::SetPath", E_ACCESSDENIED);
        YUPlatformRedirectShellToYelt(kTags[s.tag], Shares()[s.share].name.c_str(), &changed);
        break;
      }
      case Kind::Restore:
        if (!YUPlatformRestoreShell(kTags[s.tag], &changed)) {
          // A folder on a drive is local whatever else can or can't be read: its restore can't fail.
          const std::string at = Location(s.tag);
          if (at.size() > 2 && at[1] == ':' && at[2] == '\\') {
            broken = "the restore of " + std::string(kTags[s.tag]) + " at \"" + at + "\" failed: the folder is held back";
          }
        } else {
          if (changed && Location(s.tag) != original_[s.tag]) {
            broken = "the restore of " + std::string(kTags[s.tag]) + " reported a change but set \"" + Location(s.tag) +
                     "\", not its original \"" + original_[s.tag] + "\"";
          }
          YUPlatformPostRedirection(false, changed);
        }
        break;
      case Kind::Command: {
        const std::string& share = Shares()[s.share].name;
        std::string args = std::string(kTags[s.tag]) + " 1 " + std::to_string(share.size()) + " " + share + " " +
                           kTags[(s.tag + 1) % 6] + " 0";
        RpcInvocation inv = {};
        inv.name = "yeltusability.redirectshell";
        inv.args = args.c_str();
        inv.argsSize = args.size();
        YUPluginRedirectShellRpc(&inv);
        g_free(inv.result);
        break;
      }
      case Kind::Root:
        G().settings.queryRoot.text = kRoots[s.root];
        G().settings.registryRoot.text = kRoots[s.root];
        break;
      case Kind::RegistryRoot:
        G().settings.registryRoot.text = kRoots[s.root];
        break;
      case Kind::SourceAway:
        if (s.root == 0) {
          G().settings.queryRoot.available = false;
        } else {
          G().settings.redirectorRunning = false;
        }
        break;
      case Kind::SourceBack:
        G().settings.queryRoot.available = true;
        G().settings.redirectorRunning = true;
        break;
      case Kind::Map:
      case Kind::Unmap:
        YUPluginUserSetOption(nullptr, nullptr, "mapRootYeltShare", s.kind == Kind::Map ? "1" : "0", nullptr);
        break;
      case Kind::Link:
      case Kind::Unlink:
        // The service container runs as the system account.
        G().account = win32emu::Account::System;
        YUPluginServiceSetOption(nullptr, nullptr, "linkRootYeltShare", s.kind == Kind::Link ? "1" : "0", nullptr);
        G().account = win32emu::Account::User;
        break;
      case Kind::AnswerOk:
        G().settings.messageBoxAnswer = IDOK;
        break;
      case Kind::AnswerCancel:
        G().settings.messageBoxAnswer = IDCANCEL;
        break;
      case Kind::UserMove:
        MoveByHand(s.tag, kMoves[s.root]);
        break;
      case Kind::SpoilRecord: {
        std::lock_guard<std::recursive_mutex> lock(G().mu);
        std::vector<uint8_t> bytes = {'x', 0, 0, 0};
        G().userHive.Walk(std::u16string(kPluginKey) + u"\\Shell Folder Redirects", true)
            ->SetValue(U16(kValueNames[s.tag]), s.share % 2 == 0 ? REG_SZ : REG_DWORD, std::move(bytes));
        break;
      }
    }
    win32emu::WaitForThreads();
    for (const auto& letter : Letters()) {
      if (!connectedBefore.count(letter) && (s.kind == Kind::Map)) made_.insert(letter);
    }
    if (broken.empty() && canceled_ && G().boxes.size() > boxesBefore) broken = "a prompt was shown after a Cancel";
    for (size_t i = boxesBefore; i < G().boxes.size(); ++i) {
      if (G().boxes[i].answer == IDCANCEL) canceled_ = true;
    }
    if (broken.empty()) broken = CheckMappedLetter();
    std::vector<std::string> leaks = kit::LiveLeaks();
    if (broken.empty() && !leaks.empty()) broken = "still alive: " + testing::PrintToString(leaks);
    if (G().logoffs > logoffsBefore) {
      // The log-off ends the session and the container's process; a new one starts.
      yu::ResetStateForTest();
      yu::ResetLogOffForTest();
      win32emu::LogOnNetwork();
      StartProcess();
    }
    return broken;
  }

  // The user writes the folder's "User Shell Folders" value. A folder at its original location
  // then has the new one as its original (and so has each folder that follows it there): a
  // drive path, or a share path while no folder has a backup; any other folder only gets a text that
  // is no location, which must cost it nothing. (A folder with a backup is judged below a root
  // by the root's text alone, so that no kept backup is overwritten: a move beside the root
  // then counts as one onto it.)
  void MoveByHand(int tag, const std::string& text) {
    const bool share = !text.empty() && text[0] == '\\';
    const bool drive = text.size() > 2 && text[1] == ':' && text[2] == '\\';
    if ((share || drive) && Location(tag) != original_[tag]) return;
    for (int t = 0; t < 6 && share; ++t) {
      if (Backup(t)) return;  // it may be one that follows the folder there
    }
    std::string before[6];
    for (int t = 0; t < 6; ++t) before[t] = Location(t);
    {
      std::lock_guard<std::recursive_mutex> lock(G().mu);
      std::u16string data = U16(text);
      std::vector<uint8_t> bytes;
      for (char16_t c : data) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
      }
      bytes.push_back(0);
      bytes.push_back(0);
      G().userHive.Walk(kUsfKey, true)->SetValue(U16(kValueNames[tag]), REG_EXPAND_SZ, std::move(bytes));
    }
    for (int t = 0; t < 6; ++t) {
      if (before[t] == original_[t] && Location(t) != before[t]) original_[t] = Location(t);
    }
  }

  // Folders whose original location is neither their location nor their backup.
  std::string Lost() const {
    std::string out;
    for (int t = 0; t < 6; ++t) {
      if (Location(t) != original_[t] && Backup(t) != original_[t]) {
        out += std::string(kTags[t]) + ": at \"" + Location(t) + "\", backup \"" + Backup(t).value_or("(none)") +
               "\", original \"" + original_[t] + "\"; ";
      }
    }
    return out;
  }

 private:
  void StartProcess() {
    canceled_ = false;
    YUPlatformSetLogOffTexts("Log off now?", "Shared folders");
    YUPlatformInit();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }

  static std::set<std::u16string> Letters() {
    std::set<std::u16string> out;
    for (char16_t l = u'A'; l <= u'Z'; ++l) {
      if (win32emu::RememberedRemote(l) || win32emu::ConnectedRemote(l)) out.insert(std::u16string(1, l));
    }
    return out;
  }

  std::string CheckMappedLetter() const {
    std::optional<std::string> letter = Value(kPluginKey, u"mappedDriveLetter");
    if (!letter) return "";
    if (letter->size() != 1) return "\"mappedDriveLetter\" holds \"" + *letter + "\"";
    const std::u16string l = U16(*letter);
    if (!made_.count(l)) return "\"mappedDriveLetter\" names " + *letter + ":, which the plugin did not map";
    if (!win32emu::RememberedRemote(l[0])) return "\"mappedDriveLetter\" names " + *letter + ":, which has no connection";
    return "";
  }

  std::string fsRoot_;
  std::string original_[6];
  std::set<std::u16string> made_;
  bool canceled_ = false;
};

struct Outcome {
  std::string broken;  // a broken promise other than a lost location
  std::string lost;    // the first lost location
  size_t at = 0;       // the step after which it happened
};

Outcome PlayAll(const std::string& fsRoot, const Sequence& q) {
  Player p(fsRoot, q.layout);
  Outcome o;
  for (size_t i = 0; i < q.steps.size(); ++i) {
    o.broken = p.Play(q.steps[i]);
    o.lost = p.Lost();
    o.at = i + 1;
    if (!o.broken.empty() || !o.lost.empty()) return o;
  }
  return o;
}

// The shortest sequence (by removing steps one at a time, repeatedly) that still breaks a
// promise.
Sequence Shrink(const std::string& fsRoot, Sequence q) {
  auto fails = [&](const Sequence& x) {
    const Outcome o = PlayAll(fsRoot, x);
    return !o.broken.empty() || !o.lost.empty();
  };
  q.steps.resize(PlayAll(fsRoot, q).at);
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < q.steps.size(); ++i) {
      Sequence shorter = q;
      shorter.steps.erase(shorter.steps.begin() + static_cast<std::ptrdiff_t>(i));
      if (fails(shorter)) {
        q = shorter;
        progress = true;
        break;
      }
    }
  }
  return q;
}

class Sequences : public GuestTest {
 protected:
  // Plays the seeds' sequences; the first that breaks a promise fails the test, shown shrunk.
  void PlaySeeds(int first, int count, bool rootChanges) {
    for (int seed = first; seed < first + count; ++seed) {
      Rng rng(static_cast<uint64_t>(seed));
      const Sequence q = RandomSequence(rng, 16, rootChanges);
      const Outcome o = PlayAll(fsRoot() + "/seq", q);
      if (o.broken.empty() && o.lost.empty()) continue;
      const Sequence small = Shrink(fsRoot() + "/seq", q);
      const Outcome s = PlayAll(fsRoot() + "/seq", small);
      ADD_FAILURE() << "seed " << seed << ", after step " << o.at << ": " << o.broken << o.lost
                    << "\nshortest form: " << s.broken << s.lost << "\n"
                    << Text(small);
      return;
    }
  }
};

// Host requests alone keep every promise.
TEST_F(Sequences, HostRequestsKeepEveryPromise) { PlaySeeds(1, 300, false); }

// So do changes of the shared-folders root, on the redirector's own server and between other
// servers, with its sources going away and coming back and the registry source apart from
// the query source: the record of where the plugin put each folder tells them apart.
TEST_F(Sequences, RootChangesKeepEveryPromise) { PlaySeeds(1001, 300, true); }

// The shortest sequence that lost a location while a root change made a folder on an old
// root count as local.
TEST_F(Sequences, FolderLeftOnAnOldRootKeepsItsBackup) {
  Sequence q;
  q.steps = {
      {Kind::Root, 0, 0, 1},
      {Kind::Redirect, 0, 0, 0},
      {Kind::Root, 0, 0, 0},
      {Kind::Restore, 0, 0, 0},
  };
  const Outcome o = PlayAll(fsRoot() + "/seq", q);
  EXPECT_EQ("", o.broken);
  EXPECT_EQ("", o.lost) << Text(q);
}

// The shortest sequences that lost a location while the share paths were made from another
// root than the one the location tests ask for, or a root moved between servers.
TEST_F(Sequences, FoldersPutOnAnotherRootKeepTheirBackups) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"registry root on another server", {{Kind::RegistryRoot, 0, 0, 3}, {Kind::Redirect, 2, 0, 0},
                                           {Kind::Restore, 2, 0, 0}}},
      {"forward slashes", {{Kind::RegistryRoot, 0, 0, 6}, {Kind::Redirect, 2, 0, 0}, {Kind::Restore, 2, 0, 0}}},
      {"long UNC form", {{Kind::RegistryRoot, 0, 0, 7}, {Kind::Redirect, 2, 0, 0}, {Kind::Restore, 2, 0, 0}}},
      {"qualified server name", {{Kind::RegistryRoot, 0, 0, 8}, {Kind::Redirect, 2, 0, 0}, {Kind::Restore, 2, 0, 0}}},
      {"two redirects", {{Kind::RegistryRoot, 0, 0, 3}, {Kind::Redirect, 2, 0, 0}, {Kind::Redirect, 2, 1, 0},
                         {Kind::Restore, 2, 0, 0}}},
      {"root moves between servers", {{Kind::Root, 0, 0, 4}, {Kind::Redirect, 0, 0, 0}, {Kind::Root, 0, 0, 5},
                                      {Kind::Restore, 0, 0, 0}}},
      {"root moves, mapped each time, redirected again",
       {{Kind::Root, 0, 0, 4}, {Kind::Map, 0, 0, 0}, {Kind::Redirect, 0, 0, 0}, {Kind::Root, 0, 0, 5},
        {Kind::Map, 0, 0, 0}, {Kind::Redirect, 0, 1, 0}, {Kind::Restore, 0, 0, 0}}},
      {"a refused set between two redirects", {{Kind::RegistryRoot, 0, 0, 3}, {Kind::Redirect, 1, 0, 0},
                                              {Kind::RefusedRedirect, 1, 1, 0}, {Kind::Restore, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (win32emu::Layout layout : {win32emu::Layout::Later, win32emu::Layout::WinXP}) {
      Sequence q;
      q.layout = layout;
      q.steps = c.steps;
      const Outcome o = PlayAll(fsRoot() + "/seq", q);
      EXPECT_EQ("", o.broken);
      EXPECT_EQ("", o.lost) << Text(q);
      // Played whole, the restore has brought the folder back.
      EXPECT_EQ(q.steps.size(), o.at);
    }
  }
}

}  // namespace
