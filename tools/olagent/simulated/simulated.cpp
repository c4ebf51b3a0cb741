// The simulated guest's commands: a container run on the guest of a folder that lasts
// between runs, `show` and `guest show`, and the guest's own subcommands.

#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "output.h"
#include "regfile.h"
#include "regtree.h"
#include "report.h"
#include "requests.h"
#include "rescue.h"
#include "settings.h"
#include "show.h"
#include "simulatedHooks.h"
#include "store.h"
#include "testkit/kit.h"
#include "text.h"
#include "win32emu/guest.h"
#include "win32emu/network.h"

namespace olagent {

namespace {

using nlohmann::ordered_json;

// The per-run options change the guest for this run only: what they replaced is put back
// before the guest is saved.
class RunOverrides {
 public:
  void Apply(const Options& o, win32emu::Guest& g, ToolSettings& tool) {
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    settings_ = g.settings;
    tool_ = tool;
    if (o.osType) g.settings.osType = *o.osType;
    if (o.profileType) g.settings.profileType = *o.profileType;
    if (o.answer) ParseAnswer(*o.answer, &g.settings.messageBoxAnswer, &tool);
    if (o.pendingReboot) {
      const win32emu::RegKey* key = FindPath(g.hklm, kNeedRebootKey);
      keyExisted_ = key != nullptr;
      // The first key of the path that this run will make, to drop it again afterwards.
      std::u16string path = kNeedRebootKey;
      for (size_t end = 0; !keyExisted_ && end != std::u16string::npos;) {
        end = path.find(u'\\', end + 1);
        std::u16string prefix = path.substr(0, end);
        if (!FindPath(g.hklm, prefix)) {
          madeKey_ = prefix;
          break;
        }
      }
      if (const win32emu::RegValue* v = key ? FindValue(*key, kComponentsValue) : nullptr) components_ = *v;
      SetPendingReboot(g, *o.pendingReboot);
      pendingReboot_ = true;
    }
  }

  void Undo(win32emu::Guest& g, ToolSettings& tool) {
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    g.settings.osType = settings_.osType;
    g.settings.profileType = settings_.profileType;
    g.settings.messageBoxAnswer = settings_.messageBoxAnswer;
    tool = tool_;
    if (!pendingReboot_) return;
    if (!keyExisted_) {
      size_t cut = madeKey_.rfind(u'\\');
      std::u16string parent = cut == std::u16string::npos ? u"" : madeKey_.substr(0, cut);
      auto* parentKey = const_cast<win32emu::RegKey*>(FindPath(g.hklm, parent));
      if (parentKey) RemoveChild(*parentKey, madeKey_.substr(cut == std::u16string::npos ? 0 : cut + 1));
      return;
    }
    auto* key = const_cast<win32emu::RegKey*>(FindPath(g.hklm, kNeedRebootKey));
    if (!key) return;
    if (components_) {
      SetValue(*key, kComponentsValue, components_->type, components_->data);
    } else {
      RemoveValue(*key, kComponentsValue);
    }
  }

