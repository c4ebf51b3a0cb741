// olagent as a user runs it: a guest folder that lasts between runs, its settings and
// registry, .reg export and import, and what survives a crash or a damaged file.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/scratchDir.h"

namespace fs = std::filesystem;

namespace {

// Runs the real olagent program in child processes on a guest folder under a fresh temporary
// directory, and judges it by exit status, output and what the folder holds afterwards. A test
// calls the fixture's runner several times, and what one run leaves for the next passes through
// files, as it does for a user. Tests that write a state file by hand either put the old bytes
// back or remove the manifest, because a recorded size and hash would refuse the changed file.
// Across the tests 0 means done, 1 a failed request, import or output, 2 bad usage, 3 a plugin
// that did not load and 4 a guest that can't be loaded or saved.
struct Outcome {
  int status = -1;  // exit status, or minus the signal that ended it
  std::string out;
  std::string err;
};

// A file that can't be opened reads as an empty string, just like an empty one. Snapshot can
// therefore name files a folder lacks, and the lock test can poll a file that its child has not
// created yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates and writes in place, and follows links: a path through the guest's state link changes
// the current generation itself. The parent folder must exist, and a failed write is not reported.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

class OlagentTest : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = kit::MakeScratchDir("yu-guest");
    ASSERT_FALSE(tmp_.empty());
    guest_ = tmp_ + "/guest";
  }
  void TearDown() override {
    kit::DropScratchDir(tmp_, HasFailure());
  }

  // Runs olagent with args (after --guest DIR unless noGuest), stdin from `input`.
  Outcome Olagent(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}, bool withGuest = true) {
    // The guest option goes in front of the caller's words, so a test's own options, container and
    // requests follow it in the order given. A call with no words still passes --guest and the
    // folder.
    std::vector<std::string> argv = {OLAGENT_PATH};
    if (withGuest) argv.insert(argv.end(), {"--guest", guest_});
    argv.insert(argv.end(), args.begin(), args.end());
    // The streams are files, not pipes, so the parent can wait for the child before it reads
    // anything and no output is too long for a pipe's buffer. Each run overwrites the files of the
    // run before it.
    std::string in = tmp_ + "/stdin", out = tmp_ + "/stdout", err = tmp_ + "/stderr";
    WriteFile(in, input);
    pid_t pid = fork();
    if (pid == 0) {
      int fdIn = open(in.c_str(), O_RDONLY);
      int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fdIn, 0);
      dup2(fdOut, 1);
      dup2(fdErr, 2);
      // Runs after the streams are in place, so a hook can replace standard output or set a file
      // size limit without disturbing the opens above, and before the exec, which keeps
      // descriptors, limits and mounts for olagent.
      if (inChild_) inChild_();
      // putenv keeps the pointer it is given rather than a copy; the strings stay alive in this
      // child until the exec.
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> cargv;
      // The pointers refer into argv's strings, so argv must not change from here on. execv needs
      // the closing null.
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      // Reached only when the exec failed. _exit leaves at once, so the child neither flushes the
      // parent's copied buffers nor goes on running the tests.
      _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    Outcome r;
    // A normal exit gives 0 to 255 and a signal its negative number, so a run ended by SIGKILL
    // gives -9 and can't be mistaken for an exit status. -1000 stands for neither.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? -WTERMSIG(ws) : -1000;
    // When a hook has sent standard output elsewhere this is empty, since the child had already
    // truncated the file.
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  // The whole guest as text: settings and registry, as the folder holds them.
  std::string Snapshot() {
    std::string s;
    // The files are read through the state link, so two generations with the same content compare
    // equal whatever their names. The manifest and the drives are not part of the text: a test
    // that cares about those checks them itself.
    for (const char* f : {"settings.json", "session.json", "files.json", "hklm.reg", "user.reg", "system.reg"}) {
      s += std::string("== ") + f + "\n" + ReadFile(guest_ + "/state/" + f);
    }
    return s;
  }

  std::string ExportAll(const std::string& dir) {
    // The runner takes its folder from the member, so the member is swapped for one call and put
    // back before the status is checked. The check doesn't end the function, as GoogleTest's fatal
    // assertions can't be used in one that returns a value.
    std::string saved = guest_;
    guest_ = dir;
    Outcome r = Olagent({"guest", "export-reg"});
    guest_ = saved;
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }

  std::string tmp_;
  std::string guest_;
  // Runs in the child before olagent starts (another standard output, a limit).
  std::function<void()> inChild_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(OlagentTest, FirstRunMakesTheDefaultGuestAndSaysSo) {
  Outcome first = Olagent({"guest", "show"});
  ASSERT_EQ(0, first.status) << first.err;
  // The notice is looked for on standard error and the report on standard output, so the two must
  // stay apart.
  EXPECT_TRUE(Has(first.err, "made a new default guest in " + guest_)) << first.err;
  EXPECT_TRUE(Has(first.out, "User Shell Folders: \"%USERPROFILE%\\Documents\"")) << first.out;
  EXPECT_TRUE(Has(first.out, "SHGetFolderPathW:   \"C:\\Users\\user\\Documents\"")) << first.out;
  // The state is a link to a generation folder beside it, and a save moves the link to a new one;
  // the tests on crashes and damage build on that.
  EXPECT_TRUE(fs::is_symlink(guest_ + "/state"));
  EXPECT_TRUE(fs::is_directory(guest_ + "/drives/C/Users/Public/Desktop"));

  // The second run finds the folder made by the first, so the notice must be gone. The whole line
  // is compared, which fixes the order of the numbers as well.
  Outcome second = Olagent({"olusr", "capabilities"});
  ASSERT_EQ(0, second.status) << second.err;
  EXPECT_FALSE(Has(second.err, "made a new default guest")) << second.err;
  EXPECT_EQ("capabilities: 13 8 9 10 11 29 28\n", second.out);
}

// A setting changed with `guest set` is seen by later runs; a per-run option is not.
TEST_F(OlagentTest, SettingsLastAndPerRunOptionsDoNot) {
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "winxp"}).status);
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "os-type                      6\n")) << show.out;
  // With OS type 6 the list ends before 28, and with 10 it includes 28, so the last item tells
  // which type a run used.
  EXPECT_EQ("capabilities: 13 8 9 10 11 29\n", Olagent({"olusr", "capabilities"}).out);

  // The saved type is 6 at this point. The first row's option brings 28 back for its own run, and
  // each of the other two cuts the list down to 13.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* capabilities;
  } cases[] = {
      {"os type for one run", {"--os-type", "10"}, "capabilities: 13 8 9 10 11 29 28\n"},
      {"roaming profile for one run", {"--profile-type", "roaming"}, "capabilities: 13\n"},
      {"pending reboot for one run", {"--pending-reboot", "tools vevari"}, "capabilities: 13\n"},
  };
  // Taken once and compared after each row, so an option that slipped into the saved settings
  // would show at the row that brought it in.
  std::string before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"olusr", "capabilities"});
    Outcome r = Olagent(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.capabilities, r.out);
    EXPECT_EQ(before, Snapshot());
  }
  // The same kind of value as the last row's, but saved: the run after it gets the short list
  // without any option.
  ASSERT_EQ(0, Olagent({"guest", "set", "pending-reboot", "vevari"}).status);
  EXPECT_EQ("capabilities: 13\n", Olagent({"olusr", "capabilities"}).out);
}

TEST_F(OlagentTest, BadSettingsAreRefusedWithWhatIsAllowed) {
  // This run makes the guest. Without it the snapshot would be six empty texts, and a refused
  // command that made a guest would be compared with nothing.
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  std::string before = Snapshot();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  // The start of one message that many rows share; the check looks for a part of the error, so the
  // rest may follow.
  const std::string userName = "allowed: a Windows user name: up to 20 characters";
  std::vector<Case> cases = {
      {"unknown name", {"guest", "set", "colour", "red"}, "unknown setting \"colour\""},
      {"os type not a number", {"guest", "set", "os-type", "ten"}, "allowed: any integer, or a name: 5=win2000"},
      {"os type past 32 bits", {"guest", "set", "os-type", "2147483648"}, "allowed: any integer"},
      {"profile type out of range", {"guest", "set", "profile-type", "16"}, "allowed: 0 to 15"},
      {"answer", {"guest", "set", "message-box", "maybe"}, "allowed: ok, cancel, none"},
      {"bool", {"guest", "set", "redirector-running", "yes"}, "allowed: true or false"},
      {"missing value", {"guest", "set", "os-type"}, "guest set takes NAME and VALUE"},
      // Texts that aren't UTF-8 have no UTF-16 form in the guest.
      {"query root not UTF-8", {"guest", "set", "query-root", "\\\\h\\s\xff"},
       "s\\xff\": it is not UTF-8 (bytes shown as \\xHH); allowed: UTF-8 text, a UNC path"},
      {"registry root not UTF-8", {"guest", "set", "registry-root", "\xc3("}, "it is not UTF-8"},
      {"provider name not UTF-8", {"guest", "set", "net-provider-name", "Yelt \xed\xa0\x80"}, "it is not UTF-8"},
      {"variable not UTF-8", {"guest", "set", "env.HOME", "\xfe"}, "it is not UTF-8"},
      {"user name not UTF-8", {"guest", "set", "user-name", "J\xfcrgen"}, "it is not UTF-8"},
      // What Windows refuses in a user name and in a variable name.
      {"user name of dots", {"guest", "set", "user-name", ".."}, userName},
      {"user name of spaces", {"guest", "set", "user-name", "   "}, userName},
      {"user name of 21 characters", {"guest", "set", "user-name", std::string(21, 'u')}, userName},
      {"empty user name", {"guest", "set", "user-name", ""}, userName},
      {"variable name with =", {"guest", "set", "env.A=B", "1"}, "the environment variable name \"A=B\" can't hold '='"},
  };
  // Adds one row for each character refused in a user name, placed between two letters so that
  // nothing but the character can be the cause. The row is named by the character's code, as 47
  // for a slash, since several of them can't be printed.
  for (char c : std::string("\"/\\[]:;|=,+*?<>\n\t\x01\x1f\x7f")) {
    cases.push_back({std::string("user name with char ") + std::to_string(c), {"guest", "set", "user-name",
                                                                              std::string("a") + c + "b"},
                     userName});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Olagent(c.args);
    // A refused setting is a usage error, status 2, and must leave the saved state as it was; a
    // setting written before it was checked would show in the snapshot.
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_EQ(before, Snapshot());
  }
  // Names at the edges Windows allows.
  for (const char* name : {"a.b", "J\u00fcrgen M\u00fcller", "abcdefghijklmnopqrst", ".x", "user@home", "O'Brien"}) {
    // These sit just inside the refusals above: the name of 20 letters is one short of the refused
    // 21, and the ü here is proper UTF-8 where the refused name holds the lone byte fc.
    SCOPED_TRACE(name);
    Outcome r = Olagent({"guest", "set", "user-name", name});
    EXPECT_EQ(0, r.status) << r.err;
    // Read back by a separate run, so the name has gone through the saved settings and not just
    // through the command line.
    EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, std::string("user \"") + name + "\"")) << name;
  }
}

