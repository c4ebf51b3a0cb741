// `olagent rescue` on the simulated guest, run as a user runs it: a guest whose host is gone
// (both root sources answer false, the redirector stopped) gets its folders back without a
// container, `show` says which folders are stranded, and a folder that can't be put back
// keeps its backup and fails the run.
#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "args.h"
#include "folderState.h"
#include "rescue.h"
#include "yuWindows.h"
#include "guestTest.h"
#include "testkit/scratchDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kUserShellFolders[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kBackups[] = "HKEY_CURRENT_USER\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\Shell Folder Backup";
// Every folder to a share of its own.
const std::vector<std::string> kRedirectAll = {"olusr",           "redirect",      "desktop=Desk",
                                               "pictures=Pics",   "documents=Docs", "music=Tunes",
                                               "downloads=Loads", "movies=Films"};

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class RescueTest : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = kit::MakeScratchDir("yu-rescue");
    ASSERT_FALSE(tmp_.empty());
    guest_ = tmp_ + "/guest";
    ASSERT_EQ(0, Olagent({"guest", "set", "shares", "Desk,Pics,Docs,Tunes,Loads,Films"}).status);
    // The user logs off later: the runs after the redirect stay in its logon session.
    ASSERT_EQ(0, Olagent({"guest", "set", "message-box", "cancel"}).status);
  }
  void TearDown() override {
    kit::DropScratchDir(tmp_, HasFailure());
  }

  // olagent --guest DIR ARGS..., standard output and error in files.
  Ran Olagent(const std::vector<std::string>& args, const std::string& guest = "") {
    std::vector<std::string> argv = {OLAGENT_PATH, "--guest", guest.empty() ? guest_ : guest};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string out = tmp_ + "/stdout", err = tmp_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Ran r;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) == 0) {
      int ws = 0;
      waitpid(pid, &ws, 0);
      r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  std::string Export(const char* key, const std::string& guest = "") {
    Ran r = Olagent({"guest", "export-reg", key}, guest);
    return r.status == 0 ? r.out : "(no key: " + r.err + ")";
  }

  // Changes the guest with a .reg text, as a user's own edit would.
  void Import(const std::string& reg, const std::string& guest = "") {
    const std::string file = tmp_ + "/edit.reg";
    std::ofstream(file, std::ios::binary) << "Windows Registry Editor Version 5.00\n\n" << reg;
    Ran r = Olagent({"guest", "import-reg", file}, guest);
    ASSERT_EQ(0, r.status) << r.err;
  }

  // The host is gone for good: the share helper has no root and the redirector is stopped.
  void HostGone() {
    for (const char* setting : {"redirector-running", "query-root-available", "registry-root-available"}) {
      ASSERT_EQ(0, Olagent({"guest", "set", setting, "false"}).status) << setting;
    }
  }

  std::string Generation() { return fs::read_symlink(guest_ + "/state").string(); }

  std::string tmp_, guest_;
};

const char kMovedPictures[] =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\n"
    "\"My Pictures\"=\"D:\\\\Elsewhere\"\n";