 private:
  win32emu::Settings settings_;
  ToolSettings tool_;
  bool pendingReboot_ = false;
  bool keyExisted_ = false;
  std::u16string madeKey_;
  std::optional<win32emu::RegValue> components_;
};

bool OpenGuest(GuestStore& store, const Options& o, GuestStore::Access access, std::string* why) {
  bool created = false;
  std::string dir = o.guestDir.empty() ? DefaultGuestDir() : o.guestDir;
  if (!store.Open(dir, access, &created, why)) return false;
  if (created) std::fprintf(stderr, "olagent: made a new default guest in %s\n", store.Dir().c_str());
  return true;
}

int SaveGuest(GuestStore& store) {
  std::string why;
  if (store.Save(&why)) return kExitOk;
  // The drives are written in place, as a disk is: what the run wrote there stays.
  std::fprintf(stderr,
               "olagent: the guest in %s was not saved: %s; its settings, registry and session stay as they were "
               "before this run, but the files this run wrote under %s/drives stay written\n",
               store.Dir().c_str(), why.c_str(), store.Dir().c_str());
  return kExitGuest;
}

int GuestError(const std::string& why) {
  std::fprintf(stderr, "olagent: %s\n", why.c_str());
  return kExitGuest;
}

}  // namespace

namespace {

// One run that changes the guest: the folder opened for writing, the user's next logon after
// a log-off, the per-run options and faults for this run only, `work` (which answers the exit
// status), and the guest saved, whatever became of the output.
int RunOnGuest(const Invocation& inv, const std::function<int(GuestStore&)>& work) {
  GuestStore store;
  std::string why;
  if (!OpenGuest(store, inv.options, GuestStore::Access::Write, &why)) return GuestError(why);
  win32emu::Guest& g = win32emu::TheGuest();

  // A run after a log-off is the user's next logon: remembered connections come back.
  if (!store.loggedOn) {
    win32emu::LogOnNetwork();
    store.loggedOn = true;
  }
  uint64_t logoffsBefore = g.logoffEvents;
  RunOverrides overrides;
  overrides.Apply(inv.options, g, store.tool);
  // Uses are counted from here: the N-th call is the plugin's (or the rescue's) N-th.
  for (const auto& f : inv.options.faults) kit::ArmFault(f);
  int status = kExitFailed;
  // What the plugin changed is the guest's now, even when olagent's own part fails after it.
  try {
    status = work(store);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olagent: the run ended early: %s\n", e.what());
  }
  kit::DisarmAllFaults();
  overrides.Undo(g, store.tool);
  uint64_t logoffsAfter;
  {
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    logoffsAfter = g.logoffEvents;
  }
  // ExitWindowsEx logged the user off: the session's connections that aren't remembered end.
  if (logoffsAfter > logoffsBefore) {
    win32emu::LogOffNetwork();
    store.loggedOn = false;
  }
  // Saved whatever became of the output: the plugin's changes are made and answered already.
  int saved = SaveGuest(store);
  status = FinishRun(status);
  return saved != kExitOk ? saved : status;
}

}  // namespace

int RunContainerCommand(const Invocation& parsed) {
  Invocation inv = parsed;
  if (int status = TakeBatch(&inv); status != kExitOk) return status;
  return RunOnGuest(inv, [&](GuestStore& store) {
    SimulatedHooks hooks(BoxAnswersFor(store.tool, inv));
    return RunContainer(inv, hooks);
  });
}

// The rescue runs as the logged-on user, on the thread that counts as the main one.
int RunRescueCommand(const Invocation& inv) {
  return RunOnGuest(inv, [&](GuestStore&) {
    {
      win32emu::Guest& g = win32emu::TheGuest();
      std::lock_guard<std::recursive_mutex> lock(g.mu);
      g.account = win32emu::Account::User;
    }
    win32emu::SetMainThread();
    return Rescue(inv);
  });
}

namespace {

int GuestShow(const Invocation& inv) {
  GuestStore store;
  std::string why;
  if (!OpenGuest(store, inv.options, GuestStore::Access::Read, &why)) return GuestError(why);
  RunOverrides overrides;
  overrides.Apply(inv.options, win32emu::TheGuest(), store.tool);
  Out(ShowGuest(store));
  return FinishRun(kExitOk);
}

int GuestSet(const Invocation& inv) {
  const auto& a = inv.guestArgs;
  if (a.size() == 2 && (a[1] == "--help" || a[1] == "-h")) {
    Out("olagent guest set NAME VALUE; settings:\n" + SettingsHelp());
    return FinishRun(kExitOk);
  }
  if (a.size() != 3) return Usage("guest set takes NAME and VALUE (guest set --help lists the settings)");
  GuestStore store;
  std::string why;
  if (!OpenGuest(store, inv.options, GuestStore::Access::Write, &why)) return GuestError(why);
  win32emu::Guest& g = win32emu::TheGuest();
  SetResult r;
  {
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    r = SetSetting(g, &store.tool, a[1], a[2], &why);
  }
  if (r != SetResult::Done) return Usage(why);
  // The profile follows the user's name, the computer's name and the layout: a new one is made.
  if (a[1] == "user-name" || a[1] == "layout" || a[1] == "computer-name") {
    win32emu::SeedDefaultRegistry();
    std::fprintf(stderr,
                 "olagent: %s changes the profile: the guest's registry and environment were made afresh "
                 "for it (the drives' files stay)\n",
                 a[1].c_str());
  }
  return SaveGuest(store);
}

int GuestExport(const Invocation& inv) {
  bool utf16 = false;
  std::string outPath, key;
  const auto& a = inv.guestArgs;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--utf16") {
      utf16 = true;
    } else if (a[i] == "-o") {
      if (++i >= a.size()) return Usage("guest export-reg -o needs a file");
      outPath = a[i];
    } else if (!a[i].empty() && a[i][0] == '-') {
      return Usage("unknown option " + a[i] + " of guest export-reg");
    } else if (key.empty()) {
      key = a[i];
    } else {
      return Usage("guest export-reg takes one KEY");
    }
  }
  GuestStore store;
  std::string why;
  if (!OpenGuest(store, inv.options, GuestStore::Access::Read, &why)) return GuestError(why);
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  std::vector<ExportItem> items;
  if (key.empty()) {
    for (Hive h : {Hive::Machine, Hive::User, Hive::System}) items.push_back({KeyRef{h, {}}, &HiveKey(g, h)});
  } else {
    KeyRef ref;
    if (!ParseKeyPath(key, g.settings.userSid, &ref, &why)) return Usage(why);
    const win32emu::RegKey* k = FindKey(HiveKey(g, ref.hive), ref.path);
    if (!k) {
      std::fprintf(stderr, "olagent: the key %s is not in the guest\n", key.c_str());
      return kExitFailed;
    }
    items.push_back({ref, k});
  }
  std::string text = ExportReg(g, items);
  if (utf16) text = ToRegeditEncoding(text);
  if (outPath.empty()) {
    Out(text);
    return FinishRun(kExitOk);
  }
  if (!WriteWholeFile(outPath, text, &why)) {
    std::fprintf(stderr, "olagent: %s\n", why.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int GuestImport(const Invocation& inv) {
  const auto& a = inv.guestArgs;
  if (a.size() != 2) return Usage("guest import-reg takes one FILE (\"-\": standard input)");
  std::string bytes, why;
  if (!ReadAll(a[1], &bytes, &why)) {
    std::fprintf(stderr, "olagent: %s\n", why.c_str());
    return kExitFailed;
  }
  GuestStore store;
  if (!OpenGuest(store, inv.options, GuestStore::Access::Write, &why)) return GuestError(why);
  if (!ImportReg(bytes, win32emu::TheGuest(), &why)) {
    std::fprintf(stderr, "olagent: %s: %s; nothing was imported\n", a[1].c_str(), why.c_str());
    return kExitFailed;
  }
  return SaveGuest(store);
}

int GuestReset(const Invocation& inv) {
  if (inv.guestArgs.size() != 1) return Usage("guest reset takes no arguments");
  GuestStore store;
  std::string why;
  std::string dir = inv.options.guestDir.empty() ? DefaultGuestDir() : inv.options.guestDir;
  std::string kept;
  if (!store.Reset(dir, &why, &kept)) return GuestError(why);
  if (!kept.empty()) std::fprintf(stderr, "olagent: %s\n", kept.c_str());
  std::fprintf(stderr, "olagent: %s holds the default guest again\n", store.Dir().c_str());
  return kExitOk;
}

}  // namespace

int RunShowCommand(const Invocation& inv) { return GuestShow(inv); }

int RunGuestCommand(const Invocation& inv) {
  const std::string& sub = inv.guestArgs[0];
  if (sub == "show") {
    if (inv.guestArgs.size() != 1) return Usage("guest show takes no arguments");
    return GuestShow(inv);
  }
  if (sub == "set") return GuestSet(inv);
  if (sub == "export-reg") return GuestExport(inv);
  if (sub == "import-reg") return GuestImport(inv);
  if (sub == "reset") return GuestReset(inv);
  return Usage("unknown guest subcommand \"" + sub + "\" (expected show, set, export-reg, import-reg or reset)");
}

}  // namespace olagent