TEST_F(OlagentTest, UsageErrorsNameTheProblemAndTouchNoGuest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"nothing", {}, "a container (olsvc or olusr) or a guest subcommand is missing"},
      {"unknown option", {"--frobnicate", "olusr", "capabilities"}, "unknown option --frobnicate"},
      {"no request", {"olusr"}, "no request after \"olusr\" (capabilities, set-option"},
      {"a slip of olagent's own word", {"shwo"}, "no request after \"shwo\" (a container?); did you mean show?"},
      {"a word near none", {"inventory"}, "no request after \"inventory\" (a container?); the plugin loads in olsvc"},
      {"unknown request", {"olusr", "reboot"}, "unknown request \"reboot\""},
      {"a slip of a request", {"olusr", "restroe", "music"}, "did you mean restore?"},
      {"option without value", {"olusr", "set-option", "mapRootYeltShare"}, "set-option takes NAME and VALUE"},
      {"redirect without share", {"olusr", "redirect", "documents"}, "redirect expects TAG=SHARE"},
      {"bad os type", {"--os-type", "ninety", "olusr", "capabilities"}, "--os-type ninety is not an OS type"},
      {"guest alone", {"guest"}, "guest needs a subcommand"},
      {"unknown guest subcommand", {"guest", "destroy"}, "unknown guest subcommand \"destroy\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Olagent(c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_TRUE(Has(r.err, "olagent --help")) << r.err;
    EXPECT_FALSE(fs::exists(guest_));
  }
  for (const std::string& missing : {tmp_ + "/no-such-batch", tmp_}) {
    Outcome unread = Olagent({"olusr", "--batch", missing});
    EXPECT_EQ(1, unread.status);
    EXPECT_TRUE(Has(unread.err, "can't read " + missing + ": ")) << unread.err;
  }
  Outcome batch = Olagent({"olusr", "--batch", "-"}, "capabilities\nrpc 'unclosed\n");
  EXPECT_EQ(2, batch.status);
  EXPECT_TRUE(Has(batch.err, "batch line 2: a single quote is not closed")) << batch.err;
  Outcome help = Olagent({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(Has(help.out, "usage: olagent [options] CONTAINER REQUEST...")) << help.out;
}

TEST_F(OlagentTest, ContainerNamesArePassedAsTheyStand) {
  // Near misses of the real names, another letter case, the empty name and one that starts like
  // the guest subcommand. All of them reach the plugin's own check and end with 3, not with the 2
  // of a usage error.
  for (const char* name : {"olsv", "olsvcx", "OLUSR", "", "guests"}) {
    SCOPED_TRACE(name);
    Outcome r = Olagent({name, "capabilities"});
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, std::string("the plugin did not load in container \"") + name + "\"")) << r.err;
  }
}

// A redirect in one run is restored by the next: the backup lasts in the guest's registry.
TEST_F(OlagentTest, RedirectInOneRunIsRestoredByTheNext) {
  // Cancel answers the log-off box, so the session stays on and the next run starts from what this
  // one left.
  Outcome redirect = Olagent({"--answer", "cancel", "olusr", "redirect", "documents=Docs"});
  ASSERT_EQ(0, redirect.status) << redirect.err;
  // The short form documents=Docs is turned into the plugin's own argument text, where the 4
  // matches the four bytes of Docs.
  EXPECT_TRUE(Has(redirect.out, "rpc yeltusability.redirectshell \"documents 1 4 Docs\": success true, reply \"\""))
      << redirect.out;
  EXPECT_TRUE(Has(redirect.out, "(style 0x1041)")) << redirect.out;
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "User Shell Folders: \"\\\\yeltsrv\\Shared Folders\\Docs\"")) << show.out;
  // The backup keeps the text with %USERPROFILE% unexpanded. The expanded path would name the same
  // folder, but the restore could not put the original value back from it.
  EXPECT_TRUE(Has(show.out, "backup:             \"%USERPROFILE%\\Documents\"\n"
                            "    put there:          [\"\\\\yeltsrv\\Shared Folders\\Docs\"]\n"))
      << show.out;

  // A new process with nothing in memory: all it knows of the old place comes from the backup in
  // the saved registry.
  Outcome restore = Olagent({"--answer", "cancel", "olusr", "restore", "documents"});
  ASSERT_EQ(0, restore.status) << restore.err;
  show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "User Shell Folders: \"%USERPROFILE%\\Documents\"")) << show.out;
  EXPECT_TRUE(Has(show.out, "SHGetFolderPathW:   \"C:\\Users\\user\\Documents\"")) << show.out;
  // The restore has to remove both the backup and the list of places beside it. A backup left
  // behind would look like a redirect still in force.
  EXPECT_FALSE(Has(show.out, "backup:             \"%USERPROFILE%\\Documents\"")) << show.out;
  EXPECT_FALSE(Has(show.out, "Docs\"]\n")) << "the record goes with the backup\n" << show.out;
}

// The share helper's registry source on another server than its query source: the plugin's
// record of where it put Documents lets the restore find it there, over two redirects.
TEST_F(OlagentTest, RestoreFindsAFolderPutBelowTheRegistrySourcesRoot) {
  ASSERT_EQ(0, Olagent({"guest", "set", "registry-root", "\\\\otherhost\\Shared Folders"}).status);
  // Two redirects in two runs. At the second one the folder already points to A, and that value
  // must not replace the backup of the first.
  for (const char* share : {"documents=A", "documents=B"}) {
    Outcome redirect = Olagent({"--answer", "cancel", "olusr", "redirect", share});
    ASSERT_EQ(0, redirect.status) << redirect.err;
  }
  // The backup is still the original text, while the list of places has grown to both shares in
  // the order they were used.
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "backup:             \"%USERPROFILE%\\Documents\"\n"
                            "    put there:          [\"\\\\otherhost\\Shared Folders\\A\"; "
                            "\"\\\\otherhost\\Shared Folders\\B\"]\n"))
      << show.out;
  ASSERT_EQ(0, Olagent({"--answer", "cancel", "olusr", "restore", "documents"}).status);
  show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "User Shell Folders: \"%USERPROFILE%\\Documents\"")) << show.out;
  // The closing quote is part of the pattern, so a value that ends in the share is found in any
  // line of the report, the folder's own value and the list of places alike.
  EXPECT_FALSE(Has(show.out, "Shared Folders\\A\"")) << show.out;
  EXPECT_FALSE(Has(show.out, "Shared Folders\\B\"")) << show.out;
}

// The exit status says whether the plugin did what was asked: 1 when it answered with
// failure or had no handler, in a batch when any request did; the output is the same.
TEST_F(OlagentTest, ExitStatusFollowsThePluginsAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string batch;
    int status;
    const char* printed;
    const char* notPrinted = nullptr;
  } cases[] = {
      {"a capability query", {"olusr", "capabilities"}, "", 0, "capabilities: 13"},
      {"an RPC answered success false", {"olusr", "rpc", "yeltusability.redirectshell", "desktop 1 9 A"}, "", 1,
       ": success false, reply \"Invalid arguments. Expected bytes for yeltShare.\""},
      {"an RPC answered success true", {"olusr", "rpc", "yeltusability.redirectshell", ""}, "", 0, ": success true"},
      {"no such command", {"olsvc", "rpc", "yeltusability.redirectshell", "desktop 0"}, "", 1, "no such command"},
      {"an option answered false", {"olusr", "set-option", "mapRootYeltShare", "0"}, "", 1,
       "set-option mapRootYeltShare \"0\": false"},
      {"an option of the other container", {"olsvc", "set-option", "mapRootYeltShare", "1"}, "", 1,
       ": false\n(container \"olsvc\" has no handler of the option \"mapRootYeltShare\": its one option is "
       "linkRootYeltShare; mapRootYeltShare is olusr's)"},
      {"an option of no container", {"olusr", "set-option", "mapRoot", "1"}, "", 1,
       ": false\n(container \"olusr\" has no handler of the option \"mapRoot\": its one option is mapRootYeltShare)"},
      {"the container's own option answered false", {"olsvc", "set-option", "linkRootYeltShare", "2"}, "", 1,
       "linkRootYeltShare \"2\": false\n", "has no handler"},
      {"an option answered true", {"olusr", "set-option", "mapRootYeltShare", "1"}, "", 0, ": true"},
      {"a batch with one refused request", {"olusr", "--batch", "-"},
       "set-option mapRootYeltShare 2\nrpc yeltusability.redirectshell 'pictures x'\ncapabilities\n", 1,
       "capabilities: 13"},
      {"a batch of done requests", {"olusr", "--batch", "-"}, "capabilities\nset-option mapRootYeltShare 1\n", 0,
       "set-option mapRootYeltShare \"1\": true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Olagent(c.args, c.batch);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.printed)) << r.out;
    if (c.notPrinted) {
      EXPECT_FALSE(Has(r.out, c.notPrinted)) << r.out;
    }
  }
}

// redirect and restore print what the plugin did with each folder named and exit 1 when it
// didn't do one, as the plugin's own log of that request says; a request that names no folder
// of the table, or one twice, or no share, is refused before the guest is touched.
TEST_F(OlagentTest, RedirectAndRestoreSayWhatThePluginDidWithEachFolder) {
  ASSERT_EQ(0, Olagent({"guest", "set", "shares", "Docs, Music"}).status);
  ASSERT_EQ(0, Olagent({"guest", "set", "message-box", "cancel"}).status);
  Outcome shown = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(shown.out, "shares                       Docs,Music\n")) << shown.out;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // in standard output, each on a line of its own
    const char* err;                 // in standard error, or null
  };
  const Case cases[] = {
      {"both redirected", {"olusr", "redirect", "documents=Docs", "music=Music"}, 0,
       {"documents: redirected to the share \"Docs\"", "music: redirected to the share \"Music\""}, nullptr},
      {"already there counts as done", {"olusr", "redirect", "music=Music"}, 0,
       {"music: redirected to the share \"Music\""}, nullptr},
      {"a set that fails", {"--fault", "SHSetFolderPathW=0x80070005", "olusr", "redirect", "pictures=Docs"}, 1,
       {"pictures: NOT redirected to the share \"Docs\": the plugin refused it (its log says why)"}, nullptr},
      {"one of two without the lock", {"--fault", "CreateMutexW=false", "olusr", "restore", "documents", "desktop"}, 1,
       {"documents: NOT restored: the plugin refused it (its log says why); a backup it has is kept",
        "desktop: NOT restored: the plugin refused it (its log says why); a backup it has is kept"}, nullptr},
      {"redirection disabled for the account", {"--profile-type", "roaming", "olusr", "restore", "music"}, 1,
       {"music: NOT restored: folder redirection is disabled for this user account; a backup it has is kept"},
       nullptr},
      {"a container without the command", {"olsvc", "restore", "music"}, 1,
       {"music: NOT restored: container \"olsvc\" has no yeltusability.redirectshell command; a backup it has "
        "is kept"}, nullptr},
      {"a share the host doesn't offer is told and delivered", {"olusr", "redirect", "desktop=Films"}, 0,
       {"desktop: redirected to the share \"Films\""},
       "olagent: the host offers no share Films: guest set shares \"Docs,Music,Films\" adds it\n"},
      {"both restored", {"olusr", "restore", "documents", "music", "desktop"}, 0,
       {"documents: restored (set back to its backup, or it wasn't on a share)",
        "music: restored (set back to its backup, or it wasn't on a share)",
        "desktop: restored (set back to its backup, or it wasn't on a share)"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Olagent(c.args);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(r.out, "\n" + line + "\n")) << r.out;
    if (c.err != nullptr) {
      EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    }
  }
  const std::string before = Snapshot();
  for (std::vector<std::string> refused : {std::vector<std::string>{"olusr", "redirect", "documnets=Docs"},
                                           {"olusr", "redirect", "documents="},
                                           {"olusr", "restore", "music", "music"}}) {
    SCOPED_TRACE(refused.back());
    Outcome r = Olagent(refused);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, "; nothing was delivered\n")) << r.err;
    EXPECT_EQ("", r.out);
  }
  EXPECT_EQ(before, Snapshot());
}

// One container process for a whole batch: after a Cancel no further prompt comes.
TEST_F(OlagentTest, BatchIsOneContainerProcess) {
  Outcome r = Olagent({"--answer", "cancel", "--json", "olusr", "--batch", "-"},
                  "redirect documents=Docs\n\n# the user said Cancel: no more prompts\nrestore documents\n"
                  "redirect music=Music\n");
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<std::string> lines;
  std::istringstream ss(r.out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // Five lines of input give three reports: the empty line and the one that starts with # deliver
  // nothing.
  ASSERT_EQ(3u, lines.size()) << r.out;
  size_t boxes = 0;
  // Counts the boxes over the whole output. Each match is stepped over by one character before the
  // next search, and the loop ends when nothing more is found.
  for (size_t at = 0; (at = r.out.find("\"caption\":\"Orlavi Tools\"", at)) != std::string::npos; ++at) ++boxes;
  EXPECT_EQ(1u, boxes) << r.out;
  // These parts are compared as text, so they fix the order of the fields in a line and not just
  // their values.
  EXPECT_TRUE(Has(lines[0], "{\"request\":\"redirect documents=Docs\",\"container\":\"olusr\",\"answer\":{"
                            "\"command\":\"yeltusability.redirectshell\",\"argument\":\"documents 1 4 Docs\"")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"log\":[{\"domain\":\"yeltUsability\",\"level\":\"debug\",\"source\":\"g_log\","
                            "\"text\":\"rpc call: yeltusability.redirectshell, args = documents 1 4 Docs\"}"))
      << lines[0];
}