// Redirect all six, the host goes, the user moves Pictures elsewhere: the dry run changes
// nothing, the rescue puts the other five back exactly as they were and leaves Pictures with
// its backup, and a second rescue has nothing to do and says so.
TEST_F(RescueTest, TheHostGoneEveryFolderComesBack) {
  // What the registry should hold at the end: the folders as before the redirect, with the
  // user's own move of Pictures.
  const std::string before = tmp_ + "/before";
  fs::copy(guest_, before, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  Import(kMovedPictures, before);
  const std::string expected = Export(kUserShellFolders, before);

  Ran redirect = Olagent(kRedirectAll);
  ASSERT_EQ(0, redirect.status) << redirect.out << redirect.err;
  HostGone();
  Ran show = Olagent({"show"});
  EXPECT_EQ(6u, Count(show.out, "stranded: on a share that doesn't answer (error 53, the network path was not found); "
                                "run \"olagent rescue\" to put it back"))
      << show.out;
  Import(kMovedPictures);

  const std::string generation = Generation();
  Ran dry = Olagent({"rescue", "--dry-run"});
  EXPECT_EQ(0, dry.status) << dry.out << dry.err;
  EXPECT_EQ(5u, Count(dry.out, "-> would be set back to its backup")) << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find("pictures   \"D:\\Elsewhere\"  backup \"%USERPROFILE%\\Pictures\"  -> left"))
      << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find("Dry run: nothing was changed; 5 folder(s) would be set back.")) << dry.out;
  EXPECT_EQ(generation, Generation()) << "a dry run saved the guest";
  Ran dryJson = Olagent({"--json", "rescue", "--dry-run", "documents"});
  ASSERT_EQ(0, dryJson.status) << dryJson.out << dryJson.err;
  nlohmann::json documents = nlohmann::json::parse(dryJson.out.substr(0, dryJson.out.find('\n')));
  EXPECT_EQ("set-back", documents["action"]) << documents.dump();
  EXPECT_EQ("\\\\yeltsrv\\Shared Folders\\Docs", documents["filesStayIn"]) << documents.dump();

  Ran rescue = Olagent({"rescue"});
  EXPECT_EQ(0, rescue.status) << rescue.out << rescue.err;
  EXPECT_NE(std::string::npos, rescue.out.find("documents  \"\\\\yeltsrv\\Shared Folders\\Docs\"  backup "
                                                "\"%USERPROFILE%\\Documents\"  -> set back to its backup; what was "
                                                "saved there since stays in \"\\\\yeltsrv\\Shared Folders\\Docs\"\n"))
      << rescue.out;
  EXPECT_EQ(5u, Count(rescue.out, "-> set back to its backup; what was saved there since stays in ")) << rescue.out;
  EXPECT_NE(std::string::npos, rescue.out.find("5 folder(s) set back. Log off and on again so that every program sees "
                                                "the folders' new locations. rescue moves no file: copy them from the "
                                                "share once it answers.\n"))
      << rescue.out;
  EXPECT_EQ(expected, Export(kUserShellFolders));
  const std::string backups = Export(kBackups);
  EXPECT_EQ(1u, Count(backups, "\"My Pictures\"=")) << backups;
  EXPECT_EQ(1u, Count(backups, "\"=")) << "only Pictures' backup is left:\n" << backups;

  Ran again = Olagent({"--json", "rescue"});
  EXPECT_EQ(0, again.status) << again.out << again.err;
  std::vector<nlohmann::json> objects;
  std::istringstream lines(again.out);
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(7u, objects.size()) << again.out;
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(objects[i].dump());
    EXPECT_EQ(objects[i]["tag"] == "pictures" ? "left" : "no-backup", objects[i]["action"]);
    EXPECT_TRUE(objects[i]["filesStayIn"].is_null());
  }
  EXPECT_EQ(0, objects[6]["setBack"]);
  EXPECT_EQ(false, objects[6]["logOff"]);
  EXPECT_EQ("Nothing was changed: no folder needed putting back.", objects[6]["advice"]);
  EXPECT_EQ(expected, Export(kUserShellFolders));

  show = Olagent({"show"});
  EXPECT_EQ(5u, Count(show.out, "state:              local\n")) << show.out;
  EXPECT_EQ(1u, Count(show.out, "state:              local (a backup is kept)\n")) << show.out;
}

