// The failure sweep's driver. For each scenario: one run as it is records the calls the
// operation makes and what it answers, logs and leaves; then one run per (call, occurrence,
// failure) from a fresh guest, with that call failing, is judged against the table of
// allowed outcomes. Every run must also end without a leak (the stand-ins' live counts, and
// LeakSanitizer in the sanitized build) and without losing a folder's original location.
//
// YU_SWEEP_LIST=1 prints every faulted run's outcome, for writing the table.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "guestTest.h"
#include "logOff.h"
#include "oltools/oltoolsTest.h"
#include "sweep.h"
#include "testkit/kit.h"
#include "testkit/scratchDir.h"
#include "win32emu/files.h"
#include "win32emu/guest.h"
#include "yeltUsability.h"
#include "yuState.h"

#if defined(__SANITIZE_ADDRESS__)
// Runs the scenarios against the emulated guest and judges what each leaves behind. Fresh rebuilds
// the guest, RunHere runs the operation with at most one fault armed and gathers a RunResult, and
// RunInChild does the same behind fork and sends the result back through a pipe. The parameterised
// test takes a baseline and a before-snapshot first, because the calls to fail and the verdicts of
// Judge and CheckState both derive from them. Guest, trace, fault and log state are global to the
// process, so runs follow one another and wait for emulated threads before reading or resetting
// anything.
#define YU_SWEEP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Compilers that announce the sanitizer through __has_feature instead of a predefined macro end up
// with the same switch.
#define YU_SWEEP_LSAN 1
#endif
#endif
#ifdef YU_SWEEP_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace sweep {
namespace {

namespace fs = std::filesystem;

win32emu::Guest& G() { return win32emu::TheGuest(); }

// ----- What a run leaves ---------------------------------------------------------------

struct RunResult {
  // The scenario's own text, or "panic", or a note in parentheses from the driver when the run
  // couldn't be prepared or its child went wrong.
  std::string result;
  std::vector<std::string> lines;      // Debug/Log lines, then g_log lines
  Snapshot state;
  std::vector<std::string> leaks;      // live counts left non-zero
  std::vector<std::string> calls;      // calls traced, first use order
  std::map<std::string, int> uses;     // fault queries per call
  // Stays false in a run without a fault.
  bool faultHit = false;
};

std::string Utf16Text(const std::vector<uint8_t>& data) { return U8(win32emu::StringFromBytes(data)); }

// Walks a key depth first and writes one item per key and one per value, such as
// reg:USER\Network\[name]. Keys get items of their own, so creating or removing an empty key shows
// as a change too.
void SnapKey(const std::string& path, const win32emu::RegKey& key, Snapshot* out) {
  (*out)["reg:" + path] = "key";
  for (const auto& v : key.values) {
    std::string text = "type=" + std::to_string(v.type) + " ";
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
      // The byte count makes two values differ when their text looks the same but the stored
      // length does not.
      text += "\"" + Utf16Text(v.data) + "\" bytes=" + std::to_string(v.data.size());
    } else {
      for (uint8_t b : v.data) text += kit::Hex(b) + " ";
    }
    (*out)["reg:" + path + "\\[" + U8(v.name) + "]"] = text;
  }
  for (const auto& sub : key.subkeys) SnapKey(path + "\\" + U8(sub->name), *sub, out);
}