// After a log-off the session's connections go; the remembered drive comes back at the
// next logon, which is the next run. So also when the saved count is at its most and stays.
struct LogOffCase {
  const char* name;
  const char* countBefore;  // the saved count of log-offs
  const char* countAfter;
};
// The counts are texts because they are put into a JSON file and looked for in a report. The
// second is the largest 32-bit int: one more log-off must leave it there and not wrap to a
// negative number.
const LogOffCase kLogOffCases[] = {
    {"FirstLogOff", "0", "1"},
    {"CountAtItsMost", "2147483647", "2147483647"},
};
// Adds the parameter to the existing fixture. WithParamInterface is used because TestWithParam
// would bring in a second Test base.
class LogOffSession : public OlagentTest, public testing::WithParamInterface<LogOffCase> {};

TEST_P(LogOffSession, EndsTheSessionAndTheNextRunLogsOn) {
  const LogOffCase& c = GetParam();
  // Gives the session a connection that it can lose, and a remembered drive that can come back.
  ASSERT_EQ(0, Olagent({"olusr", "set-option", "mapRootYeltShare", "1"}).status);
  EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n"));
  const std::string state = guest_ + "/state/";
  fs::remove(state + "manifest.json");  // the count is written by hand
  // The pattern needs the exact spacing of the saved file. If it matched nothing, the file would
  // stay as it was and the row with the largest count would end at 1. The first row replaces 0
  // with 0.
  WriteFile(state + "session.json", std::regex_replace(ReadFile(state + "session.json"),
                                                       std::regex("\"logoffs\": 0"),
                                                       std::string("\"logoffs\": ") + c.countBefore));
  Outcome r = Olagent({"--answer", "ok", "olusr", "redirect", "documents=Docs"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "log-off: the user was logged off")) << r.out;
  // Showing the guest doesn't log the user on, so the state after the log-off can be looked at:
  // the drive is no longer connected, but it is still remembered.
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, std::string("session logged off, log-offs so far: ") + c.countAfter)) << show.out;
  EXPECT_FALSE(Has(show.out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n")) << show.out;
  EXPECT_TRUE(Has(show.out, "remembered: Z:")) << show.out;

  // A run with a container is what logs on again. The drive is then connected from its remembered
  // entry, with no request to map it.
  ASSERT_EQ(0, Olagent({"olusr", "capabilities"}).status);
  show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "session logged on")) << show.out;
  EXPECT_TRUE(Has(show.out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n")) << show.out;
}
INSTANTIATE_TEST_SUITE_P(Counts, LogOffSession, testing::ValuesIn(kLogOffCases),
                         [](const auto& i) { return std::string(i.param.name); });

// `show` is `guest show`, read through the Win32 calls a real machine answers: the common
// desktop is listed with FindFirstFileW (its links only: no folder, and no host link, which
// is no file of the guest), both accounts' root shares through the registry, and the
// connections through the network provider.
TEST_F(OlagentTest, ShowReadsTheGuestThroughWin32Calls) {
  // The first run puts the link on the common desktop, the second maps the drive, and both
  // accounts then have something to show.
  ASSERT_EQ(0, Olagent({"olsvc", "set-option", "linkRootYeltShare", "1"}).status);
  ASSERT_EQ(0, Olagent({"olusr", "set-option", "mapRootYeltShare", "1"}).status);
  const std::string desktop = guest_ + "/drives/C/Users/Public/Desktop";
  // Three things that must stay out of the list: a folder and a host link whose names end like a
  // link's, and a plain file of another type. The host link's target exists, so a listing that
  // followed it would find a real file.
  fs::create_directory(desktop + "/folder.lnk");
  fs::create_symlink(tmp_ + "/stdin", desktop + "/host.lnk");
  WriteFile(desktop + "/notes.txt", "x");
  const uintmax_t size = fs::file_size(desktop + "/Orlavi Shared Folders.lnk");

  Outcome show = Olagent({"--trace", "show"});
  ASSERT_EQ(0, show.status) << show.err;
  // The trace goes to standard error, so the report has to be the same text as the one from guest
  // show.
  EXPECT_EQ(Olagent({"guest", "show"}).out, show.out);
  // The empty line straight after the one link is part of the match: a second entry in the list
  // would break it.
  EXPECT_TRUE(Has(show.out, "Desktop links (C:\\Users\\Public\\Desktop)\n  Orlavi Shared Folders.lnk  (" +
                                std::to_string(size) + " bytes)\n\n"))
      << show.out;
  EXPECT_TRUE(Has(show.out, "  system  MRU RootShare: \"\\\\yeltsrv\\Shared Folders\"")) << show.out;
  EXPECT_TRUE(Has(show.out, "  current:    Z:  \\\\yeltsrv\\Shared Folders\n"
                            "  remembered: Z:  \\\\yeltsrv\\Shared Folders\n"))
      << show.out;
  // The report alone could have been read from the saved files. These lines prove that the values
  // came through the emulated Win32 calls.
  for (const char* call : {"[trace] FindFirstFileW(\"C:\\Users\\Public\\Desktop\\*\")",
                           "[trace] WNetOpenEnumW(scope=1,", "[trace] WNetOpenEnumW(scope=3,",
                           "[trace] RegOpenKeyExW(HKU, \"S-1-5-18\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare\""}) {
    EXPECT_TRUE(Has(show.err, call)) << call << "\n" << show.err;
  }

  // Taking the link away leaves the three other entries on the desktop, and the list must still
  // say none.
  ASSERT_EQ(0, Olagent({"olsvc", "set-option", "linkRootYeltShare", "0"}).status);
  EXPECT_TRUE(Has(Olagent({"show"}).out, "Desktop links (C:\\Users\\Public\\Desktop)\n  none\n")) << "unlinked";
  EXPECT_EQ(2, Olagent({"show", "more"}).status);
}

// Every value type as regedit writes it, with the names and data that are easy to get wrong.
const char kAllTypes[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Seed]\r\n"
    "@=\"default\"\r\n"
    "\"quote\\\"and\\\\slash\"=\"C:\\\\Path \\\"x\\\"\"\r\n"
    "\"empty\"=\"\"\r\n"
    "\"dword\"=dword:0000000a\r\n"
    "\"shortDword\"=hex(4):01,02\r\n"
    "\"qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"none\"=hex(0):\r\n"
    "\"odd\"=hex(1):41,00,42\r\n"
    "\"noNul\"=hex(1):41,00\r\n"
    "\"expand\"=hex(2):25,00,55,00,25,00,00,00\r\n"
    "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\r\n"
    "  2f,30,31,32\r\n"
    "\"type99\"=hex(63):ff\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Seed\\Empty]\r\n"
    "\r\n"
    "[HKEY_USERS\\S-1-5-18\\Software\\Seed]\r\n"
    "\"system\"=\"yes\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed]\r\n"
    "\"machine\"=dword:ffffffff\r\n"
    "\r\n";

TEST_F(OlagentTest, ExportImportExportIsByteIdentical) {
  WriteFile(tmp_ + "/seed.reg", kAllTypes);
  Outcome import = Olagent({"guest", "import-reg", tmp_ + "/seed.reg"});
  ASSERT_EQ(0, import.status) << import.err;
  // This first export is the reference: the text goes into a second guest below and has to come
  // out the same.
  std::string first = ExportAll(guest_);
  // Each value is written back in regedit's own form.
  std::string seedKey = kAllTypes + std::string(kAllTypes).find("[HKEY_CURRENT_USER");
  // Cuts the current user's two keys out of the seed, from the first HKEY_CURRENT_USER line up to
  // the HKEY_USERS one, so that they can be looked for as one block.
  seedKey = seedKey.substr(0, seedKey.find("[HKEY_USERS"));
  const std::string user = "[HKEY_CURRENT_USER", sid = "[HKEY_USERS\\S-1-5-21-3623811015-3361044348-30300820-1001";
  std::string expectedKey = seedKey;
  // An export names the user's hive by its SID, so the expected block is rewritten to match. The
  // loop ends because the SID form doesn't contain the text that is searched for.
  for (size_t at; (at = expectedKey.find(user)) != std::string::npos;) expectedKey.replace(at, user.size(), sid);
  EXPECT_TRUE(Has(first, expectedKey)) << first;
  EXPECT_TRUE(Has(first, "[HKEY_USERS\\S-1-5-18\\Software\\Seed]\r\n\"system\"=\"yes\"\r\n")) << first;
  // Position 0 means that the export starts with the header and the first root, with nothing
  // before them.
  EXPECT_EQ(0u, first.find("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n")) << first;

  std::string copy = tmp_ + "/copy";
  WriteFile(tmp_ + "/first.reg", first);
  // The copy is a folder that doesn't exist yet, so the import goes into a new default guest. If
  // that guest had anything the first lacks, or kept its keys in another order, the two exports
  // would differ.
  std::string saved = guest_;
  guest_ = copy;
  ASSERT_EQ(0, Olagent({"guest", "import-reg", tmp_ + "/first.reg"}).status);
  guest_ = saved;
  EXPECT_EQ(first, ExportAll(copy));

  // A key alone, and as regedit writes the file.
  Outcome key = Olagent({"guest", "export-reg", "--utf16", "-o", tmp_ + "/key.reg", "HKLM\\SOFTWARE\\Seed"});
  ASSERT_EQ(0, key.status) << key.err;
  std::string expected = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed]\r\n"
                         "\"machine\"=dword:ffffffff\r\n\r\n";
  // A little-endian byte-order mark, then each character followed by a zero byte, as W gives 57
  // 00. That is right only because the expected text is plain ASCII.
  std::string utf16 = "\xFF\xFE";
  for (char c : expected) utf16 += std::string{c, '\0'};
  EXPECT_EQ(utf16, ReadFile(tmp_ + "/key.reg"));
}

TEST_F(OlagentTest, RegeditUtf16FileImports) {
  // Has letters beyond ASCII in a name and in a value, a hex list continued on a second line, and
  // a key line with a minus sign, which deletes the key.
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability]\r\n"
      u"\"mappedDriveLetter\"=\"Y\"\r\n"
      u"\"Grüße\"=\"Straße €\"\r\n"
      u"\"long\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,4c,\\\r\n"
      u"  00,45,00,25,00,00,00\r\n"
      u"\r\n"
      u"[-HKEY_CURRENT_USER\\Network]\r\n\r\n";
  std::string bytes = "\xFF\xFE";
  // Low byte first: € is U+20AC and becomes AC 20. Each of these characters fits in one 16-bit
  // unit, so none needs a surrogate pair.
  for (char16_t c : text) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  WriteFile(tmp_ + "/regedit.reg", bytes);
  Outcome r = Olagent({"guest", "import-reg", tmp_ + "/regedit.reg"});
  ASSERT_EQ(0, r.status) << r.err;
  Outcome e = Olagent({"guest", "export-reg", "HKEY_CURRENT_USER\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability"});
  // Without --utf16 the export is UTF-8, so the texts read from the UTF-16 file can be compared
  // with ordinary literals.
  EXPECT_TRUE(Has(e.out, "\"mappedDriveLetter\"=\"Y\"\r\n\"Grüße\"=\"Straße €\"\r\n")) << e.out;
  // The list has to be broken after the same byte as in the imported file, or an export could not
  // match regedit's byte for byte.
  EXPECT_TRUE(Has(e.out, "\"long\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,4c,\\\r\n"
                         "  00,45,00,25,00,00,00\r\n")) << e.out;
  EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, "mappedDriveLetter: \"Y\""));
  // The minus line removed the key, and the export of a key that isn't there ends with 1.
  EXPECT_EQ(1, Olagent({"guest", "export-reg", "HKCU\\Network"}).status);
}