// A folder moved onto a share without a backup (it was below a root already) can't be set
// back; once the host is gone, --to-default sets the named ones to Windows' default location
// for them and says what it replaced.
TEST_F(RescueTest, ToDefaultSetsAStrandedFolderWithoutABackupToWindowsDefault) {
  Import(std::string("[") + kUserShellFolders + "]\n\"Personal\"=\"\\\\\\\\yeltsrv\\\\Shared Folders\\\\Docs\"\n");
  HostGone();
  Ran plain = Olagent({"rescue", "documents"});
  EXPECT_EQ(0, plain.status) << plain.out << plain.err;
  EXPECT_NE(std::string::npos, plain.out.find("no backup  -> nothing to put back")) << plain.out;

  const std::string generation = Generation();
  Ran dry = Olagent({"rescue", "--to-default", "documents", "music", "--dry-run"});
  EXPECT_EQ(0, dry.status) << dry.out << dry.err;
  const std::string line = "documents  \"\\\\yeltsrv\\Shared Folders\\Docs\"  -> would be set to its default location "
                           "\"%USERPROFILE%\\Documents\" in place of \"\\\\yeltsrv\\Shared Folders\\Docs\"; what was saved "
                           "there since stays in \"\\\\yeltsrv\\Shared Folders\\Docs\"\n";
  EXPECT_NE(std::string::npos, dry.out.find(line)) << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find("music      \"C:\\Users\\user\\Music\"  -> left as it is (it isn't on a "
                                            "share that doesn't answer)\n"))
      << dry.out;
  EXPECT_EQ(generation, Generation()) << "a dry run saved the guest";

  Ran set = Olagent({"--json", "rescue", "--to-default", "documents"});
  EXPECT_EQ(0, set.status) << set.out << set.err;
  nlohmann::json documents = nlohmann::json::parse(set.out.substr(0, set.out.find('\n')));
  EXPECT_EQ("set-default", documents["action"]) << documents.dump();
  EXPECT_EQ("\\\\yeltsrv\\Shared Folders\\Docs", documents["location"]) << documents.dump();
  EXPECT_EQ("%USERPROFILE%\\Documents", documents["default"]) << documents.dump();
  const std::string folders = Export(kUserShellFolders);
  EXPECT_NE(std::string::npos, folders.find("\"Personal\"=hex(2):25,00,55,00,53,00")) << folders;
  EXPECT_EQ(2, Olagent({"rescue", "--to-default"}).status);
}

// A folder that the decision can't tell (redirected before the record existed, on a server
// other than the redirector's, the root gone) is left and said so, and the run fails; --force
// sets the named folder back whatever the decision, but never a folder on a drive.
TEST_F(RescueTest, ARescueThatCantTellSaysSoAndForceSetsItBack) {
  Import(std::string("[") + kUserShellFolders + "]\n\"Personal\"=\"\\\\\\\\filer\\\\home\\\\Docs\"\n\n[" + kBackups +
         "]\n\"Personal\"=\"%USERPROFILE%\\\\Documents\"\n\"My Pictures\"=\"D:\\\\Old\"\n");
  HostGone();
  const std::string folders = Export(kUserShellFolders);
  Ran cant = Olagent({"rescue", "documents"});
  EXPECT_EQ(1, cant.status) << cant.out << cant.err;
  EXPECT_NE(std::string::npos, cant.out.find("documents  \"\\\\filer\\home\\Docs\"  backup \"%USERPROFILE%\\Documents\"  -> "
                                             "can't tell whether the plugin put it there: the shared-folders root "
                                             "can't be had; the backup is kept; `olagent rescue --force documents` "
                                             "sets it back\n"))
      << cant.out;
  EXPECT_NE(std::string::npos, cant.out.find("Nothing was set back. 1 folder(s) left as they are: the plugin can't "
                                             "tell whether it put them there (see above); their backups are kept.\n"))
      << cant.out;
  EXPECT_EQ(folders, Export(kUserShellFolders));

  EXPECT_EQ(2, Olagent({"rescue", "--force"}).status);
  Ran local = Olagent({"rescue", "--force", "pictures"});
  EXPECT_EQ(0, local.status) << local.out << local.err;
  EXPECT_NE(std::string::npos, local.out.find("-> left as it is (it is on a drive; --force sets back only a folder "
                                              "on a share or without a location)\n"))
      << local.out;
  Ran dry = Olagent({"rescue", "--force", "documents", "--dry-run"});
  EXPECT_EQ(0, dry.status) << dry.out << dry.err;
  EXPECT_NE(std::string::npos, dry.out.find("-> would be set back to its backup; ")) << dry.out;
  EXPECT_EQ(folders, Export(kUserShellFolders));
  Ran forced = Olagent({"rescue", "--force", "documents"});
  EXPECT_EQ(0, forced.status) << forced.out << forced.err;
  EXPECT_NE(std::string::npos, forced.out.find("-> set back to its backup; what was saved there since stays in "
                                               "\"\\\\filer\\home\\Docs\"\n"))
      << forced.out;
  EXPECT_EQ(std::string::npos, Export(kUserShellFolders).find("filer")) << Export(kUserShellFolders);
  EXPECT_EQ(std::string::npos, Export(kBackups).find("\"Personal\"=")) << "the backup goes once set back";
}