Snapshot TakeSnapshot() {
  Snapshot s;
  // Held for the whole function, so hives, connections and counters belong to one moment.
  std::lock_guard<std::recursive_mutex> lock(G().mu);
  SnapKey("HKLM", G().hklm, &s);
  SnapKey("USER", G().userHive, &s);
  SnapKey("SYSTEM", G().systemHive, &s);
  for (const auto& c : G().connections) {
    s["conn:" + U8(c.local)] = U8(c.remote) + (c.connected ? " connected" : " disconnected");
  }
  std::error_code ec;
  // With an error code the walk ends at a failure instead of throwing.
  for (auto it = fs::recursive_directory_iterator(G().fsRoot, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Paths are relative to the guest's folder, so items are named alike wherever the scratch
    // folder lies.
    std::string rel = fs::relative(it->path(), G().fsRoot).string();
    if (it->is_directory()) {
      s["dir:" + rel] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // std::hash has to repeat only within one execution of a program. That is enough here, as
      // snapshots are compared within this process and its forked children and are not stored.
      s["file:" + rel] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  // This item and "boxes" are present even when nothing happened, so an added log-off or prompt
  // shows as a changed value.
  s["logoffs"] = std::to_string(G().logoffs);
  std::string boxes;
  for (const auto& b : G().boxes) boxes += std::to_string(b.answer) + " ";
  s["boxes"] = boxes;
  return s;
}

// The folders whose original location a backup keeps, by their "User Shell Folders" value.
constexpr const char* kFolderValues[] = {"Desktop", "My Pictures", "Personal", "My Music",
                                         "{374DE290-123F-4565-9164-39C4925E467B}", "My Video"};
// Both paths must be spelt as SnapKey writes them, with the USER prefix and the same letter case,
// since items are looked up by exact text.
constexpr char kUsfPath[] = "reg:USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char kBackupPath[] = "reg:USER\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\Shell Folder Backup";

std::string TextOf(const Snapshot& s, const std::string& item) {
  auto it = s.find(item);
  if (it == s.end()) return "";
  // Takes what lies between the first and the last quote: type=2 "D:\Old" bytes=14 gives D:\Old,
  // and quotes inside the text survive. A missing item, a value shown as hex and an empty text all
  // give "".
  size_t open = it->second.find('"');
  size_t close = it->second.rfind('"');
  if (open == std::string::npos || close <= open) return "";
  return it->second.substr(open + 1, close - open - 1);
}

// Where the user's folder really belongs: its location while it is local, its backup while
// it lies on a share ("" when that is lost, or when the folder has no value of its own).
std::string Original(const Snapshot& s, const char* value) {
  std::string location = TextOf(s, std::string(kUsfPath) + "\\[" + value + "]");
  // Two leading backslashes mark a network path. Anything else counts as local, including a path
  // that begins with an environment reference.
  if (location.rfind("\\\\", 0) != 0) return location;
  return TextOf(s, std::string(kBackupPath) + "\\[" + value + "]");
}

}  // namespace

// Shared with the sequences' invariant: a folder that had a known original keeps it.
std::string LostOriginals(const Snapshot& before, const Snapshot& after) {
  // Defined between two unnamed namespaces because other test sources call it too, which needs
  // external linkage.
  std::string lost;
  for (const char* v : kFolderValues) {
    std::string was = Original(before, v);
    // With no known original beforehand there is nothing to lose, so the folder is passed over.
    if (was.empty()) continue;
    std::string now = Original(after, v);
    // Compared as text: an original that comes back spelt differently is reported, even if it
    // names the same folder.
    if (now != was) lost += std::string(v) + ": \"" + was + "\" became \"" + now + "\"; ";
  }
  return lost;
}

namespace {

// ----- Fresh guests and runs ---------------------------------------------------------------

std::vector<std::string>& GLines() {
  static std::vector<std::string> lines;
  return lines;
}

void OnLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  // The mask strips flag bits such as the fatal one, so a message reads the same whether or not
  // its level is flagged. GLib may pass a null domain or message, hence the tests.
  GLines().push_back(std::string("g_log[") + (domain ? domain : "") + "/" +
                     std::to_string(level & G_LOG_LEVEL_MASK) + "] " + (message ? message : ""));
}

void CaptureGLog() {
  static bool installed = false;
  if (installed) return;
  // Handlers stay for the life of the process; installing them again for each scenario would only
  // pile them up.
  installed = true;
  for (const char* d : {"yeltUsability", "olsvc", "olusr"}) {
    // The fatal flag is part of the mask because GLib picks a handler only if it covers all bits
    // of the message's level.
    g_log_set_handler(d, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), &OnLog, nullptr);
  }
}

// Thrown by the panic hook that Fresh sets and caught in RunHere, so a panic ends the operation
// and not the test program.
struct PanicExit {};

const std::string& FsRoot() {
  static const std::string root = [] {
    // Created once, on first use. If that yields no folder, a fixed path serves instead.
    std::string made = kit::MakeScratchDir("yusweep");
    return made.empty() ? std::string("/tmp/yusweep") : made;
  }();
  return root;
}

// The guest's folder goes when the process's tests are done, and stays when one failed.
class DropFsRoot : public testing::Environment {
 public:
  void TearDown() override { kit::DropScratchDir(FsRoot(), testing::UnitTest::GetInstance()->Failed()); }
};
// GoogleTest takes ownership of the environment and calls its TearDown after the last test.
testing::Environment* const kDropFsRoot = testing::AddGlobalTestEnvironment(new DropFsRoot);

// A guest as a new user profile has it, the library in a fresh process's state, then the
// scenario's state. False (with the reason) when preparing left something behind.
bool Fresh(const Scenario& sc, std::string* why) {
  // A thread left from the previous run could otherwise still write to the guest while it is being
  // reset.
  win32emu::WaitForThreads();
  kit::ResetAll();
  std::error_code ec;
  // Files have to go separately, since they are real files on disk and would outlast a reset of
  // the guest's memory.
  fs::remove_all(FsRoot(), ec);
  fs::create_directories(FsRoot(), ec);
  win32emu::ResetGuest(FsRoot());
  win32emu::ResetFiles();
  oltools::test::ResetForTest();
  oltools::test::SetPanicHook([](const std::string&) { throw PanicExit{}; });
  yu::ResetStateForTest();
  yu::ResetLogOffForTest();
  // The share names the scenarios redirect to; they must exist before prepare runs.
  G().settings.shares = {u"public", u"media"};
  if (sc.library) {
    YUPlatformSetLogOffTexts("Log off now?", "Shared folders");
    YUPlatformInit();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  sc.prepare();
  win32emu::WaitForThreads();
  // Checked before the reset below, so that an object left by the preparation isn't blamed on the
  // operation.
  std::vector<std::string> leaks = kit::LiveLeaks();
  if (!leaks.empty()) {
    *why = "preparing the state left live objects: " + testing::PrintToString(leaks);
    return false;
  }
  // Clears the calls the preparation made. Occurrence 1 of a call is therefore the operation's own
  // first one, in the trace and for the armed fault alike.
  kit::ResetAll();
  oltools::test::ResetForTest();
  // Messages logged while preparing must not appear among the operation's.
  GLines().clear();
  return true;
}

struct Armed {
  std::string call;
  int64_t value = 0;
  // Counts from 1, as the "#1" in a call key does.
  int nth = 0;
};

RunResult RunHere(const Scenario& sc, const Armed* fault) {
  RunResult r;
  std::string why;
  if (!Fresh(sc, &why)) {
    // The test looks for the beginning of this text to tell an unprepared baseline from an answer,
    // so the two must stay in step.
    r.result = "(not prepared: " + why + ")";
    return r;
  }
  // Armed only after the state is prepared, so that the preparation can't trip over the fault.
  if (fault != nullptr) kit::ArmFault({fault->call, fault->value, fault->nth});
  try {
    r.result = sc.run();
  } catch (const PanicExit&) {
    r.result = "panic";
  }
  // Threads started by the operation may still make calls, log and write; lines, state and leaks
  // are complete only after they end.
  win32emu::WaitForThreads();
  // The fault was reached if the call was queried at least nth times: armed for the second use, a
  // run with one use gives false.
  if (fault != nullptr) r.faultHit = kit::Uses(fault->call) >= fault->nth;
  kit::DisarmAllFaults();
  r.lines = oltools::test::CapturedLines();
  r.lines.insert(r.lines.end(), GLines().begin(), GLines().end());
  r.state = TakeSnapshot();
  r.leaks = kit::LiveLeaks();
  std::set<std::string> seen;
  for (const auto& e : kit::TraceSnapshot()) {
    // Keeps the first appearance only, so a trace of A, B, A gives A, B.
    if (seen.insert(e.call).second) r.calls.push_back(e.call);
  }
  // A call can be traced without asking for a fault; its count is then 0 and the test passes over
  // it.
  for (const auto& c : r.calls) r.uses[c] = kit::Uses(c);
  return r;
}

// ----- A run in a child process, for operations with static state ---------------------------

void Put(std::string& out, const std::string& s) { out += std::to_string(s.size()) + ":" + s; }
// Reads one such text and moves pos behind it: "3:a:b2:ok" at 0 gives "a:b" and pos 5, where
// "2:ok" follows. False means that no further length was found.
bool Get(const std::string& in, size_t* pos, std::string* s) {
  size_t colon = in.find(':', *pos);
  if (colon == std::string::npos) return false;
  size_t n = std::stoul(in.substr(*pos, colon - *pos));
  *s = in.substr(colon + 1, n);
  *pos = colon + 1 + n;
  return true;
}

// The order of the fields is the whole format, so a change here needs the same change in Decode.
std::string Encode(const RunResult& r) {
  std::string out;
  Put(out, r.result);
  Put(out, r.faultHit ? "1" : "0");
  auto list = [&](const std::vector<std::string>& v) {
    Put(out, std::to_string(v.size()));
    for (const auto& s : v) Put(out, s);
  };
  list(r.lines);
  list(r.leaks);
  list(r.calls);
  Put(out, std::to_string(r.state.size()));
  for (const auto& [k, v] : r.state) {
    Put(out, k);
    Put(out, v);
  }
  // Only the counts are written; they follow the order of r.calls, which Decode has read by then.
  for (const auto& c : r.calls) Put(out, std::to_string(r.uses.at(c)));
  return out;
}

RunResult Decode(const std::string& in) {
  RunResult r;
  size_t pos = 0;
  std::string s;
  // An empty pipe means the child ended before it could write its result.
  if (!Get(in, &pos, &r.result)) {
    r.result = "(child died)";
    return r;
  }
  Get(in, &pos, &s);
  r.faultHit = s == "1";
  auto list = [&](std::vector<std::string>* v) {
    Get(in, &pos, &s);
    size_t n = std::stoul(s);
    for (size_t i = 0; i < n; ++i) {
      Get(in, &pos, &s);
      v->push_back(s);
    }
  };
  list(&r.lines);
  list(&r.leaks);
  list(&r.calls);
  Get(in, &pos, &s);
  size_t n = std::stoul(s);
  for (size_t i = 0; i < n; ++i) {
    std::string k, v;
    Get(in, &pos, &k);
    Get(in, &pos, &v);
    r.state[k] = v;
  }
  // Relies on r.calls being filled above, since the stream holds no names beside the counts.
  for (const auto& c : r.calls) {
    Get(in, &pos, &s);
    r.uses[c] = std::stoi(s);
  }
  return r;
}

RunResult RunInChild(const Scenario& sc, const Armed* fault) {
  int fds[2];
  if (pipe(fds) != 0) return RunResult{"(no pipe)", {}, {}, {}, {}, {}, false};
  (void)FsRoot();  // the parent's folder, which the child uses and the parent removes
  // Output still buffered would be copied into the child, which could then print it a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = Encode(RunHere(sc, fault));
#ifdef YU_SWEEP_LSAN
    if (__lsan_do_recoverable_leak_check() != 0) out = "5:leak!";
#endif
    size_t done = 0;
    // A pipe may accept only part of a long result per write, so writing goes on until all is sent
    // or it fails.
    while (done < out.size()) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Ends the child without exit handlers or the test framework's teardown, which belong to the
    // parent; the guest folder is still needed there.
    _exit(0);
  }
  // The read loop sees the end of the pipe only when no write end is open, and the parent holds
  // one until here.
  close(fds[1]);
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading. A result larger than the pipe's buffer would otherwise leave the
  // child stuck in write and the parent stuck here.
  waitpid(pid, &status, 0);
  RunResult r = Decode(in);
  // Overrides whatever was decoded, so a crash after a complete result still shows. The number
  // printed is the raw wait status, not the exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.result = "(child ended with status " + std::to_string(status) + ")";
  return r;
}

RunResult RunScenario(const Scenario& sc, const Armed* fault) {
  return sc.fork ? RunInChild(sc, fault) : RunHere(sc, fault);
}

bool LeakCheck() {
#ifdef YU_SWEEP_LSAN
  // The recoverable form reports leaks and returns, so it can be asked after each run; without the
  // sanitizer the check passes.
  return __lsan_do_recoverable_leak_check() == 0;
#else
  return true;
#endif
}

// ----- Judging ---------------------------------------------------------------------------

std::string Diff(const Snapshot& from, const Snapshot& to) {
  std::string out;
  // Takes the keys of both sides, so an item that was added or removed is listed as well as one
  // that changed.
  std::set<std::string> keys;
  for (const auto& [k, v] : from) keys.insert(k);
  for (const auto& [k, v] : to) keys.insert(k);
  for (const auto& k : keys) {
    auto a = from.find(k);
    auto b = to.find(k);
    std::string av = a == from.end() ? "(absent)" : a->second;
    std::string bv = b == to.end() ? "(absent)" : b->second;
    if (av != bv) out += "    " + k + ": " + av + " -> " + bv + "\n";
  }
  return out;
}

// A missing item becomes a text of its own, so an item absent on both sides compares as equal
// without a special case.
std::string ItemOr(const Snapshot& s, const std::string& k) {
  auto it = s.find(k);
  return it == s.end() ? "(absent)" : it->second;
}

// The empty brackets stand for the key's unnamed default value, as SnapKey writes it.
constexpr char kMruItem[] = "reg:USER\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare\\[]";
constexpr char kMruItemSystem[] = "reg:SYSTEM\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare\\[]";

// Covers live connections, the user's Network keys and the recorded drive letter, which may sit in
// any hive.
bool IsNetworkItem(const std::string& k) {
  return k.rfind("conn:", 0) == 0 || k.rfind("reg:USER\\Network", 0) == 0 || k.find("[mappedDriveLetter]") != std::string::npos;
}

// The same text with the profile's environment reference spelt out.
std::string Expanded(std::string v) {
  const std::string ref = "%USERPROFILE%";
  const std::string profile = U8(win32emu::ProfilePath());
  for (size_t at = v.find(ref); at != std::string::npos; at = v.find(ref, at)) v.replace(at, ref.size(), profile);
  // The byte count is cut off because it differs between the short and the spelt-out form. The
  // type in front remains, so values of different types still differ.
  size_t bytes = v.find("\" bytes=");
  return bytes == std::string::npos ? v : v.substr(0, bytes);
}

std::string CheckState(StateCheck check, const Snapshot& before, const Snapshot& baseline, const Snapshot& after) {
  // The two exact checks end here. The remaining ones go item by item and accept a mixture, such
  // as one value already written and another still as before.
  if (check == StateCheck::kSame) return before == after ? "" : "expected nothing changed:\n" + Diff(before, after);
  if (check == StateCheck::kBaseline) {
    return baseline == after ? "" : "expected what the unfaulted run leaves:\n" + Diff(baseline, after);
  }
  std::set<std::string> keys;
  for (const auto* s : {&before, &baseline, &after}) {
    for (const auto& [k, v] : *s) keys.insert(k);
  }
  std::string out;
  for (const auto& k : keys) {
    const std::string now = ItemOr(after, k);
    const std::string was = ItemOr(before, k);
    const std::string base = ItemOr(baseline, k);
    // An item is fine if it matches either side, "(absent)" included; the lines below add what the
    // particular check also tolerates.
    if (now == was || now == base) continue;
    if (check == StateCheck::kPartialAnyUnexpanded && (Expanded(now) == Expanded(was) || Expanded(now) == Expanded(base))) continue;
    // Tolerates other contents only for a file that exists now and that the unfaulted run leaves
    // as well; a file nobody expects is still reported.
    if (check == StateCheck::kPartialLinkContent && k.rfind("file:", 0) == 0 && now != "(absent)" && base != "(absent)") continue;
    if (check == StateCheck::kPartialLinkGone && k.rfind("file:", 0) == 0 && now == "(absent)") continue;
    if (check == StateCheck::kPartialConnectionsGone && IsNetworkItem(k) && now == "(absent)") continue;
    if (check == StateCheck::kNetworkAny && IsNetworkItem(k)) continue;
    out += "    " + k + ": " + was + " -> " + now + " (unfaulted: " + base + ")\n";
  }
  if (check == StateCheck::kPartialKeepMru) {
    // The loop above accepts the unfaulted run's value, so a newly written root share would pass
    // it. This compares with the state before alone, in both hives.
    for (const char* mru : {kMruItem, kMruItemSystem}) {
      if (ItemOr(after, mru) != ItemOr(before, mru)) out += "    the remembered root share was written\n";
    }
  }
  if (check == StateCheck::kNetworkAny) {
    for (const auto& [k, v] : after) {
      if (k.find("[mappedDriveLetter]") == std::string::npos) continue;
      size_t quote = v.find('"');
      // The letter is the first character of the recorded text: a record of "Z" requires an item
      // conn:Z:. A record without quoted text gives "?" and so is reported.
      std::string letter = quote == std::string::npos ? "?" : v.substr(quote + 1, 1);
      if (!after.count("conn:" + letter + ":")) out += "    \"mappedDriveLetter\" names " + letter + ":, which has no connection\n";
    }
  }
  return out.empty() ? "" : "expected only what the unfaulted run writes:\n" + out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last piece is added even when empty, so "a|" gives two pieces and an empty text gives one.
  out.push_back(cur);
  return out;
}

std::string Judge(const Rule& rule, const Snapshot& before, const RunResult& baseline, const RunResult& run) {
  std::string why;
  bool resultOk = false;
  for (const auto& token : Split(rule.results, '|')) {
    // "same" is a keyword and asks for the exact baseline answer; other pieces are globs. One
    // match is enough.
    if (token == "same" ? run.result == baseline.result : Glob(token.c_str(), run.result)) resultOk = true;
  }
  if (!resultOk) why += "  answer \"" + run.result + "\" is not one of \"" + rule.results + "\" (unfaulted: \"" + baseline.result + "\")\n";

  // Lines that the unfaulted run logs too are accepted without a rule. Repeats, and baseline lines
  // that are now missing, are not judged here; Describe prints the missing ones.
  std::set<std::string> known(baseline.lines.begin(), baseline.lines.end());
  for (const auto& line : run.lines) {
    if (known.count(line)) continue;
    bool ok = false;
    for (const char* g : rule.required) ok = ok || Glob(g, line);
    for (const char* g : rule.allowed) ok = ok || Glob(g, line);
    if (!ok) why += "  unexpected message: " + line + (line.empty() || line.back() != '\n' ? "\n" : "");
  }
  for (const char* g : rule.required) {
    bool seen = false;
    // Searches all the run's lines, so a required message may also be one that the baseline logs.
    for (const auto& line : run.lines) seen = seen || Glob(g, line);
    if (!seen) why += std::string("  missing message: ") + g + "\n";
  }
  std::string state = CheckState(rule.check, before, baseline.state, run.state);
  if (!state.empty()) why += "  " + state;
  return why;
}

// Shows a run as differences from the baseline: "+" for new lines, "-" for missing ones, then the
// changed state items. It passes no verdict and serves the listing and the failure messages.
std::string Describe(const RunResult& baseline, const Snapshot& before, const RunResult& run) {
  std::string out = "  answer: " + run.result + "\n";
  std::set<std::string> known(baseline.lines.begin(), baseline.lines.end());
  for (const auto& l : run.lines) {
    if (!known.count(l)) out += "  + " + l + (l.empty() || l.back() != '\n' ? "\n" : "");
  }
  for (const auto& l : baseline.lines) {
    if (std::find(run.lines.begin(), run.lines.end(), l) == run.lines.end()) {
      out += "  - " + l + (l.empty() || l.back() != '\n' ? "\n" : "");
    }
  }
  std::string vsBase = Diff(baseline.state, run.state);
  if (!vsBase.empty()) out += "  state vs unfaulted:\n" + vsBase;
  if (run.state == before) out += "  state: unchanged\n";
  return out;
}

// ----- Counting, for the report ----------------------------------------------------------

struct Tally {
  // Sets, because the same pair comes up again for further occurrences, failures and states, while
  // runs counts each faulted run.
  std::set<std::pair<std::string, std::string>> pairs;  // (operation, call)
  std::set<std::string> scenarioPairs;                  // (scenario, call)
  int runs = 0;
};
Tally& Totals() {
  static Tally t;
  return t;
}

class Report : public testing::Environment {
 public:
  void TearDown() override {
    const Tally& t = Totals();
    // Keeps the report quiet when no faulted run took place, for instance because a filter left
    // the sweep out.
    if (t.runs == 0) return;
    std::printf("[ SWEEP    ] %zu (operation, call) pairs swept; %zu (operation in a state, call) pairs; %d faulted runs\n",
                t.pairs.size(), t.scenarioPairs.size(), t.runs);
  }
};
[[maybe_unused]] testing::Environment* const gReport = testing::AddGlobalTestEnvironment(new Report);

// The parameter is an index into Scenarios().
class Sweep : public testing::TestWithParam<size_t> {};

TEST_P(Sweep, EveryFailingCallEndsAsTheTableAllows) {
  // Must precede the first run, and a forked child inherits the handlers from here.
  CaptureGLog();
  const Scenario& sc = Scenarios()[GetParam()];
  const bool list = std::getenv("YU_SWEEP_LIST") != nullptr;
  const RunResult baseline = RunScenario(sc, nullptr);
  // Without a prepared baseline there is nothing to compare with, so the test stops here.
  ASSERT_EQ(baseline.result.find("(not prepared"), std::string::npos) << baseline.result;
  EXPECT_TRUE(baseline.leaks.empty()) << testing::PrintToString(baseline.leaks);
  EXPECT_TRUE(LeakCheck()) << "LeakSanitizer found a leak in the unfaulted run";
  // The state before the operation, from a run of the preparation alone.
  Scenario only = sc;
  // With an empty operation the run ends right after the preparation. Going through RunScenario on
  // a copy keeps the scenario's library and fork settings.
  only.run = [] { return std::string(); };
  const Snapshot before = RunScenario(only, nullptr).state;
  EXPECT_EQ("", LostOriginals(before, baseline.state)) << "the unfaulted run loses a folder's original location";
  if (list) std::printf("=== %s: %s\n", sc.Key().c_str(), baseline.result.c_str());

  for (const auto& call : baseline.calls) {
    const int uses = baseline.uses.at(call);
    if (uses == 0) continue;  // traced but it can't fail
    const std::vector<Failure>* failures = FailuresOf(call);
    if (failures == nullptr) {
      // Reported and passed over, so one unknown call doesn't stop the others from being swept.
      ADD_FAILURE() << sc.Key() << ": no failure is known for the call " << call;
      continue;
    }
    // Baseline uses set the range: a call used 3 times is failed as #1, #2 and #3, each in a run
    // of its own. Calls that appear only after a fault are not armed.
    for (int nth = 1; nth <= uses; ++nth) {
      const std::string callKey = call + "#" + std::to_string(nth);
      for (const Failure& failure : *failures) {
        SCOPED_TRACE(sc.Key() + " with " + callKey + " failing (" + failure.name + ")");
        Armed armed{call, failure.value, nth};
        const RunResult run = RunScenario(sc, &armed);
        Totals().pairs.insert({sc.op, call});
        Totals().scenarioPairs.insert(sc.Key() + " " + call);
        Totals().runs++;
        if (list) std::printf("--- %s %s=%s\n%s", sc.Key().c_str(), callKey.c_str(), failure.name.c_str(),
                              Describe(baseline, before, run).c_str());
        // The run should repeat the baseline up to the fault, so a miss means that the operation
        // took another course and the run tested nothing.
        EXPECT_TRUE(run.faultHit) << "the armed fault was never reached";
        const Rule* rule = Classify(sc.Key(), callKey);
        std::vector<std::string> leaks = run.leaks;
        if (rule != nullptr && rule->handleMayStayOpen) {
          // Removes just the entry for a single open handle; "HANDLE=2" or any other kind of
          // object still fails the test.
          leaks.erase(std::remove(leaks.begin(), leaks.end(), "HANDLE=1"), leaks.end());
        }
        EXPECT_TRUE(leaks.empty()) << "still alive: " << testing::PrintToString(leaks);
        EXPECT_TRUE(LeakCheck()) << "LeakSanitizer found a leak";
        EXPECT_EQ("", LostOriginals(before, run.state)) << "a folder's original location is lost";
        // A pair without a rule is a failure, so a new call in an operation has to get a row in
        // the table.
        if (rule == nullptr) {
          ADD_FAILURE() << "the table does not classify this pair\n" << Describe(baseline, before, run);
          continue;
        }
        std::string why = Judge(*rule, before, baseline, run);
        EXPECT_EQ("", why) << "rule " << rule->op << " / " << rule->call << "\n" << Describe(baseline, before, run);
      }
    }
  }
}

std::string Name(const testing::TestParamInfo<size_t>& info) {
  std::string key = Scenarios()[info.param].Key();
  std::string out;
  // GoogleTest accepts only letters, digits and underscores here: "YUPluginSetUp(olsvc)" becomes
  // YUPluginSetUp_olsvc_. Names must be unique, so two keys may not differ in punctuation alone.
  for (char c : key) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The end of the range is exclusive, so there is one test per scenario.
INSTANTIATE_TEST_SUITE_P(Operations, Sweep, testing::Range<size_t>(0, Scenarios().size()), Name);

}  // namespace
}  // namespace sweep