// A key `depth` levels below HKEY_CURRENT_USER, each level named `name`.
std::string DeepKey(size_t depth, const std::string& name = "k") {
  std::string path = "HKEY_CURRENT_USER";
  // The root is not counted: a depth of 2 gives HKEY_CURRENT_USER\k\k, and 512 is the deepest key
  // the registry takes.
  for (size_t i = 0; i < depth; ++i) path += "\\" + name;
  return path;
}

const std::string kRegHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// Key and value names fold as the emulated registry folds them, Latin-1 letters too, so a
// file's two spellings of one name are one key (or value) for olagent as for the plugin.
TEST_F(OlagentTest, NamesFoldAsTheRegistryFoldsThem) {
  // Both blocks name the same key and the same value in different case. The spelling that came
  // first stays, Grüße and ä, and the data that came last wins, so the export holds one key with
  // one value of 2.
  WriteFile(tmp_ + "/fold.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Fold\\Grüße]\r\n\"ä\"=\"1\"\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Fold\\GRÜßE]\r\n\"Ä\"=\"2\"\r\n\r\n");
  ASSERT_EQ(0, Olagent({"guest", "import-reg", tmp_ + "/fold.reg"}).status);
  Outcome e = Olagent({"guest", "export-reg", "HKCU\\Software\\Fold"});
  const std::string key = "[HKEY_USERS\\S-1-5-21-3623811015-3361044348-30300820-1001\\Software\\Fold";
  EXPECT_EQ("Windows Registry Editor Version 5.00\r\n\r\n" + key + "]\r\n\r\n" + key +
                "\\Grüße]\r\n\"ä\"=\"2\"\r\n\r\n",
            e.out);
}

// A guest saved while names folded fewer letters may hold two keys, values or file records
// whose names now fold alike. Its load refuses it, naming both, and leaves the guest as it is;
// names that still differ load.
TEST_F(OlagentTest, LoadRefusesTwoSpellingsOfOneName) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  const std::string state = guest_ + "/state/";
  fs::remove(state + "manifest.json");  // the files below are written by hand
  const std::string key = "[HKEY_USERS\\S-1-5-21-3623811015-3361044348-30300820-1001\\Software\\";
  // The added text goes after the hive that was saved. It is empty for the row on file records,
  // which replaces its whole file instead.
  struct Case {
    const char* name;
    const char* file;
    std::string added;
    std::vector<std::string> message;  // none when the file loads
  } cases[] = {
      {"sibling keys", "user.reg", key + "\xce\xa3]\r\n\r\n" + key + "\xcf\x83]\r\n\r\n",  // Σ, σ
       {"user.reg: the keys ", "Software\\\\\xce\xa3\" and ", "Software\\\\\xcf\x83\"",
        " differ only in letter case, and the registry holds them as one key"}},
      {"values of one key", "user.reg", key + "Fold]\r\n\"\xc3\xbf\"=\"1\"\r\n\"\xc5\xb8\"=\"2\"\r\n\r\n",  // ÿ, Ÿ
       {"user.reg: the values \"\xc3\xbf\" and \"\xc5\xb8\" of the key ",
        " differ only in letter case, and the registry holds them as one value"}},
      {"file records", "files.json", "",
       {"files.json: \"attributes\" holds \"C:\\\\\xc3\x89\" and \"C:\\\\\xc3\xa9\": they differ only in letter case"}},
      {"names that still differ", "user.reg", key + "\xc3\x9f]\r\n\r\n" + key + "SS]\r\n\r\n", {}},  // ß, SS
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = state + c.file;
    const std::string good = ReadFile(path);
    WriteFile(path, c.added.empty() ? "{\"attributes\": {\"C:\\\\\xc3\xa9\": 1, \"C:\\\\\xc3\x89\": 1}, \"heldOpen\": {}}"
                                    : good + c.added);
    // Taken after the file was changed, so it holds the two spellings; a load that merged or
    // dropped one of them would show as a difference.
    const std::string before = Snapshot();
    Outcome r = Olagent({"olusr", "capabilities"});
    if (c.message.empty()) {
      EXPECT_EQ(0, r.status) << r.err;
    } else {
      EXPECT_EQ(4, r.status) << r.err;
      for (const std::string& part : c.message) EXPECT_TRUE(Has(r.err, part)) << r.err;
      EXPECT_EQ(before, Snapshot());
    }
    WriteFile(path, good);
    // The row that loads may save a generation with a manifest, and a file written by hand after
    // that would be refused for not matching it. Removing a file that isn't there is no error.
    fs::remove(state + "manifest.json");
  }
}

TEST_F(OlagentTest, SyntaxErrorNamesTheLineAndImportsNothing) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  std::string before = Snapshot();
  // A string of one zero byte. Written inside a literal the byte would end the text when the
  // literal is turned into a string.
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"no header", "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n",
       "line 1: expected the header \"Windows Registry Editor Version 5.00\""},
      {"bad dword", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\"\n\"b\"=dword:xyz\n",
       "line 5: expected dword: followed by one to eight hex digits"},
      {"bad hex on a continued line",
       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n  0g\r\n",
       "line 4: expected a hex digit or a comma in hex data, found 'g'"},
      {"value before a key", "Windows Registry Editor Version 5.00\n\n\"a\"=\"1\"\n",
       "line 3: expected a key line [...] before the first value"},
      {"unknown root", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\"\n[HKEY_NOWHERE\\A]\n",
       "line 5: unknown registry root \"HKEY_NOWHERE\""},
      {"unclosed string", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\n",
       "line 4: expected a closing double quote"},
      {"missing equals", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"a\" \"1\"\n",
       "line 4: expected '=' after the value name"},
      // A hex list cut off by a truncated file, or by a continued line that lost its rest.
      {"hex list cut after a comma", kRegHeader + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex(2):25,00,55,",
       "line 4: expected a byte after the last comma: the hex data is cut off"},
      {"hex list cut within a byte", kRegHeader + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,02,0\r\n",
       "line 4: expected bytes of two hex digits separated by commas, found \"0\""},
      {"continued hex list cut by an empty line",
       kRegHeader + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,02,\\\r\n\r\n\"b\"=\"1\"\r\n",
       "line 4: expected a byte after the last comma: the hex data is cut off"},
      // What Windows' registry can't hold: nothing of the file is imported.
      {"key one level too deep", kRegHeader + "[HKEY_CURRENT_USER\\A]\r\n\r\n[" + DeepKey(513) + "]\r\n",
       "line 5: the key is 513 levels deep below its hive's root: the registry holds at most 512"},
      {"key far too deep", kRegHeader + "[" + DeepKey(20000) + "]\r\n\"a\"=\"1\"\r\n",
       "line 3: the key is 20000 levels deep below its hive's root: the registry holds at most 512"},
      {"key name one character too long", kRegHeader + "[HKEY_CURRENT_USER\\A\\" + std::string(256, 'n') + "]\r\n",
       "line 3: the key name \"" + std::string(40, 'n') +
           "...\" is 256 characters long: a registry key name has at most 255"},
      {"value name one character too long",
       kRegHeader + "[HKEY_CURRENT_USER\\A]\r\n\"" + std::string(16384, 'v') + "\"=\"1\"\r\n",
       "line 4: the value name \"" + std::string(40, 'v') +
           "...\" is 16384 characters long: a registry value name has at most 16383"},
      {"NUL in a key name", kRegHeader + "[HKEY_CURRENT_USER\\A\\b" + nul + "c]\r\n",
       "line 3: the key name \"b\\0c\" holds a NUL character, which a registry key name can't hold"},
      {"NUL in a value name", kRegHeader + "[HKEY_CURRENT_USER\\A]\r\n\"v" + nul + "\"=\"1\"\r\n",
       "line 4: the value name \"v\\0\" holds a NUL character, which a registry value name can't hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp_ + "/bad.reg", c.file);
    Outcome r = Olagent({"guest", "import-reg", tmp_ + "/bad.reg"});
    // The command line was fine and the file was not, so the status is 1 and not the 2 of a usage
    // error.
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was imported")) << r.err;
    // Several rows hold good keys or values ahead of the bad line. An unchanged snapshot shows
    // that the file is checked to its end before any of it goes into the registry.
    EXPECT_EQ(before, Snapshot());
  }
}

// A real guest's export seeds the simulated user whatever its SID; a second account in the
// same file is refused, as its keys would overwrite the first one's.
TEST_F(OlagentTest, OneFileSeedsOneUsersHive) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  const std::string own = "S-1-5-21-3623811015-3361044348-30300820-1001";
  const std::string other = "S-1-5-21-1-2-3-1004", second = "S-1-5-21-1-2-3-1005";
  auto key = [](const std::string& root, const char* value) {
    return "[" + root + "\\Software\\Seed]\r\n\"" + value + "\"=\"" + value + "\"\r\n\r\n";
  };
  // The letters expected in the user's hive. In the first row c is left out, because it goes to
  // the system account.
  struct Case {
    const char* name;
    std::string file;
    std::string refused;  // the message, or "" when the file imports
    std::vector<const char*> userValues;
  } cases[] = {
      {"current user and another SID", key("HKEY_CURRENT_USER", "a") + key("HKEY_USERS\\" + other, "b") +
                                           key("HKEY_USERS\\S-1-5-18", "c") + key("HKU\\" + other, "d"),
       "", {"a", "b", "d"}},
      {"one SID written in two cases", key("HKU\\" + other, "e") + key("HKU\\s-1-5-21-1-2-3-1004", "f"), "", {"e", "f"}},
      {"two other accounts", key("HKU\\" + other, "g") + key("HKEY_USERS\\" + second, "h"),
       "line 6: a second account \"" + second + "\" under HKEY_USERS: this file's keys of \"" + other +
           "\" are the user's hive already, and one file seeds one user only",
       {}},
      {"the user's own SID and another", key("HKU\\" + own, "i") + key("HKU\\" + other, "j"),
       "line 6: a second account \"" + other + "\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from a default guest, so a value of the row before can't stand in for one
    // that this row failed to import.
    ASSERT_EQ(0, Olagent({"guest", "reset"}).status);
    std::string before = Snapshot();
    WriteFile(tmp_ + "/seed.reg", kRegHeader + c.file);
    Outcome r = Olagent({"guest", "import-reg", tmp_ + "/seed.reg"});
    if (!c.refused.empty()) {
      EXPECT_EQ(1, r.status);
      EXPECT_TRUE(Has(r.err, c.refused)) << r.err;
      EXPECT_TRUE(Has(r.err, "nothing was imported")) << r.err;
      EXPECT_EQ(before, Snapshot());
      continue;
    }
    ASSERT_EQ(0, r.status) << r.err;
    Outcome user = Olagent({"guest", "export-reg", "HKCU\\Software\\Seed"});
    std::string expected = "[HKEY_USERS\\" + own + "\\Software\\Seed]\r\n";
    // The values must follow the key line in this order with nothing between them, though they
    // came under up to three different names for the same hive.
    for (const char* v : c.userValues) expected += std::string("\"") + v + "\"=\"" + v + "\"\r\n";
    EXPECT_TRUE(Has(user.out, expected)) << user.out;
  }
  // The first row did import a key for the system account, so its absence also shows that a reset
  // clears that hive.
  Outcome system = Olagent({"guest", "export-reg", "HKU\\S-1-5-18\\Software\\Seed"});
  EXPECT_EQ(1, system.status) << system.out;  // the last import held no system key
}

// Names and depths right at Windows' limits are kept, and come back from the saved guest.
TEST_F(OlagentTest, KeysAtTheRegistryLimitsImportAndExport) {
  // Each length is one below a refusal in the syntax test: 255 against 256 for a key name, 16383
  // against 16384 for a value name, and 512 levels against 513.
  const std::string longKey = "HKEY_CURRENT_USER\\A\\" + std::string(255, 'n');
  const std::string valueLine = "\"" + std::string(16383, 'v') + "\"=dword:00000001\r\n";
  WriteFile(tmp_ + "/limits.reg", kRegHeader + "[" + DeepKey(512) + "]\r\n\"deep\"=\"1\"\r\n\r\n[" + longKey +
                                       "]\r\n" + valueLine + "\r\n");
  Outcome r = Olagent({"guest", "import-reg", tmp_ + "/limits.reg"});
  ASSERT_EQ(0, r.status) << r.err;
  Outcome deep = Olagent({"guest", "export-reg", DeepKey(512)});
  EXPECT_EQ(0, deep.status) << deep.err;
  // A failure prints the length only, since the output can run to many thousands of characters.
  EXPECT_TRUE(Has(deep.out, "\"deep\"=\"1\"\r\n")) << deep.out.size();
  Outcome named = Olagent({"guest", "export-reg", longKey});
  EXPECT_EQ(0, named.status) << named.err;
  EXPECT_TRUE(Has(named.out, valueLine)) << named.out.size();
}

