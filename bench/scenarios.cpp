#include "scenarios.h"

#include <glib.h>
#include <stdlib.h>

#include <filesystem>

#include "agentRecords.h"
#include "folderTable.h"
#include "logOff.h"
#include "mapDrive.h"
#include "oltools/oltoolsTest.h"
#include "pluginFrame.h"
#include "testkit/kit.h"
#include "testkit/scratchDir.h"
#include "win32emu/guest.h"
#include "win32emu/network.h"
#include "win32emu/windows.h"
#include "yeltUsability.h"

extern "C" __attribute__((noinline)) void yubench_Request(yubench::Scenario* scenario) {
  scenario->Run();
  // Keeps the call a call, so that callgrind sees its entry and exit.
  asm volatile("" ::: "memory");
}

namespace yubench {
namespace {

constexpr char kCommand[] = "yeltusability.redirectshell";
// A tag that names no folder: each group's library call fails at the tag lookup.
constexpr char kNoFolderTag[] = "nofolder";
constexpr size_t kLongShareLength = 200;

// The frame logs a line per failed group; the agent would print DEBUG lines only on request.
// Dropping them keeps the benchmark from measuring a terminal.
void DropLine(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::string& GuestDir() {
  static std::string dir;
  return dir;
}

// A fresh default guest with its own drive folder, faults, trace and captured log lines
// cleared. The prompt is answered 0 (the box can't be shown): the prompt thread ends at once
// without logging the user off, so batches repeat on the same terms.
void FreshGuest() {
  std::string& dir = GuestDir();  // made before the exit handler below, so it outlives it
  static const bool dropAtExit = std::atexit([] { kit::DropScratchDir(GuestDir(), false); }) == 0;
  (void)dropAtExit;
  kit::DropScratchDir(dir, false);
  kit::ResetAll();
  GuestDir() = kit::MakeScratchDir("yubench");
  if (GuestDir().empty()) std::abort();
  win32emu::ResetGuest(GuestDir());
  win32emu::TheGuest().settings.messageBoxAnswer = 0;
  oltools::test::ResetForTest();
  win32emu::SetMainThread();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  yu::ResetLogOffForTest();
}

// Clears what the stand-ins record per call (the trace, captured lines), which would
// otherwise grow from request to request.
void ClearRecords() {
  kit::ClearTrace();
  oltools::test::ResetForTest();
}

// One RPC command as the agent delivers it: the argument text, its length without the NUL.
class RpcScenario : public Scenario {
 public:
  explicit RpcScenario(std::string args) : args_(std::move(args)) {}
  int64_t Items() const override { return 1; }
  void Run() override {
    RpcInvocation inv = {};
    inv.name = kCommand;
    inv.args = args_.c_str();
    inv.argsSize = args_.size();
    YUPluginRedirectShellRpc(&inv);
    // Nothing is copied here: this runs inside the counted request.
    success_ = inv.success;
    emptyReply_ = inv.result != nullptr && inv.result[0] == '\0';
    g_free(inv.result);
  }
  std::string Check() override {
    if (success_ != 1 || !emptyReply_) return "error reply, success " + std::to_string(success_);
    return {};
  }

 protected:
  std::string args_;
  int32_t success_ = 0;
  bool emptyReply_ = false;
};

// N groups of a tag that names no folder: restore groups ("<tag> 0") or redirect groups with
// long share names ("<tag> 1 <count> <share>"). The parser's cost per group is what's left
// once the library answers at once.
class ParseScenario : public RpcScenario {
 public:
  ParseScenario(int64_t groups, bool redirect) : RpcScenario(Build(groups, redirect)), groups_(groups) {}
  int64_t Items() const override { return groups_; }
  void Prepare() override { ClearRecords(); }

 private:
  static std::string Build(int64_t groups, bool redirect) {
    std::string share(kLongShareLength, 's');
    for (size_t i = 0; i < share.size(); i += 16) share[i] = ' ';  // share bytes may hold spaces
    std::string group = redirect ? std::string(kNoFolderTag) + " 1 " + std::to_string(share.size()) + " " + share
                                 : std::string(kNoFolderTag) + " 0";
    std::string args;
    args.reserve(static_cast<size_t>(groups) * (group.size() + 1));
    for (int64_t i = 0; i < groups; ++i) {
      if (i > 0) args += ' ';
      args += group;
    }
    return args;
  }
  int64_t groups_;
};

// One redirect group whose share name is `bytes` long (spaces included): the share copy,
// the tokens around it and the failure line are each made once.
class LongShareScenario : public RpcScenario {
 public:
  explicit LongShareScenario(int64_t bytes) : RpcScenario(Build(bytes)), bytes_(bytes) {}
  int64_t Items() const override { return bytes_; }
  void Prepare() override { ClearRecords(); }

 private:
  static std::string Build(int64_t bytes) {
    std::string share(static_cast<size_t>(bytes), 's');
    for (size_t i = 0; i < share.size(); i += 16) share[i] = ' ';
    return std::string(kNoFolderTag) + " 1 " + std::to_string(share.size()) + " " + share;
  }
  int64_t bytes_;
};

// One group for each folder of the plugin's table.
std::string RedirectAllArgs() {
  std::string args;
  for (const yu::FolderRow& folder : yu::kFolderTable) {
    const std::string tag = folder.tag;
    std::string share = std::string("Host ") + tag;
    if (!args.empty()) args += ' ';
    args += tag + " 1 " + std::to_string(share.size()) + " " + share;
  }
  return args;
}

std::string RestoreAllArgs() {
  std::string args;
  for (const yu::FolderRow& folder : yu::kFolderTable) {
    if (!args.empty()) args += ' ';
    args += std::string(folder.tag) + " 0";
  }
  return args;
}

// Every folder of the table redirected (or restored) by one command on a fresh guest; the
// change starts the log-off prompt thread, which Finish waits for.
class BatchScenario : public RpcScenario {
 public:
  explicit BatchScenario(bool restore) : RpcScenario(restore ? RestoreAllArgs() : RedirectAllArgs()), restore_(restore) {}
  int64_t Items() const override { return yu::kFolderCount; }
  void Prepare() override {
    FreshGuest();
    if (restore_) {
      RpcScenario redirect(RedirectAllArgs());
      redirect.Run();
      win32emu::WaitForThreads();
    }
    win32emu::TheGuest().boxes.clear();
    kit::ClearTrace();
  }
  void Finish() override { win32emu::WaitForThreads(); }
  std::string Check() override {
    std::string reply = RpcScenario::Check();
    if (!reply.empty()) return reply;
    // Every folder changed, so the command asked for a log-off once.
    if (win32emu::TheGuest().boxes.size() != 1) return "no log-off prompt: nothing changed";
    size_t sets = 0;
    for (const kit::TraceEntry& e : kit::TraceSnapshot()) {
      if (e.call == "SHSetFolderPathW" || e.call == "IKnownFolder::SetPath") ++sets;
    }
    if (sets != yu::kFolderCount) {
      return std::to_string(sets) + " folder locations set instead of " + std::to_string(yu::kFolderCount);
    }
    return {};
  }

 private:
  bool restore_;
};

// One capability query of the user container; the array goes back as the agent frees it.
class CapabilitiesScenario : public Scenario {
 public:
  int64_t Items() const override { return 1; }
  void Prepare() override { ClearRecords(); }
  void Run() override {
    GArray* caps = YUPluginUserCapabilities(nullptr, nullptr, FALSE, nullptr);
    length_ = caps->len;
    g_array_free(caps, TRUE);
  }
  std::string Check() override {
    return length_ == 7 ? std::string() : "capability list of " + std::to_string(length_) + " entries";
  }

 private:
  guint length_ = 0;
};

// Every letter A to Z remembered to another share (connected or not), the root not among
// them: MapDrive_MapIfNotMapped walks all 26 remembered entries twice, once for the path and
// once for the taken letters, and finds no free letter.
class MapDriveScenario : public Scenario {
 public:
  MapDriveScenario() {
    FreshGuest();
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
      win32emu::SeedConnection(letter, std::u16string(u"\\\\yeltsrv\\Shared Folders\\share ") + letter,
                               /*remembered=*/true, /*connected=*/letter % 2 == 0);
    }
  }
  int64_t Items() const override { return 26; }
  void Prepare() override { kit::ClearTrace(); }
  void Run() override {
    WCHAR letter = 0;
    bool newMapping = false;
    result_ = MapDrive_MapIfNotMapped(TEXT("\\\\yeltsrv\\Shared Folders"), nullptr, nullptr, &letter, &newMapping);
  }
  std::string Check() override { return result_ ? "mapped although every letter is taken" : std::string(); }

 private:
  bool result_ = true;
};

}  // namespace

void StartProcess() {
  g_log_set_handler(kYUPluginDomain,
                    static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                    DropLine, nullptr);
  FreshGuest();
  YUPlatformSetLogOffTexts("Log off now to apply the new settings?", "Shared folders");
  if (!YUPlatformInit()) std::abort();
}

std::vector<std::string> ScenarioNames() {
  return {"parse_restore", "parse_redirect", "parse_long_share", "siblings_registry", "siblings_import",
          "values_registry", "values_import", "capabilities", "redirect6", "restore6", "mapdrive_all_remembered"};
}

std::unique_ptr<Scenario> MakeScenario(const std::string& name, int64_t groups) {
  if (name == "parse_restore") return std::make_unique<ParseScenario>(groups, false);
  if (name == "parse_redirect") return std::make_unique<ParseScenario>(groups, true);
  if (name == "parse_long_share") return std::make_unique<LongShareScenario>(groups);
  if (name == "capabilities") return std::make_unique<CapabilitiesScenario>();
  if (name == "redirect6") return std::make_unique<BatchScenario>(false);
  if (name == "restore6") return std::make_unique<BatchScenario>(true);
  if (name == "mapdrive_all_remembered") return std::make_unique<MapDriveScenario>();
  return MakeSiblingScenario(name, groups);
}

}  // namespace yubench