// `show` words each folder's state from the library's own decision (what the rescue would do)
// and from what its share answers: "stranded" only where the rescue would set it back.
TEST_F(RescueTest, ShowTakesEachFoldersStateFromTheLibrarysDecision) {
  struct Case {
    const char* name;
    const char* location;  // Documents' "User Shell Folders" value, as a .reg string
    const char* backup;    // its backup, or null
    std::vector<std::vector<std::string>> settings;
    const char* state;
  };
  const std::string onDocs = "\\\\\\\\yeltsrv\\\\Shared Folders\\\\Docs";
  const std::string elsewhere = "\\\\\\\\filer\\\\home\\\\Docs";
  const Case cases[] = {
      {"moved below the root without a backup", onDocs.c_str(), nullptr, {},
       "on a share (no backup: the plugin keeps none for it)"},
      {"a share the host no longer offers", onDocs.c_str(), nullptr, {{"shares", "Pics"}},
       "the share answers, the folder isn't there (error 2, the folder isn't there); no backup: the plugin keeps "
       "none for it (\"olagent rescue --to-default documents\" sets it to Windows' default location)"},
      {"not where the plugin put it", elsewhere.c_str(), "%USERPROFILE%\\\\Documents", {},
       "on a share that doesn't answer (error 53, the network path was not found); not where the plugin put it: "
       "rescue leaves it (backup kept)"},
      {"can't tell without the root", elsewhere.c_str(), "%USERPROFILE%\\\\Documents",
       {{"query-root-available", "false"}},
       "stranded: on a share that doesn't answer (error 53, the network path was not found); the plugin can't tell "
       "whether it put it there: \"olagent rescue --force documents\" puts it back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Olagent({"guest", "reset"}).status);
    ASSERT_EQ(0, Olagent({"guest", "set", "shares", "Docs"}).status);
    for (const auto& setting : c.settings) ASSERT_EQ(0, Olagent({"guest", "set", setting[0], setting[1]}).status);
    std::string reg = std::string("[") + kUserShellFolders + "]\n\"Personal\"=\"" + c.location + "\"\n";
    if (c.backup != nullptr) reg += std::string("\n[") + kBackups + "]\n\"Personal\"=\"" + c.backup + "\"\n";
    Import(reg);
    Ran show = Olagent({"show"});
    EXPECT_EQ(0, show.status) << show.err;
    const size_t documents = show.out.find("  documents (Personal)");
    const std::string label = "state:              ";
    const size_t state = show.out.find(label, documents);
    ASSERT_NE(std::string::npos, state) << show.out;
    const size_t from = state + label.size();
    EXPECT_EQ(c.state, show.out.substr(from, show.out.find('\n', from) - from)) << show.out;
  }
}

// A folder that can't be put back keeps its share and its backup, the line says why, and the
// run exits 1; the other folders asked for are still handled.
TEST_F(RescueTest, AFolderThatCantBePutBackFailsTheRun) {
  struct Case {
    const char* name;
    std::string reg;                 // a change to the guest before the rescue, or ""
    std::vector<std::string> args;   // after --guest DIR
    const char* said;                // in standard output or error
  };
  const Case cases[] = {
      {"the set fails", "", {"--fault", "SHSetFolderPathW=0x80070005", "rescue", "documents"},
       "documents  \"\\\\yeltsrv\\Shared Folders\\Docs\"  backup \"%USERPROFILE%\\Documents\"  -> FAILED: "},
      {"the location can't be read", "", {"--fault", "SHGetFolderPathW=0x80070005", "rescue", "documents"},
       "documents  (its location can't be read)"},
      {"a relative backup is refused",
       std::string("[") + kBackups + "]\n\"Personal\"=\"relative\\\\p\"\n", {"rescue", "documents"},
       "backup \"relative\\p\"  -> refused, the backup is kept: "},
      {"the session's lock can't be had", "", {"--fault", "CreateMutexW=false", "rescue"},
       "the logon session's shell-folder lock can't be had"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Olagent({"guest", "reset"}).status);
    ASSERT_EQ(0, Olagent({"guest", "set", "shares", "Docs"}).status);
    ASSERT_EQ(0, Olagent({"olusr", "redirect", "documents=Docs"}).status);
    HostGone();
    if (!c.reg.empty()) Import(c.reg);
    const std::string folders = Export(kUserShellFolders), backups = Export(kBackups);
    Ran r = Olagent(c.args);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.said)) << r.out << r.err;
    EXPECT_EQ(folders, Export(kUserShellFolders));
    EXPECT_EQ(backups, Export(kBackups));
  }
}