// A crash between writing a save and committing it leaves the guest as it was.
TEST_F(OlagentTest, KillAtCommitLeavesThePreviousGuest) {
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "win7"}).status);
  std::string before = Snapshot();
  // Exports through olagent as well as reading the files, so the old state is shown to load after
  // a crash and not just to be there.
  std::string exportBefore = ExportAll(guest_);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"a setting", {"guest", "set", "os-type", "winxp"}},
      {"a redirect", {"--answer", "cancel", "olusr", "redirect", "documents=Docs"}},
      {"an import", {"guest", "import-reg", tmp_ + "/seed.reg"}},
  };
  WriteFile(tmp_ + "/seed.reg", kAllTypes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable makes olagent end itself by SIGKILL at the point between writing and
    // committing. Nothing can clean up after that signal, so the folder is left as a real crash
    // would leave it.
    Outcome r = Olagent(c.args, "", {"YU_GUEST_CRASH_BEFORE_COMMIT=1"});
    EXPECT_EQ(-SIGKILL, r.status) << r.err;
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(exportBefore, ExportAll(guest_));
  }
  // The next run goes on from the old generation and clears what the crash left.
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "winxp"}).status);
  EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, "os-type                      6\n"));
  int generations = 0;
  for (const auto& e : fs::directory_iterator(guest_)) {
    // The generations are the folders whose names start with "state."; the link itself is called
    // state, without the dot, and isn't counted.
    if (e.path().filename().string().rfind("state.", 0) == 0) ++generations;
  }
  // One is left after three crashes and a save, so the unfinished generations and the one that was
  // replaced are both gone.
  EXPECT_EQ(1, generations);
}

// A damaged guest gives a clear error and is never written over.
TEST_F(OlagentTest, DamagedGuestIsReportedAndLeftAlone) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  std::string settings = fs::read_symlink(guest_ + "/state").string() + "/settings.json";
  struct Case {
    const char* name;
    const char* file;
    const char* content;
    const char* message;
  } cases[] = {
      {"settings not JSON", "settings.json", "{\"osType\": 10,", "settings.json: not valid JSON"},
      {"setting of the wrong type", "settings.json", "{\"osType\": \"ten\"}", "settings.json: \"osType\" must be an integer"},
      {"unknown setting", "settings.json", "{\"colour\": 1}", "settings.json: unknown setting \"colour\""},
      {"variable name with =", "settings.json", "{\"environment\": [{\"name\": \"A=B\", \"value\": \"1\"}]}",
       "settings.json: \"environment.name\" must be a name without ="},
      {"hive with a syntax error", "user.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\x",
       "user.reg: line 3: expected ']' at the end of the key line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = guest_ + "/state/" + c.file;
    std::string good = ReadFile(path);
    // The manifest is left in place, yet the messages expected are about the content: a file that
    // can't be read as what it is gets reported for that, not for its changed size.
    WriteFile(path, c.content);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"guest", "show"}, std::vector<std::string>{"olusr", "capabilities"},
          std::vector<std::string>{"guest", "set", "os-type", "6"}}) {
      // Three kinds of run: one that only reads, one with a container and one that sets a value.
      // The last would have an easy way to write a good file over the damaged one, so the bytes
      // are compared after each.
      Outcome r = Olagent(args);
      EXPECT_EQ(4, r.status) << args[0];
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
      EXPECT_EQ(c.content, ReadFile(path));
    }
    // The exact old bytes go back, so the manifest fits again and the next row meets one damaged
    // file only.
    WriteFile(path, good);
  }
  // A folder that holds other things is not taken for a guest.
  WriteFile(tmp_ + "/other/notes.txt", "");
  fs::create_directories(tmp_ + "/other");
  WriteFile(tmp_ + "/other/notes.txt", "mine");
  // Points the fixture at a folder with a file that isn't a guest's. olagent must neither treat it
  // as empty and make a guest there nor touch the file.
  guest_ = tmp_ + "/other";
  Outcome r = Olagent({"guest", "show"});
  EXPECT_EQ(4, r.status);
  EXPECT_TRUE(Has(r.err, "holds other files (notes.txt) but no guest")) << r.err;
  EXPECT_EQ("mine", ReadFile(tmp_ + "/other/notes.txt"));
}

// A guest saved by the store's first form (the files under savedGuest, made by that build
// with an import and a redirect) loads as it was; a run that changes nothing writes nothing,
// and one that changes one file writes that file only: the others are the same files.
TEST_F(OlagentTest, ASavedGuestLoadsAndASaveWritesOnlyWhatChanged) {
  const std::string saved = OLAGENT_SAVED_GUEST;
  fs::create_directories(guest_ + "/state.3");
  for (const auto& e : fs::directory_iterator(saved)) fs::copy_file(e.path(), guest_ + "/state.3/" + e.path().filename().string());
  fs::create_directory_symlink("state.3", guest_ + "/state");
  auto inodes = [&] {
    std::map<std::string, ino_t> r;
    for (const auto& e : fs::directory_iterator(guest_ + "/state/")) {
      struct stat st {};
      stat(e.path().c_str(), &st);
      r[e.path().filename().string()] = st.st_ino;
    }
    return r;
  };
  EXPECT_EQ(ReadFile(saved + ".export.reg"), ExportAll(guest_));
  const std::string before = Snapshot();
  const auto first = inodes();
  Outcome r = Olagent({"olusr", "capabilities"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("state.3", fs::read_symlink(guest_ + "/state").string());
  EXPECT_EQ(before, Snapshot());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> written;  // the files the save writes anew
  } cases[] = {
      {"a setting", {"guest", "set", "os-type", "winxp"}, {"manifest.json", "settings.json"}},
      {"a value of the user's", {"guest", "import-reg", tmp_ + "/one.reg"}, {"manifest.json", "user.reg"}},
  };
  WriteFile(tmp_ + "/one.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Saved]\r\n\"Text\"=\"changed\"\r\n");
  auto was = first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r = Olagent(c.args);
    ASSERT_EQ(0, r.status) << r.err;
    const auto now = inodes();
    ASSERT_EQ(was.size(), now.size());
    std::vector<std::string> written;
    for (const auto& [name, inode] : now) {
      if (was.at(name) != inode) written.push_back(name);
    }
    EXPECT_EQ(c.written, written);
    was = now;
  }
  Outcome show = Olagent({"guest", "export-reg", "HKEY_CURRENT_USER\\Software\\Saved"});
  EXPECT_TRUE(Has(show.out, "\"Text\"=\"changed\"\r\n\"Count\"=dword:0000002a\r\n")) << show.out;
}

// A guest that doesn't load is never given up without a word: the refusal says how to start
// afresh and keep it, and `guest reset` keeps its files aside and says where.
TEST_F(OlagentTest, ADamagedGuestIsKeptWhateverTheWayOut) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  const std::string generation = fs::read_symlink(guest_ + "/state").string();
  WriteFile(guest_ + "/state/settings.json", "{\"osType\": 10,");
  Outcome r = Olagent({"olusr", "capabilities"});
  EXPECT_EQ(4, r.status);
  EXPECT_TRUE(Has(r.err, "settings.json: not valid JSON; move " + guest_ + " aside (`mv " + guest_ + " " + guest_ +
                             ".damaged`) and run again for a fresh default guest\n")) << r.err;

  r = Olagent({"guest", "reset"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string kept = guest_ + "/" + generation + ".damaged";
  EXPECT_TRUE(Has(r.err, "olagent: the guest in " + guest_ + " did not load (" + guest_ + "/" + generation +
                             "/settings.json: not valid JSON): its files are kept in " + kept + "\n")) << r.err;
  EXPECT_EQ("{\"osType\": 10,", ReadFile(kept + "/settings.json"));
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "win7"}).status);
  EXPECT_TRUE(fs::exists(kept + "/settings.json")) << "a later save keeps it too";
  r = Olagent({"guest", "reset"});
  EXPECT_FALSE(Has(r.err, "kept")) << "a guest that loads is reset as before: " << r.err;

  // The command can be typed as it stands, whatever the folder's name.
  guest_ = tmp_ + "/Bob's guest";
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  WriteFile(guest_ + "/state/settings.json", "[");
  r = Olagent({"guest", "show"});
  EXPECT_EQ(4, r.status);
  EXPECT_TRUE(Has(r.err, "(`mv '" + tmp_ + "/Bob'\\''s guest' '" + tmp_ + "/Bob'\\''s guest.damaged'`)")) << r.err;
}

// A generation records what it holds: a file that still parses but was cut short or changed
// after the save is refused by name, and the guest is left as it is.
TEST_F(OlagentTest, GenerationThatIsNotWhatWasSavedIsRefused) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  // The link is resolved because the messages name the generation's own folder, not the link that
  // leads to it.
  const std::string gen = guest_ + "/" + fs::read_symlink(guest_ + "/state").string() + "/";
  const std::string user = ReadFile(gen + "user.reg");
  // The first REG_EXPAND_SZ of the profile's folders, cut after its first bytes.
  const size_t value = user.find("=hex(2):25,00,55,00,");
  ASSERT_NE(std::string::npos, value) << user;
  // The text searched for is 20 characters long and ends in a comma. A cut after 19 leaves a whole
  // byte at the end, which still parses, so only the recorded size gives it away; a cut after 20
  // ends in the comma and is a syntax error. The changed user name has the same length as the old
  // one, so the size fits and the hash has to find it.
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::string message;
  } cases[] = {
      {"hive cut after a byte", "user.reg", user.substr(0, value + 19),
       gen + "user.reg: it holds " + std::to_string(value + 19) + " bytes, but the generation's manifest records " +
           std::to_string(user.size()) + ": the file was cut short or changed after it was saved"},
      {"hive cut after a comma", "user.reg", user.substr(0, value + 20),
       "user.reg: line " + std::to_string(std::count(user.begin(), user.begin() + value, '\n') + 1) +
           ": expected a byte after the last comma: the hex data is cut off"},
      {"hive with a value added", "hklm.reg", ReadFile(gen + "hklm.reg") + "[HKEY_LOCAL_MACHINE\\X]\r\n",
       gen + "hklm.reg: it holds"},
      {"setting changed in place", "settings.json",
       std::regex_replace(ReadFile(gen + "settings.json"), std::regex("\"userName\": \"user\""), "\"userName\": \"resu\""),
       gen + "settings.json: its SHA-256 is not the one in the generation's manifest: the file was changed after it was "
             "saved"},
      {"manifest damaged", "manifest.json", "{\"files\": {", gen + "manifest.json: not valid JSON"},
      {"manifest of another shape", "manifest.json", "{\"files\": []}",
       gen + "manifest.json: expected {\"files\": {NAME: {\"size\": BYTES, \"sha256\": HEX}, ...}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = gen + c.file;
    const std::string good = ReadFile(path);
    // Guards the row itself: if the replacement had matched nothing, the file would be written
    // back unchanged and the run would rightly succeed.
    ASSERT_NE(good, c.content);
    WriteFile(path, c.content);
    for (const char* request : {"show", "capabilities"}) {
      Outcome r = request == std::string("show") ? Olagent({"guest", "show"}) : Olagent({"olusr", "capabilities"});
      EXPECT_EQ(4, r.status) << request << ": " << r.err;
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
      EXPECT_EQ(c.content, ReadFile(path));
    }
    WriteFile(path, good);
  }
  // With the old bytes back the same generation loads again, so none of the refused runs changed
  // its manifest or moved the link.
  EXPECT_EQ(0, Olagent({"olusr", "capabilities"}).status);
}

// A guest saved before generations had a manifest loads as it is, and gets one at the next
// run that may save.
TEST_F(OlagentTest, GenerationWithoutManifestLoadsAndGetsOne) {
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "winxp"}).status);
  ASSERT_TRUE(fs::remove(guest_ + "/state/manifest.json"));
  std::string before = Snapshot();
  // Only reads, so it must accept the generation without a manifest and not write one either.
  Outcome show = Olagent({"guest", "show"});
  ASSERT_EQ(0, show.status) << show.err;
  EXPECT_TRUE(Has(show.out, "os-type                      6\n")) << show.out;
  EXPECT_FALSE(fs::exists(guest_ + "/state/manifest.json"));

  // A run with a container may save, and that is when the manifest comes. The state it covers is
  // still the same text.
  ASSERT_EQ(0, Olagent({"olusr", "capabilities"}).status);
  EXPECT_TRUE(fs::exists(guest_ + "/state/manifest.json"));
  EXPECT_EQ(before, Snapshot());
  // An extra line end is harmless to the parser, so the refusal that follows can only come from
  // the new manifest.
  WriteFile(guest_ + "/state/user.reg", ReadFile(guest_ + "/state/user.reg") + "\r\n");
  EXPECT_EQ(4, Olagent({"guest", "show"}).status);
}

// What a save writes, a load reads back: a number out of range is refused where it comes
// in, and the generation's name goes on past nine digits.
// A count at its most stays there: the log-off that follows is saved in a form that loads.
TEST_F(OlagentTest, LogOffAtTheMostCountSavesWhatLoads) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  const std::string state = guest_ + "/state/";
  fs::remove(state + "manifest.json");  // the file below is written by hand
  const std::string session = ReadFile(state + "session.json");
  WriteFile(state + "session.json",
            std::regex_replace(session, std::regex("\"logoffs\": 0"), "\"logoffs\": 2147483647"));
  Outcome r = Olagent({"--answer", "ok", "olusr", "redirect", "documents=Docs"});
  ASSERT_EQ(0, r.status) << r.err;
  // The load is the real check here. Had the log-off taken the count past 2147483647, or made it
  // negative, this run would refuse the session file with 4.
  Outcome again = Olagent({"guest", "show"});
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_TRUE(Has(again.out, "log-offs so far: 2147483647")) << again.out;
}

TEST_F(OlagentTest, NumbersOutOfRangeAreRefusedWhereTheyComeIn) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  const std::string state = guest_ + "/state/";
  fs::remove(state + "manifest.json");  // the files below are written by hand
  const std::string session = ReadFile(state + "session.json");
  // Puts the number in as text, so that values too large for any integer type can be written as
  // well.
  auto withLogoffs = [&](const std::string& n) {
    return std::regex_replace(session, std::regex("\"logoffs\": 0"), "\"logoffs\": " + n);
  };
  // One attribute record and one count of held handles, each for its own path. A row puts one of
  // them out of range and leaves the other valid, so the message can only be about the first.
  auto files = [](const std::string& attributes, const std::string& held) {
    return "{\"attributes\": {\"c:\\\\a\": " + attributes + "}, \"heldOpen\": {\"c:\\\\b\": " + held + "}}";
  };
  // 167 is 0xa7, the sum of read-only 1, hidden 2, system 4, archive 32 and normal 128, so it is
  // the largest record accepted. 16 is the directory bit, which a file's record can't have.
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    std::string message;  // "" when the file loads, and saves so that it loads again
  } cases[] = {
      {"log-offs past an int", "session.json", withLogoffs("3000000000"),
       "session.json: \"logoffs\" must be a count from 0 to 2147483647"},
      {"log-offs past 64 bits", "session.json", withLogoffs("18446744073709551616"),
       "session.json: \"logoffs\" must be a count from 0 to 2147483647"},
      {"log-offs negative", "session.json", withLogoffs("-1"),
       "session.json: \"logoffs\" must be a count from 0 to 2147483647"},
      {"log-offs at the most", "session.json", withLogoffs("2147483647"), ""},
      {"handles held past an int", "files.json", files("1", "2147483648"),
       "files.json: \"heldOpen\" must map paths to numbers from 0 to 2147483647"},
      {"attributes past a DWORD", "files.json", files("4294967296", "1"),
       "files.json: \"attributes\" must map paths to numbers from 0 to 4294967295"},
      // INVALID_FILE_ATTRIBUTES, or a directory's bit, would hide a file that exists.
      {"attributes all ones", "files.json", files("4294967295", "1"),
       "files.json: \"attributes\" of \"c:\\\\a\" is 4294967295: a file's record holds only the read-only, "
       "hidden, system, archive and normal bits (0xa7)"},
      {"a directory's attribute", "files.json", files("16", "1"), "files.json: \"attributes\" of \"c:\\\\a\" is 16"},
      {"both at the most", "files.json", files("167", "2147483647"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = state + c.file;
    const std::string good = ReadFile(path);
    WriteFile(path, c.content);
    Outcome r = Olagent({"olusr", "capabilities"});
    if (!c.message.empty()) {
      EXPECT_EQ(4, r.status) << r.err;
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
      EXPECT_EQ(c.content, ReadFile(path));
      // A refused run saves nothing, so no manifest has appeared and the old bytes are enough to
      // start the next row.
      WriteFile(path, good);
      continue;
    }
    EXPECT_EQ(0, r.status) << r.err;
    // The run before this one saved the state, so this one loads what olagent wrote and not what
    // the test did.
    Outcome again = Olagent({"guest", "show"});
    EXPECT_EQ(0, again.status) << again.err;
    for (const char* number : {"2147483647", "167"}) {
      if (Has(c.content, number)) {
        // The path goes through the link and so leads to the newest generation: the number has to
        // survive the save unchanged, not be cut down or dropped.
        EXPECT_TRUE(Has(ReadFile(path), number)) << ReadFile(path);
      }
    }
    WriteFile(path, good);
    fs::remove(state + "manifest.json");
  }

  // The first row goes from nine digits to ten, where a name of fixed width would stop. The second
  // starts at eighteen nines, the last number in use, and the count begins again at 1.
  struct Generation {
    const char* name;
    const char* from;
    const char* to;
  } generations[] = {
      {"past nine digits", "state.999999999", "state.1000000000"},
      {"at the last one", "state.999999999999999999", "state.1"},
  };
  for (const auto& g : generations) {
    SCOPED_TRACE(g.name);
    // Gives the current generation a chosen name. The link is read before it is removed, then made
    // again with the new name, as otherwise the guest would have no state.
    fs::rename(guest_ + "/" + fs::read_symlink(guest_ + "/state").string(), guest_ + "/" + g.from);
    fs::remove(guest_ + "/state");
    fs::create_symlink(g.from, guest_ + "/state");
    ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "winxp"}).status);
    EXPECT_EQ(g.to, fs::read_symlink(guest_ + "/state").string());
    Outcome show = Olagent({"guest", "show"});
    EXPECT_EQ(0, show.status) << show.err;
    EXPECT_TRUE(Has(show.out, "os-type                      6\n")) << show.out;
    ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "win10"}).status);
    // After two more saves the renamed folder has to be gone. Clearing old generations therefore
    // works for long names, and also when the new number is smaller than the old.
    EXPECT_FALSE(fs::exists(guest_ + "/" + g.from));
  }
}

// A link on the host at the desktop link's name, or in place of the common desktop, leads
// nowhere: the request fails as on a desktop that can't be reached, and nothing is made
// outside the guest.
TEST_F(OlagentTest, LinkRequestNeverWritesThroughAHostLink) {
  const std::string outside = tmp_ + "/outside";
  const std::string desktop = guest_ + "/drives/C/Users/Public/Desktop";
  struct Case {
    const char* name;
    std::string link;    // made as a symbolic link
    std::string target;  // what it points at
  } cases[] = {
      {"a link at the link's name", desktop + "/Orlavi Shared Folders.lnk", outside + "/made.lnk"},
      {"a linked desktop", desktop, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows need a guest and an outside folder without the links or files of the row before.
    fs::remove_all(guest_);
    fs::remove_all(outside);
    fs::create_directories(outside);
    ASSERT_EQ(0, Olagent({"guest", "show"}).status);
    // Makes room for the link. In the second row this removes the real desktop folder; in the
    // first there is normally nothing to remove.
    fs::remove_all(c.link);
    fs::create_symlink(c.target, c.link);
    Outcome r = Olagent({"olsvc", "set-option", "linkRootYeltShare", "1"});
    // The plugin sees an ordinary failure and answers false, so the status is 1 and the run itself
    // isn't reported as broken.
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("set-option linkRootYeltShare \"1\": false\n", r.out);
    // In the first row the target doesn't exist, so a write through the link would create it here;
    // in the second the new file would land in this folder directly. The first entry is named only
    // when the check fails, and then there is one.
    EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
    EXPECT_TRUE(fs::is_symlink(c.link));
  }
}

// Two runs never write one guest at once: the second waits for the first.
TEST_F(OlagentTest, SecondRunWaitsForTheLock) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  // The child inherits this descriptor, and a flock lasts while any copy of it is open. Closing it
  // at the exec leaves the parent as the only holder; otherwise olagent would keep alive the lock
  // that it is waiting for.
  int lock = open((guest_ + "/lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, lock);
  ASSERT_EQ(0, flock(lock, LOCK_EX));
  std::string err = tmp_ + "/waiting";
  pid_t pid = fork();
  // Forks here and not through the fixture's runner, which would wait for the child to end while
  // the child waits for the lock.
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    execl(OLAGENT_PATH, OLAGENT_PATH, "--guest", guest_.c_str(), "guest", "set", "os-type", "winxp", nullptr);
    _exit(127);
  }
  // The child says that it waits before it blocks; until then nothing of it is written.
  for (int i = 0; i < 3000 && !Has(ReadFile(err), "is in use by another run; waiting"); ++i) usleep(10000);
  // The loop gives up after 3000 rounds of 10 milliseconds, about 30 seconds, so a child that
  // never reports fails the test here and doesn't hang it.
  EXPECT_TRUE(Has(ReadFile(err), "is in use by another run; waiting")) << ReadFile(err);
  // The old value is still in place while the lock is held: the second run has written nothing
  // yet.
  EXPECT_TRUE(Has(ReadFile(guest_ + "/state/settings.json"), "\"osType\": 10,"));
  // Closing the last descriptor releases the lock, and the child goes on. Its change is then
  // looked for once it has ended.
  close(lock);
  int ws = 0;
  waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_TRUE(Has(ReadFile(guest_ + "/state/settings.json"), "\"osType\": 6,"));
}

}  // namespace

// With "ask" and a terminal, a person answers the log-off box there. `script` gives olagent a
// pseudo-terminal and types the answer.
TEST_F(OlagentTest, APersonAnswersTheBoxAtTheTerminal) {
  ASSERT_EQ(0, std::system("command -v script >/dev/null")) << "script (bsdutils) is missing";
  ASSERT_EQ(0, Olagent({"guest", "set", "message-box", "ask"}).status);
  const std::string out = tmp_ + "/tty.out";
  // The -e option makes script return olagent's own exit status, so the check below is about
  // olagent. The paths go into the shell command without quotes and must therefore hold no spaces.
  const std::string command = std::string("printf 'cancel\\n' | script -qec \"") + OLAGENT_PATH +
                              " --guest " + guest_ + " olusr redirect documents=Docs\" /dev/null > " +
                              out + " 2>&1";
  ASSERT_EQ(0, std::system(command.c_str())) << ReadFile(out);
  const std::string text = ReadFile(out);
  EXPECT_TRUE(Has(text, "[O]K or [C]ancel?")) << text;
  EXPECT_TRUE(Has(text, "-> Cancel")) << text;
  EXPECT_TRUE(Has(text, "User canceled log off.")) << text;
}