// `show` asks the shares of all folders at once and waits for them no longer than its bound:
// a share that doesn't answer in time is told as such (here the guest is held, so the
// emulated PathFileExistsW can't answer), and its answer, when it comes late, is still seen.
TEST_F(GuestTest, ShowWaitsForTheSharesNoLongerThanItsBound) {
  guest().settings.shares = {u"Docs"};
  using Folder = olagent::FolderStates::Folder;
  std::vector<Folder> folders = {{u"\\\\yeltsrv\\Shared Folders\\Docs", true, true, "documents", YU_RESCUE_SET_BACK},
                                 {u"\\\\yeltsrv\\Shared Folders\\Docs", true, false, "music", YU_RESCUE_NO_BACKUP},
                                 {u"C:\\Users\\user\\Music", true, false, "music", YU_RESCUE_NO_BACKUP}};
  std::unique_lock<std::recursive_mutex> held(guest().mu);
  const auto start = std::chrono::steady_clock::now();
  olagent::FolderStates states(folders);
  EXPECT_EQ("local", states.State(2));
  const std::string late = "on a share that doesn't answer (no answer within 2.5 s); ";
  EXPECT_EQ("stranded: " + late + "run \"olagent rescue\" to put it back", states.State(0));
  EXPECT_EQ(late + "no backup: the plugin keeps none for it (\"olagent rescue --to-default music\" sets it to "
                   "Windows' default location)",
            states.State(1));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(olagent::kShareAnswerMillis));
  EXPECT_LT(waited, std::chrono::milliseconds(olagent::kShareAnswerMillis + 1000)) << "the two waits were not one";
  held.unlock();
  std::string answered;
  for (int i = 0; i < 200 && (answered = states.State(0)).rfind("stranded", 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ("on a share, put there by the plugin (backup kept)", answered);
  for (int i = 0; i < 200 && states.State(1).rfind("on a share that", 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ("on a share (no backup: the plugin keeps none for it)", states.State(1));
}

// The rescue prints only once the session's lock is released: an output that blocks (a
// console held by a text selection, a pipe nobody reads) must not keep every host request of
// the session waiting for the lock. Here standard output is a full pipe, so the rescue's
// first write blocks; the lock must be free all the same.
TEST_F(GuestTest, RescuePrintsOnlyOnceTheLockIsReleased) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(fds[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  std::fflush(stdout);
  const int savedOut = dup(1);
  dup2(fds[1], 1);
  std::thread rescue([] {
    win32emu::SetMainThread();
    olagent::Invocation inv;
    inv.mode = olagent::Invocation::Mode::Rescue;
    olagent::Rescue(inv);
    std::fflush(stdout);
  });
  // Once the rescue has taken the lock, it does its work and then writes.
  for (int i = 0; i < 500 && !Called("ReleaseMutex") && Calls("WaitForSingleObject").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  HANDLE lock = CreateMutexW(nullptr, FALSE, TEXT("Local\\Orlavi Tools Yelt Usability Shell Folders"));
  const DWORD wait = WaitForSingleObject(lock, 3000);
  if (wait == WAIT_OBJECT_0) ReleaseMutex(lock);
  CloseHandle(lock);
  std::thread drain([fd = fds[0]] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  rescue.join();
  dup2(savedOut, 1);
  close(savedOut);
  close(fds[1]);
  drain.join();
  close(fds[0]);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), wait) << "the rescue held the lock while its output blocked";
}

// rescue's words: tags of the folder table, --dry-run and --json, on both machines; anything
// else is bad usage.
TEST(RescueArgs, TakesTagsDryRunAndJsonOnly) {
  struct Case {
    std::vector<std::string> args;
    const char* why;  // null: read
    std::vector<std::string> tags;
    bool dryRun;
  };
  const Case cases[] = {
      {{"rescue"}, nullptr, {}, false},
      {{"rescue", "music", "--dry-run", "documents", "music"}, nullptr, {"music", "documents"}, true},
      {{"--json", "rescue", "downloads"}, nullptr, {"downloads"}, false},
      {{"rescue", "Documents"}, "rescue: \"Documents\" is not a folder tag; the tags are desktop pictures "
                                "documents music downloads movies", {}, false},
      {{"rescue", "--to-default", "music"}, nullptr, {"music"}, false},
      {{"rescue", "--to-default", "--dry-run"}, "rescue --to-default needs the tags of the folders", {}, false},
      {{"rescue", "--forse"}, "unknown option --forse of rescue", {}, false},
      {{"rescue", "--force", "documents"}, nullptr, {"documents"}, false},
      {{"rescue", "--force"}, "rescue --force needs the tags of the folders to set back", {}, false},
      {{"rescue", "--force", "--to-default", "music"}, "rescue takes --force or --to-default, not both", {}, false},
      {{"--batch", "x", "rescue"}, "--batch goes with a container, not with rescue", {}, false},
  };
  for (olagent::Machine machine : {olagent::Machine::Simulated, olagent::Machine::Windows}) {
    for (const char* help : {"--help", "-h"}) {
      olagent::Invocation inv;
      std::string why;
      ASSERT_TRUE(olagent::ParseCommandLine({"olagent", "rescue", "--force", help}, &inv, &why, machine)) << why;
      EXPECT_EQ(olagent::Invocation::Mode::Help, inv.mode) << help;
    }
    for (const Case& c : cases) {
      std::vector<std::string> words = {"olagent"};
      words.insert(words.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(testing::PrintToString(words));
      olagent::Invocation inv;
      std::string why;
      bool read = olagent::ParseCommandLine(words, &inv, &why, machine);
      ASSERT_EQ(c.why == nullptr, read) << why;
      if (!read) {
        EXPECT_EQ(0u, why.find(c.why)) << why;
        continue;
      }
      EXPECT_EQ(olagent::Invocation::Mode::Rescue, inv.mode);
      EXPECT_EQ(c.tags, inv.rescueTags);
      EXPECT_EQ(c.dryRun, inv.dryRun);
    }
  }
}

}  // namespace