namespace {

// One JSON line of olagent's output, parsed strictly (the parser refuses bytes that aren't
// UTF-8).
nlohmann::json JsonLine(const std::string& line) {
  // With false as the last argument a bad line gives a discarded value and no exception, so the
  // failure can print the line. The caller gets that value back and goes on.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << line;
  return j;
}

// A line end at the end of the text adds no empty element, so the count is the number of reports.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

// A batch's boxes don't depend on how the threads are scheduled: a box answered at once
// belongs to the request that showed it, and cancel-at-end keeps the first box open until
// the batch is done, so the later changes meet a prompt on screen. Each row's batch runs 50
// times; every run must show the same boxes with the same requests.
TEST_F(OlagentTest, BatchBoxesAreTheSameEveryRun) {
  const std::string batch = "redirect documents=Docs\nrestore documents\nredirect music=Music\nrestore music\n";
  struct {
    const char* answer;
    const char* perRequest;  // each request's boxes as "answer/log-offs", one request after the other
  } cases[] = {
      {"none", "not shown/0 not shown/0 not shown/0 not shown/0"},
      {"cancel", "Cancel/0 /0 /0 /0"},
      {"ok", "OK/1 OK/1 OK/1 OK/1"},
      {"cancel-at-end", "/0 /0 /0 Cancel/0"},
  };
  ASSERT_EQ(0, Olagent({"guest", "set", "shares", "Docs,Music"}).status);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    for (int run = 0; run < 50; ++run) {
      Outcome r = Olagent({"--json", "--answer", c.answer, "olusr", "--batch", "-"}, batch);
      ASSERT_EQ(0, r.status) << r.err;
      std::string seen;
      for (const std::string& line : Lines(r.out)) {
        nlohmann::json j = JsonLine(line);
        std::string answers;
        for (const auto& b : j["boxes"]) answers += b["answer"].get<std::string>();
        seen += (seen.empty() ? "" : " ") + answers + "/" + std::to_string(j["logoffs"].get<int>());
      }
      ASSERT_EQ(c.perRequest, seen) << "run " << run << "\n" << r.out;
    }
  }
}

// --json takes any bytes: each text field holds them with U+FFFD for what isn't UTF-8 and
// its "...Bytes" sibling the exact bytes, escaped; the run's changes are saved.
TEST_F(OlagentTest, JsonTakesBytesThatArentUtf8AndTheChangesAreSaved) {
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
  // the c would be read as one. The share name is the four bytes D, ff, c and s, which fits the 4
  // before it.
  Outcome r = Olagent({"--json", "--answer", "cancel", "olusr", "--batch", "-"},
                      "set-option mapRootYeltShare 1\n"
                      "rpc yeltusability.redirectshell 'documents 1 4 D\xff" "cs'\n");
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(2u, lines.size()) << r.out;
  nlohmann::json j = JsonLine(lines[1]);
  struct Field {
    const char* name;
    nlohmann::json::json_pointer at;
    const char* text;
    const char* bytes;
  } fields[] = {
      {"request", "/request"_json_pointer, "rpc yeltusability.redirectshell 'documents 1 4 D\uFFFDcs'",
       "rpc yeltusability.redirectshell 'documents 1 4 D\\xffcs'"},
      {"argument", "/answer/argument"_json_pointer, "documents 1 4 D\uFFFDcs", "documents 1 4 D\\xffcs"},
      {"log line", "/log/0/text"_json_pointer, "rpc call: yeltusability.redirectshell, args = documents 1 4 D\uFFFDcs",
       "rpc call: yeltusability.redirectshell, args = documents 1 4 D\\xffcs"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    // Builds the sibling's place from the field's own: /answer/argument gives
    // /answer/argumentBytes.
    nlohmann::json::json_pointer bytes = f.at.parent_pointer() / (f.at.back() + "Bytes");
    // A field that isn't there gives "(none)" instead of an exception, so the other fields are
    // still checked.
    EXPECT_EQ(f.text, j.value(f.at, std::string("(none)")));
    EXPECT_EQ(f.bytes, j.value(bytes, std::string("(none)")));
  }
  EXPECT_FALSE(j.contains("containerBytes")) << "well-formed texts have no sibling";
  EXPECT_EQ(true, j["answer"]["success"]) << lines[1];
  Outcome show = Olagent({"guest", "show"});
  // The drive comes from the first request and the backup from the second, so both were saved
  // although one text wasn't UTF-8.
  EXPECT_TRUE(Has(show.out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n")) << show.out;
  EXPECT_TRUE(Has(show.out, "backup:             \"%USERPROFILE%\\Documents\"")) << show.out;

  // Malformed sequences of every shape, in a name that is passed on as it stands.
  struct Case {
    const char* name;
    std::string container;
    const char* text;
    const char* bytes;
  } cases[] = {
      {"lone continuation byte", "ol\x80usr", "ol\uFFFDusr", "ol\\x80usr"},
      {"cut sequence at the end", "olusr\xe2\x82", "olusr\uFFFD\uFFFD", "olusr\\xe2\\x82"},
      {"overlong form", "\xc0\xafolusr", "\uFFFDolusr", "\\xc0\\xafolusr"},
      {"encoded surrogate", "\xed\xa0\x80\\", "\uFFFD\\", "\\xed\\xa0\\x80\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Olagent({"--json", c.container, "capabilities"});
    // No plugin loads under such a name, but the report is still printed and has to be valid JSON.
    EXPECT_EQ(3, o.status) << o.err;
    nlohmann::json n = JsonLine(o.out);
    EXPECT_EQ(c.text, n.value("container", std::string("(none)"))) << o.out;
    EXPECT_EQ(c.bytes, n.value("containerBytes", std::string("(none)"))) << o.out;
  }
}

// A failed write of the output is exit 1 with the system's message, and never loses the
// change the plugin made and answered.
TEST_F(OlagentTest, OutputThatCantBeWrittenFailsTheRunButTheGuestIsSaved) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool pipe;
    const char* message;
  } cases[] = {
      {"full disk", {}, false, "olagent: can't write the output: No space left on device"},
      {"full disk, JSON", {"--json"}, false, "olagent: can't write the output: No space left on device"},
      {"closed pipe", {}, true, "olagent: can't write the output: Broken pipe"},
      {"closed pipe, JSON", {"--json"}, true, "olagent: can't write the output: Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the drive mapped by the row before, so the check at the end can only find the one
    // from this run.
    ASSERT_EQ(0, Olagent({"guest", "reset"}).status);
    int ends[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(0, pipe(ends));
      // With the reading end closed, the first write to the pipe fails with "Broken pipe". By
      // default that also sends a signal that ends the process; the expected status of 1 shows
      // that olagent lives on to report it and to save.
      close(ends[0]);
    }
    // Holds references to this row's variables, so it has to be cleared before they go out of
    // scope. Opening /dev/full succeeds and each write to it fails as on a full disk.
    inChild_ = [&] {
      int fd = c.pipe ? ends[1] : open("/dev/full", O_WRONLY);
      dup2(fd, 1);
    };
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"olusr", "set-option", "mapRootYeltShare", "1"});
    Outcome r = Olagent(args);
    inChild_ = nullptr;
    if (c.pipe) close(ends[1]);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    // The write failed after the plugin had answered, and the change has to be there all the same.
    Outcome show = Olagent({"guest", "show"});
    EXPECT_TRUE(Has(show.out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n")) << show.out;
  }
}

// guest show and export-reg check every write: a full disk or a file past its size limit is
// exit 1 with the system's message, and -o leaves the old file, or none, and nothing else.
TEST_F(OlagentTest, ShowAndExportOnAFullDiskFail) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  // In the row with -o the message names the file and not "the output". The two help rows show
  // that even text that needs no guest has its writes checked.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } toFull[] = {
      {"show", {"guest", "show"}, "olagent: can't write the output: No space left on device"},
      {"export", {"guest", "export-reg"}, "olagent: can't write the output: No space left on device"},
      {"export of a key", {"guest", "export-reg", "HKCU\\Software"}, "can't write the output: No space left"},
      {"export to the device", {"guest", "export-reg", "-o", "/dev/full"}, "can't write /dev/full: No space left"},
      {"set --help", {"guest", "set", "--help"}, "can't write the output: No space left on device"},
      {"help", {"--help"}, "can't write the output: No space left on device"},
  };
  for (const auto& c : toFull) {
    SCOPED_TRACE(c.name);
    inChild_ = [] { dup2(open("/dev/full", O_WRONLY), 1); };
    Outcome r = Olagent(c.args);
    inChild_ = nullptr;
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }

  std::string dir = tmp_ + "/out";
  fs::create_directories(dir);
  WriteFile(dir + "/old.reg", "old");
  for (const char* file : {"old.reg", "new.reg"}) {
    SCOPED_TRACE(file);
    inChild_ = [] {
      // No file may grow past 512 bytes, and the export is longer, so it fails partway through.
      // The limit also holds for the file that takes standard error, but the message is short
      // enough to fit.
      rlimit limit{512, 512};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    Outcome r = Olagent({"guest", "export-reg", "-o", dir + "/" + file});
    inChild_ = nullptr;
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, "can't write " + dir + "/" + file + ": File too large")) << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // Compares the whole folder: neither a partial new file nor a temporary one may be left beside
    // the old.
    EXPECT_EQ(std::vector<std::string>{"old.reg"}, left);
    EXPECT_EQ("old", ReadFile(dir + "/old.reg"));
  }
  // Without the limit the same command replaces the old file, so it was the limit that stopped the
  // others.
  ASSERT_EQ(0, Olagent({"guest", "export-reg", "-o", dir + "/old.reg"}).status);
  EXPECT_EQ(ExportAll(guest_), ReadFile(dir + "/old.reg"));
}

// Any 32-bit OS-type code is taken, and the capability rules compare it as a signed number.
TEST_F(OlagentTest, AnyOsTypeCodeIsTaken) {
  // The list gains 28 between the codes 7 and 8. The negative codes get the short list; read as
  // unsigned they would be huge and get the long one.
  const char kWith28[] = "capabilities: 13 8 9 10 11 29 28\n", kWithout28[] = "capabilities: 13 8 9 10 11 29\n";
  struct Case {
    const char* code;
    const char* capabilities;
  } cases[] = {
      {"4", kWithout28}, {"7", kWithout28}, {"-1", kWithout28}, {"-2147483648", kWithout28},
      {"15", kWith28},   {"8", kWith28},    {"2147483647", kWith28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Outcome once = Olagent({"--os-type", c.code, "olusr", "capabilities"});
    EXPECT_EQ(0, once.status) << once.err;
    EXPECT_EQ(c.capabilities, once.out);
    // The code is tried for one run first and then saved, and both ways must give the same list.
    ASSERT_EQ(0, Olagent({"guest", "set", "os-type", c.code}).status);
    EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, std::string("os-type                      ") + c.code + "\n"));
    EXPECT_EQ(c.capabilities, Olagent({"olusr", "capabilities"}).out);
  }
  // The first two are one past each end of the signed 32-bit range. The others are forms that a
  // lenient number parser might take: an empty text, an exponent, a hex prefix and a plus sign.
  for (const char* bad : {"2147483648", "-2147483649", "", "1e3", "0x10", "+5"}) {
    SCOPED_TRACE(bad);
    Outcome r = Olagent({"--os-type", bad, "olusr", "capabilities"});
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(Has(r.err, "is not an OS type; allowed: any integer, or a name: 5=win2000")) << r.err;
  }
}

// --fault makes the N-th call (or every call) of an emulated function fail; with --trace the
// armed answer, the failing call and what the plugin did next are seen in order.
TEST_F(OlagentTest, FaultOnDemandShowsTheFailingCallAndWhatFollowed) {
  Outcome r = Olagent({"--trace", "--fault", "SHSetFolderPathW=0x80070005@2", "--answer", "cancel", "olusr",
                       "redirect", "documents=Docs", "music=Music"});
  // Music was not redirected: the run says so and fails.
  ASSERT_EQ(1, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "\nmusic: NOT redirected to the share \"Music\"")) << r.out;
  size_t fault = r.err.find("[fault] SHSetFolderPathW: use 2 answers 2147942405 (0x80070005), as armed\n");
  ASSERT_NE(std::string::npos, fault) << r.err;
  size_t call = r.err.find("[trace] SHSetFolderPathW(0xd, null, 0x0, \"\\\\yeltsrv\\Shared Folders\\Music\") = 0x80070005\n");
  size_t next = r.err.find("[trace] Debug(\"YUWin32SetShellRedir: Could not set special windows folder My Music.");
  EXPECT_LT(fault, call) << r.err;
  EXPECT_LT(call, next) << r.err;
  EXPECT_NE(std::string::npos, next) << r.err;
  EXPECT_TRUE(Has(r.err, "[yeltUsability debug] Could not redirect windows shell folder for tag music")) << r.err;
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "SHGetFolderPathW:   \"\\\\yeltsrv\\Shared Folders\\Docs\"")) << show.out;
  EXPECT_TRUE(Has(show.out, "SHGetFolderPathW:   \"C:\\Users\\user\\Music\"")) << show.out;

  // Without @N every call fails; a boolean call takes false; faults end with the run.
  Outcome every = Olagent({"--trace", "--fault", "YeltHlpr_QuerySharesDefaultRootPath=false", "olusr", "set-option",
                           "mapRootYeltShare", "1"});
  EXPECT_TRUE(Has(every.err, "[fault] YeltHlpr_QuerySharesDefaultRootPath: use 1 answers 0 (0x0), as armed"))
      << every.err;
  EXPECT_FALSE(Has(every.err, "WNetAddConnection2W")) << every.err;
  EXPECT_FALSE(Has(Olagent({"guest", "show"}).out, "current:    Z:")) << "nothing mapped";
  EXPECT_TRUE(Has(Olagent({"--trace", "olusr", "set-option", "mapRootYeltShare", "1"}).err, "WNetAddConnection2W"));

  std::string before = Snapshot();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"unknown call", {"--fault", "RegSetValue=5"}, "--fault: unknown call \"RegSetValue\"; known calls: "},
      {"no code", {"--fault", "RegSetValueExW"}, "names no call; the form is CALL=CODE[@N]"},
      {"no call", {"--fault", "=5"}, "names no call; the form is CALL=CODE[@N]"},
      {"code not a number", {"--fault", "RegSetValueExW=denied"}, "CODE must be a 32-bit number"},
      {"code past 32 bits", {"--fault", "RegSetValueExW=0x100000000"}, "CODE must be a 32-bit number"},
      {"empty code", {"--fault", "RegSetValueExW=@1"}, "CODE must be a 32-bit number"},
      {"call 0", {"--fault", "RegSetValueExW=5@0"}, "N must be a count from 1"},
      {"call -1", {"--fault", "RegSetValueExW=5@-1"}, "N must be a count from 1"},
      {"one call twice", {"--fault", "RegSetValueExW=5@1", "--fault", "RegSetValueExW=2@3"},
       "--fault names RegSetValueExW twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"olusr", "set-option", "mapRootYeltShare", "1"});
    Outcome o = Olagent(args);
    EXPECT_EQ(2, o.status) << o.err;
    EXPECT_TRUE(Has(o.err, c.message)) << o.err;
    EXPECT_EQ(before, Snapshot());
  }
  // The known calls are the emulation's own, from each stand-in.
  Outcome unknown = Olagent({"--fault", "Nope=1", "olusr", "capabilities"});
  for (const char* known : {" RegSetValueExW ", " IKnownFolder::SetPath ", " WinReg_SetSZEx ", " YeltEscape_Do "}) {
    EXPECT_TRUE(Has(unknown.err, known)) << unknown.err;
  }
  Outcome guest = Olagent({"--fault", "RegOpenKeyExW=5", "guest", "show"});
  EXPECT_EQ(2, guest.status);
  EXPECT_TRUE(Has(guest.err, "--fault goes with a container, not with guest")) << guest.err;
  EXPECT_TRUE(Has(Olagent({"--help"}).out, "  --fault CALL=CODE[@N] the N-th call of the emulated CALL")) << "listed";
}

// A save that fails leaves the guest's state as it was before the run, but not what the run
// wrote into the drives, which are written in place: the message says both.
TEST_F(OlagentTest, AFailedSaveSaysWhatStaysAndWhatDoesNot) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  const std::string before = Snapshot();
  const std::string link = guest_ + "/drives/C/Users/Public/Desktop/Orlavi Shared Folders.lnk";
  // The link (a few hundred bytes) is written; the hives of the new generation are not.
  inChild_ = [] {
    rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  Outcome r = Olagent({"olsvc", "set-option", "linkRootYeltShare", "1"});
  inChild_ = nullptr;
  // The plugin did its part, but the run can't keep the result. That gets 4, as for a guest that
  // can't be loaded, and not the 1 of a failed request.
  EXPECT_EQ(4, r.status) << r.err;
  EXPECT_TRUE(Has(r.err, "olagent: the guest in " + guest_ + " was not saved: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "its settings, registry and session stay as they were before this run, but the files "
                         "this run wrote under " + guest_ + "/drives stay written")) << r.err;
  // The drives lie outside the generations, so nothing takes this file back. The two checks
  // together hold the message to what really stays and what doesn't.
  EXPECT_TRUE(fs::exists(link)) << "the drives hold what the run wrote";
  EXPECT_EQ(before, Snapshot()) << "the state is the one before the run";
}

// The child's own view of the guest folder: a read-only bind mount in a mount namespace of
// its own (a user namespace too when it isn't root). False when the machine allows neither.
bool MountReadOnly(const std::string& dir) {
  // A mount namespace alone needs privileges. When it is refused, a new user namespace is made
  // with it, in which the process has them. A machine can forbid that too, and then the caller
  // learns it from false.
  if (unshare(CLONE_NEWNS) != 0) {
    // Read before the user namespace is entered: inside it, until a map is written, the process no
    // longer sees its real ids.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Writes the whole text in one call, as the kernel takes an id map in a single write, and
    // counts a short write as a failure.
    auto put = [](const char* path, const std::string& text) {
      int fd = open(path, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    // Without privileges the kernel accepts a group map only after this. The result isn't checked,
    // because a refusal shows when the group map is written next.
    put("/proc/self/setgroups", "deny");
    // Each id is mapped to itself, as in "1000 1000 1", so the files keep the owner they have
    // outside and olagent can still read them.
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      return false;
    }
  }
  // Private first, so that nothing of this reaches the parent's mounts.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
         mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// A guest on a read-only file system (a mounted backup, a CD) is shown and exported, with or
// without its lock file; a run that may change it is refused up front, saying why.
TEST_F(OlagentTest, AGuestOnAReadOnlyFileSystemIsShownAndExported) {
  pid_t probe = fork();
  // Tries the mount in a child of its own, because the new namespace would otherwise stay with the
  // test process for all later tests.
  if (probe == 0) _exit(MountReadOnly(tmp_) ? 0 : 1);
  int ws = 0;
  waitpid(probe, &ws, 0);
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) GTEST_SKIP() << "no read-only bind mount can be made here";

  ASSERT_EQ(0, Olagent({"olusr", "redirect", "documents=Docs"}).status);
  // Both texts are taken while the guest is still writable, as the standard for the read-only
  // runs.
  const std::string exported = ExportAll(guest_);
  const std::string shown = Olagent({"guest", "show"}).out;
  for (bool withLock : {true, false}) {
    SCOPED_TRACE(withLock ? "with its lock file" : "without a lock file");
    // On a read-only file system the missing lock file can't be made, and the guest still has to
    // be shown and exported without it.
    if (!withLock) fs::remove(guest_ + "/lock");
    const std::string dir = guest_;
    inChild_ = [dir] {
      // 99 is none of olagent's statuses used in these tests, so a mount that failed can't pass
      // for an answer. The output files are open by then and lie outside the mounted folder.
      if (!MountReadOnly(dir)) _exit(99);
    };
    Outcome show = Olagent({"guest", "show"});
    EXPECT_EQ(0, show.status) << show.err;
    EXPECT_EQ(shown, show.out);
    Outcome exportReg = Olagent({"guest", "export-reg"});
    EXPECT_EQ(0, exportReg.status) << exportReg.err;
    EXPECT_EQ(exported, exportReg.out);
    Outcome run = Olagent({"olusr", "capabilities"});
    EXPECT_EQ(4, run.status) << run.err;
    EXPECT_TRUE(Has(run.err, "the guest in " + guest_ + " is on a read-only file system: a run that may change it "
                             "couldn't save it, so none starts")) << run.err;
    // The refusal comes before the plugin is asked anything. A list printed here would mean that
    // the run had started.
    EXPECT_EQ("", run.out);
    inChild_ = nullptr;
  }
}

// A batch saved by an editor reads the same in UTF-8 with a byte-order mark and in UTF-16LE;
// what can't be read names its encoding, and nothing is delivered.
TEST_F(OlagentTest, BatchFilesInTheEncodingsEditorsSave) {
  const std::string batch = "capabilities\r\nset-option mapRootYeltShare 1\r\n";
  // Puts a zero byte before or after each character, as c gives 00 63 or 63 00. That is enough
  // because the batch is plain ASCII.
  auto utf16 = [&](bool bigEndian) {
    std::string r;
    for (char c : batch) r += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return r;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* message;
  } cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + batch, 0, ""},
      {"UTF-16LE with a byte-order mark", "\xFF\xFE" + utf16(false), 0, ""},
      {"UTF-16BE", "\xFE\xFF" + utf16(true), 2, "olagent: batch: the file is big-endian UTF-16"},
      {"UTF-16LE cut short", "\xFF\xFE" + utf16(false).substr(1), 2, "UTF-16 (it starts with a byte-order mark)"},
      {"UTF-16LE without a mark", utf16(false), 2,
       "batch line 1: a NUL byte (a UTF-16 file without a byte-order mark?); save the batch as UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a guest, so no row depends on the drive mapped by one before it.
    fs::remove_all(guest_);
    WriteFile(tmp_ + "/batch", c.bytes);
    Outcome r = Olagent({"olusr", "--batch", tmp_ + "/batch"});
    EXPECT_EQ(c.status, r.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ("capabilities: 13 8 9 10 11 29 28\nset-option mapRootYeltShare \"1\": true\n", r.out);
    } else {
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
      // The first request is a plain query that would print a line. Empty output shows that the
      // file is judged as a whole before anything is delivered.
      EXPECT_EQ("", r.out);
    }
  }
}

// Control characters of a request, a reply or a value never break the text output's lines:
// they are written as \xHH, as the JSON output writes bytes.
TEST_F(OlagentTest, TextOutputEscapesControlCharacters) {
  // A line feed and an escape character inside a share name of four bytes. Printed raw, the first
  // would split the line of the report and the second could steer a terminal.
  Outcome r = Olagent({"--answer", "cancel", "olusr", "rpc", "yeltusability.redirectshell", "documents 1 4 a\nb\x1b"});
  ASSERT_EQ(0, r.status) << r.err;
  // In the expected text the line feed is \x0a and the b after it belongs to the name: an escape
  // has exactly two hex digits, so the two can be told apart.
  EXPECT_TRUE(Has(r.out, "rpc yeltusability.redirectshell \"documents 1 4 a\\x0ab\\x1b\": success true, reply \"\"\n"))
      << r.out;
  EXPECT_TRUE(Has(r.err, "[yeltUsability debug] rpc call: yeltusability.redirectshell, args = documents 1 4 a\\x0ab\\x1b\n"))
      << r.err;
  // The plugin escapes a share name's control characters itself; a value written by another
  // program holds them as they are.
  WriteFile(tmp_ + "/usf.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders]\r\n"
            "\"Personal\"=hex(2):43,00,3a,00,5c,00,61,00,0a,00,62,00,1b,00,00,00\r\n");
  ASSERT_EQ(0, Olagent({"guest", "import-reg", tmp_ + "/usf.reg"}).status);
  Outcome show = Olagent({"guest", "show"});
  // The value is now one that the plugin never wrote, so the escaping seen here can only be
  // olagent's own.
  EXPECT_TRUE(Has(show.out, "    User Shell Folders: \"C:\\a\\x0ab\\x1b\"\n")) << show.out;
  EXPECT_TRUE(Has(show.out, "    SHGetFolderPathW:   \"C:\\a\\x0ab\\x1b\"\n")) << show.out;
  // Looks through both streams of both runs, for the raw escape character and for a and b still on
  // two lines.
  for (const Outcome* o : {&r, &show}) {
    EXPECT_EQ(std::string::npos, (o->out + o->err).find('\x1b'));
    EXPECT_FALSE(Has(o->out + o->err, "a\nb")) << o->out << o->err;
  }
}

}  // namespace
