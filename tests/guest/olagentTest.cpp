// olagent as a user runs it: a guest folder that lasts between runs, its settings and
// registry, .reg export and import, and what survives a crash or a damaged file.
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one run left behind, filled in by Olagent. The sign of status keeps two cases apart: exit
// code 3 is stored as 3, while a run ended by SIGKILL (9) is stored as -9, which no exit code can
// equal.
struct Outcome {
  int status = -1;  // exit status, or minus the signal that ended it
  std::string out;
  std::string err;
};

// A file that can't be opened reads as "", the same as an empty one. Snapshot and the polling in
// SecondRunWaitsForTheLock rely on this, because their files may not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode keeps \r\n and UTF-16 bytes exactly as given. The stream is closed on return, so a
// process started next reads the full content.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Each test gets its own temporary folder with the guest inside it. Runs started through Olagent
// share nothing but the guest folder, so whatever a later run sees must have been saved there by
// an earlier one. Tests that look past olagent's own output read the folder directly, mostly
// through Snapshot.
class OlagentTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/yu-guest-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    tmp_ = tmpl;
    // The guest folder is only named here, not made. The first olagent run has to create it, and
    // UsageErrorsNameTheProblemAndTouchNoGuest depends on its absence.
    guest_ = tmp_ + "/guest";
  }
  void TearDown() override {
    // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // Runs olagent with args (after --guest DIR unless noGuest), stdin from `input`.
  Outcome Olagent(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}, bool withGuest = true) {
    std::vector<std::string> argv = {OLAGENT_PATH};
    // The option goes ahead of args, because args may start with the container or subcommand that
    // ends the options.
    if (withGuest) argv.insert(argv.end(), {"--guest", guest_});
    argv.insert(argv.end(), args.begin(), args.end());
    // Files are used instead of pipes, so the child can write any amount while the parent just
    // waits. Each call reuses the same three names, so the results are read into the Outcome
    // before returning.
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
      // putenv keeps the pointer it is given, which is fine here because env outlives the execv.
      // This runs in the child only, so the test process and later runs don't see the variables.
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      // execv wants a null-terminated array of mutable pointers. They point into the strings of
      // argv, which must not change after this.
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      // Reached only when execv fails. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it copied from the test process.
      _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    Outcome r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? -WTERMSIG(ws) : -1000;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  // The whole guest as text: settings and registry, as the folder holds them.
  std::string Snapshot() {
    // The files are read through the "state" link, so the text is that of the committed
    // generation. A missing file still adds its heading, so a file that vanishes or appears
    // changes the result unless it is empty.
    std::string s;
    for (const char* f : {"settings.json", "session.json", "files.json", "hklm.reg", "user.reg", "system.reg"}) {
      s += std::string("== ") + f + "\n" + ReadFile(guest_ + "/state/" + f);
    }
    return s;
  }

  // Olagent takes the folder from guest_, so guest_ is switched for one call and put back before
  // the result is checked. The check is an EXPECT because a fatal assertion can't be used in a
  // function that returns a value.
  std::string ExportAll(const std::string& dir) {
    std::string saved = guest_;
    guest_ = dir;
    Outcome r = Olagent({"guest", "export-reg"});
    guest_ = saved;
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }

  std::string tmp_;
  std::string guest_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(OlagentTest, FirstRunMakesTheDefaultGuestAndSaysSo) {
  // The notice about the new guest is looked for on stderr and the settings on stdout, so a reader
  // of the output isn't disturbed by the notice.
  Outcome first = Olagent({"guest", "show"});
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_TRUE(Has(first.err, "made a new default guest in " + guest_)) << first.err;
  EXPECT_TRUE(Has(first.out, "User Shell Folders: \"%USERPROFILE%\\Documents\"")) << first.out;
  EXPECT_TRUE(Has(first.out, "SHGetFolderPathW:   \"C:\\Users\\user\\Documents\"")) << first.out;
  // "state" is a link to a generation folder named "state.…" beside it.
  // KillAtCommitLeavesThePreviousGuest counts those folders.
  EXPECT_TRUE(fs::is_symlink(guest_ + "/state"));
  EXPECT_TRUE(fs::is_directory(guest_ + "/drives/C/Users/Public/Desktop"));

  Outcome second = Olagent({"olusr", "capabilities"});
  ASSERT_EQ(0, second.status) << second.err;
  EXPECT_FALSE(Has(second.err, "made a new default guest")) << second.err;
  // This is the full list of a default guest. Other tests compare against it: 28 drops out under
  // winxp, and only 13 stays with a roaming profile or a pending reboot.
  EXPECT_EQ("capabilities: 13 8 9 10 11 29 28\n", second.out);
}

// A setting changed with `guest set` is seen by later runs; a per-run option is not.
TEST_F(OlagentTest, SettingsLastAndPerRunOptionsDoNot) {
  // The name is stored as its code, so winxp is shown as 6.
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "winxp"}).status);
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "os-type                      6\n")) << show.out;
  EXPECT_EQ("capabilities: 13 8 9 10 11 29\n", Olagent({"olusr", "capabilities"}).out);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* capabilities;
  } cases[] = {
      {"os type for one run", {"--os-type", "10"}, "capabilities: 13 8 9 10 11 29 28\n"},
      {"roaming profile for one run", {"--profile-type", "roaming"}, "capabilities: 13\n"},
      {"pending reboot for one run", {"--pending-reboot", "tools vevari"}, "capabilities: 13\n"},
  };
  // Taken after the change to winxp, so the first case proves something: --os-type 10 brings 28
  // back for that run while the stored value stays 6.
  std::string before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The per-run options must come before the container name, so the request is appended after
    // them.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"olusr", "capabilities"});
    Outcome r = Olagent(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.capabilities, r.out);
    // Compared inside the loop, so an option that leaks into the folder is reported under the case
    // that caused it.
    EXPECT_EQ(before, Snapshot());
  }
  // The counterpart of the third case: the same pending reboot, now stored, still limits the list
  // in a later run that has no option.
  ASSERT_EQ(0, Olagent({"guest", "set", "pending-reboot", "vevari"}).status);
  EXPECT_EQ("capabilities: 13\n", Olagent({"olusr", "capabilities"}).out);
}

TEST_F(OlagentTest, BadSettingsAreRefusedWithWhatIsAllowed) {
  // The guest is made before the snapshot. Otherwise the first refused command might create the
  // default guest and so change the text by itself.
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  std::string before = Snapshot();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"unknown name", {"guest", "set", "colour", "red"}, "unknown setting \"colour\""},
      {"os type out of range", {"guest", "set", "os-type", "4"}, "allowed: a code or name: 5=win2000"},
      {"profile type out of range", {"guest", "set", "profile-type", "16"}, "allowed: 0 to 15"},
      {"answer", {"guest", "set", "message-box", "maybe"}, "allowed: ok, cancel, none"},
      {"bool", {"guest", "set", "redirector-running", "yes"}, "allowed: true or false"},
      {"missing value", {"guest", "set", "os-type"}, "guest set takes NAME and VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Olagent(c.args);
    // The tests tell failures apart by exit status: 2 for wrong usage, 1 for an import or export
    // that failed, 3 for a plugin that did not load and 4 for a guest folder that can't be used.
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_EQ(before, Snapshot());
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
      {"no request", {"olusr"}, "a request is missing"},
      {"unknown request", {"olusr", "reboot"}, "unknown request \"reboot\""},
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
    // No valid run comes before this in the test, so an existing folder would mean that the
    // arguments were checked only after the guest was made.
    EXPECT_FALSE(fs::exists(guest_));
  }
  Outcome batch = Olagent({"olusr", "--batch", "-"}, "capabilities\nrpc 'unclosed\n");
  EXPECT_EQ(2, batch.status);
  EXPECT_TRUE(Has(batch.err, "batch line 2: a single quote is not closed")) << batch.err;
  // Help that was asked for is a success and goes to stdout, while the errors above go to stderr.
  Outcome help = Olagent({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(Has(help.out, "usage: olagent [options] CONTAINER REQUEST...")) << help.out;
}

TEST_F(OlagentTest, ContainerNamesArePassedAsTheyStand) {
  // Near misses, another letter case and an empty name all get as far as loading the plugin, which
  // gives status 3 and not the usage status 2. "guests" shows that only the exact word "guest"
  // selects the subcommands.
  for (const char* name : {"olsv", "olsvcx", "OLUSR", "", "guests"}) {
    SCOPED_TRACE(name);
    Outcome r = Olagent({name, "capabilities"});
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, std::string("the plugin did not load in container \"") + name + "\"")) << r.err;
  }
}

// A redirect in one run is restored by the next: the backup lasts in the guest's registry.
TEST_F(OlagentTest, RedirectInOneRunIsRestoredByTheNext) {
  // Cancel answers the log-off box, so the session stays logged on for the runs that follow.
  // LogOffEndsTheSessionAndTheNextRunLogsOn covers the other answer.
  Outcome redirect = Olagent({"--answer", "cancel", "olusr", "redirect", "documents=Docs"});
  ASSERT_EQ(0, redirect.status) << redirect.err;
  // The short form documents=Docs is expanded into the command's argument, "documents 1 4 Docs".
  EXPECT_TRUE(Has(redirect.out, "rpc yeltusability.redirectshell \"documents 1 4 Docs\": success true, reply \"\""))
      << redirect.out;
  EXPECT_TRUE(Has(redirect.out, "(style 0x1041)")) << redirect.out;
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "User Shell Folders: \"\\\\yeltsrv\\Shared Folders\\Docs\"")) << show.out;
  // The backup holds the unexpanded text, %USERPROFILE% included. The restore below must put back
  // that text and not the path it expands to.
  EXPECT_TRUE(Has(show.out, "backup:             \"%USERPROFILE%\\Documents\"")) << show.out;

  Outcome restore = Olagent({"--answer", "cancel", "olusr", "restore", "documents"});
  ASSERT_EQ(0, restore.status) << restore.err;
  show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "User Shell Folders: \"%USERPROFILE%\\Documents\"")) << show.out;
  EXPECT_TRUE(Has(show.out, "SHGetFolderPathW:   \"C:\\Users\\user\\Documents\"")) << show.out;
  // A restore also uses up the backup, so the old path may no longer be listed there.
  EXPECT_FALSE(Has(show.out, "backup:             \"%USERPROFILE%\\Documents\"")) << show.out;
}

// One container process for a whole batch: after a Cancel no further prompt comes.
TEST_F(OlagentTest, BatchIsOneContainerProcess) {
  // The input has five lines, but the blank one and the one starting with # are skipped. That
  // leaves three requests, and with --json each gives one output line.
  Outcome r = Olagent({"--answer", "cancel", "--json", "olusr", "--batch", "-"},
                  "redirect documents=Docs\n\n# the user said Cancel: no more prompts\nrestore documents\n"
                  "redirect music=Music\n");
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<std::string> lines;
  std::istringstream ss(r.out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(3u, lines.size()) << r.out;
  size_t boxes = 0;
  // Counts the boxes in the whole output. Stepping one past each match keeps find from returning
  // the same place again. Three requests with one box show that the Cancel was remembered between
  // them.
  for (size_t at = 0; (at = r.out.find("\"caption\":\"Orlavi Tools\"", at)) != std::string::npos; ++at) ++boxes;
  EXPECT_EQ(1u, boxes) << r.out;
  EXPECT_TRUE(Has(lines[0], "{\"request\":\"redirect documents=Docs\",\"container\":\"olusr\",\"answer\":{"
                            "\"command\":\"yeltusability.redirectshell\",\"argument\":\"documents 1 4 Docs\"")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "\"log\":[{\"domain\":\"yeltUsability\",\"level\":\"debug\",\"source\":\"g_log\","
                            "\"text\":\"rpc call: yeltusability.redirectshell, args = documents 1 4 Docs\"}"))
      << lines[0];
}

// After a log-off the session's connections go; the remembered drive comes back at the
// next logon, which is the next run.
TEST_F(OlagentTest, LogOffEndsTheSessionAndTheNextRunLogsOn) {
  // Maps the shared folders root as drive Z:, both in the session and as a remembered drive. The
  // two are checked separately after the log-off.
  ASSERT_EQ(0, Olagent({"olusr", "set-option", "mapRootYeltShare", "1"}).status);
  EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n"));
  // OK at the box logs the user off. That is a normal end of the request, so the status is still
  // 0.
  Outcome r = Olagent({"--answer", "ok", "olusr", "redirect", "documents=Docs"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "log-off: the user was logged off")) << r.out;
  // "guest show" reports the session without logging on, so the logged-off state can still be seen
  // here. It takes a container request, as below, to start the next session.
  Outcome show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "session logged off, log-offs so far: 1")) << show.out;
  EXPECT_FALSE(Has(show.out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n")) << show.out;
  EXPECT_TRUE(Has(show.out, "remembered: Z:")) << show.out;

  ASSERT_EQ(0, Olagent({"olusr", "capabilities"}).status);
  show = Olagent({"guest", "show"});
  EXPECT_TRUE(Has(show.out, "session logged on")) << show.out;
  EXPECT_TRUE(Has(show.out, "current:    Z:  \\\\yeltsrv\\Shared Folders\n")) << show.out;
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
  std::string first = ExportAll(guest_);
  // Each value is written back in regedit's own form.
  std::string seedKey = kAllTypes + std::string(kAllTypes).find("[HKEY_CURRENT_USER");
  // Cuts the text down to the two HKEY_CURRENT_USER keys, Seed and its empty subkey. They are
  // compared as one block, so the order of keys and values and the wrapping of long hex lines must
  // survive too.
  seedKey = seedKey.substr(0, seedKey.find("[HKEY_USERS"));
  const std::string user = "[HKEY_CURRENT_USER", sid = "[HKEY_USERS\\S-1-5-21-3623811015-3361044348-30300820-1001";
  std::string expectedKey = seedKey;
  // The import accepts the HKEY_CURRENT_USER name, but the export writes the user's hive under its
  // SID. The loop ends because the replacement doesn't contain the text searched for.
  for (size_t at; (at = expectedKey.find(user)) != std::string::npos;) expectedKey.replace(at, user.size(), sid);
  // The unusual values must keep their hex form. "shortDword" has two bytes where dword: stands
  // for four, "odd" has three bytes, which is no whole number of UTF-16 units, and "noNul" lacks
  // the terminator that a quoted string implies.
  EXPECT_TRUE(Has(first, expectedKey)) << first;
  EXPECT_TRUE(Has(first, "[HKEY_USERS\\S-1-5-18\\Software\\Seed]\r\n\"system\"=\"yes\"\r\n")) << first;
  // Position 0 means that the export starts with the header and the HKEY_LOCAL_MACHINE root, with
  // nothing before them.
  EXPECT_EQ(0u, first.find("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n")) << first;

  std::string copy = tmp_ + "/copy";
  WriteFile(tmp_ + "/first.reg", first);
  std::string saved = guest_;
  // The copy's folder doesn't exist yet, so this import works on a newly made guest. Equal exports
  // then show that the file carries over everything the first guest had.
  guest_ = copy;
  ASSERT_EQ(0, Olagent({"guest", "import-reg", tmp_ + "/first.reg"}).status);
  guest_ = saved;
  EXPECT_EQ(first, ExportAll(copy));

  // A key alone, and as regedit writes the file.
  Outcome key = Olagent({"guest", "export-reg", "--utf16", "-o", tmp_ + "/key.reg", "HKLM\\SOFTWARE\\Seed"});
  ASSERT_EQ(0, key.status) << key.err;
  std::string expected = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed]\r\n"
                         "\"machine\"=dword:ffffffff\r\n\r\n";
  // FF FE is the byte order mark of little-endian UTF-16.
  std::string utf16 = "\xFF\xFE";
  // The expected text is plain ASCII, so each character becomes its own byte followed by a zero:
  // 'W' gives 57 00. The braces build a two-character string, which keeps the zero byte.
  for (char c : expected) utf16 += std::string{c, '\0'};
  EXPECT_EQ(utf16, ReadFile(tmp_ + "/key.reg"));
}

TEST_F(OlagentTest, RegeditUtf16FileImports) {
  // A UTF-16 file with CRLF line ends, letters outside ASCII and a hex value continued on a second
  // line. A key line that starts with [- deletes that key, which the last check of this test
  // confirms.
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
  // The low byte goes first: '€' is U+20AC and becomes AC 20. Every character used here fits in
  // one 16-bit unit.
  for (char16_t c : text) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  WriteFile(tmp_ + "/regedit.reg", bytes);
  Outcome r = Olagent({"guest", "import-reg", tmp_ + "/regedit.reg"});
  ASSERT_EQ(0, r.status) << r.err;
  Outcome e = Olagent({"guest", "export-reg", "HKEY_CURRENT_USER\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability"});
  EXPECT_TRUE(Has(e.out, "\"mappedDriveLetter\"=\"Y\"\r\n\"Grüße\"=\"Straße €\"\r\n")) << e.out;
  EXPECT_TRUE(Has(e.out, "\"long\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,4c,\\\r\n"
                         "  00,45,00,25,00,00,00\r\n")) << e.out;
  // The value is also found by "guest show", so the import reached the key that olagent itself
  // reads and not just one with a similar name.
  EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, "mappedDriveLetter: \"Y\""));
  EXPECT_EQ(1, Olagent({"guest", "export-reg", "HKCU\\Network"}).status);
}

// Key and value names fold as the emulated registry folds them, Latin-1 letters too, so a
// file's two spellings of one name are one key (or value) for olagent as for the plugin.
TEST_F(OlagentTest, NamesFoldAsTheRegistryFoldsThem) {
  // The two key names differ only in ü and Ü, and the value names only in ä and Ä. The ß is the
  // same in both spellings.
  WriteFile(tmp_ + "/fold.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Fold\\Grüße]\r\n\"ä\"=\"1\"\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Fold\\GRÜßE]\r\n\"Ä\"=\"2\"\r\n\r\n");
  ASSERT_EQ(0, Olagent({"guest", "import-reg", tmp_ + "/fold.reg"}).status);
  Outcome e = Olagent({"guest", "export-reg", "HKCU\\Software\\Fold"});
  const std::string key = "[HKEY_USERS\\S-1-5-21-3623811015-3361044348-30300820-1001\\Software\\Fold";
  // The first spelling names the key and the value, and the last data wins: "ä" holds "2". The
  // parent key Fold has no values but still gets its own line.
  EXPECT_EQ("Windows Registry Editor Version 5.00\r\n\r\n" + key + "]\r\n\r\n" + key +
                "\\Grüße]\r\n\"ä\"=\"2\"\r\n\r\n",
            e.out);
}

TEST_F(OlagentTest, SyntaxErrorNamesTheLineAndImportsNothing) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  std::string before = Snapshot();
  struct Case {
    const char* name;
    const char* file;
    const char* message;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp_ + "/bad.reg", c.file);
    Outcome r = Olagent({"guest", "import-reg", tmp_ + "/bad.reg"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was imported")) << r.err;
    EXPECT_EQ(before, Snapshot());
  }
}

// A crash between writing a save and committing it leaves the guest as it was.
TEST_F(OlagentTest, KillAtCommitLeavesThePreviousGuest) {
  // win7 differs from the default and from what the first case sets. A guest that fell back to the
  // default, or that took the new value, would therefore show up in the comparison.
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "win7"}).status);
  std::string before = Snapshot();
  std::string exportBefore = ExportAll(guest_);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"a setting", {"guest", "set", "os-type", "winxp"}},
      {"a redirect", {"--answer", "cancel", "olusr", "redirect", "documents=Docs"}},
      {"an import", {"guest", "import-reg", tmp_ + "/seed.reg"}},
  };
  // The cases above hold only the path of this file, so it is enough to write it before the loop
  // runs them.
  WriteFile(tmp_ + "/seed.reg", kAllTypes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable makes this one run kill itself after writing the save and before committing it.
    // SIGKILL allows no cleanup, so whatever was written stays on disk.
    Outcome r = Olagent(c.args, "", {"YU_GUEST_CRASH_BEFORE_COMMIT=1"});
    EXPECT_EQ(-SIGKILL, r.status) << r.err;
    // The raw files are compared first, because the export below is another olagent run. That
    // second check shows that the guest can still be loaded next to the leftovers.
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(exportBefore, ExportAll(guest_));
  }
  // The next run goes on from the old generation and clears what the crash left.
  ASSERT_EQ(0, Olagent({"guest", "set", "os-type", "winxp"}).status);
  EXPECT_TRUE(Has(Olagent({"guest", "show"}).out, "os-type                      6\n"));
  int generations = 0;
  for (const auto& e : fs::directory_iterator(guest_)) {
    // rfind with position 0 tests for a prefix. The link "state" has no dot and isn't counted, so
    // a count of 1 means that the crashed saves and the replaced generation are all gone.
    if (e.path().filename().string().rfind("state.", 0) == 0) ++generations;
  }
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
      {"hive with a syntax error", "user.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\x",
       "user.reg: line 3: expected ']' at the end of the key line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = guest_ + "/state/" + c.file;
    // The intact content is put back after each case, so every case damages a single file of a
    // good guest.
    std::string good = ReadFile(path);
    WriteFile(path, c.content);
    // One run that reads, one that makes a request and one that writes. The last sets a valid
    // value and still must not replace the damaged file with a fresh one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"guest", "show"}, std::vector<std::string>{"olusr", "capabilities"},
          std::vector<std::string>{"guest", "set", "os-type", "6"}}) {
      Outcome r = Olagent(args);
      EXPECT_EQ(4, r.status) << args[0];
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
      EXPECT_EQ(c.content, ReadFile(path));
    }
    WriteFile(path, good);
  }
  // A folder that holds other things is not taken for a guest.
  WriteFile(tmp_ + "/other/notes.txt", "");
  fs::create_directories(tmp_ + "/other");
  WriteFile(tmp_ + "/other/notes.txt", "mine");
  // From here on the runs use this folder as their guest. It lies inside tmp_, so TearDown removes
  // it as well.
  guest_ = tmp_ + "/other";
  Outcome r = Olagent({"guest", "show"});
  EXPECT_EQ(4, r.status);
  EXPECT_TRUE(Has(r.err, "holds other files (notes.txt) but no guest")) << r.err;
  EXPECT_EQ("mine", ReadFile(tmp_ + "/other/notes.txt"));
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
    // Each case starts from a new guest. remove_all deletes a symbolic link itself and doesn't
    // follow it, so the link left by the case before is removed with the guest.
    fs::remove_all(guest_);
    fs::remove_all(outside);
    fs::create_directories(outside);
    ASSERT_EQ(0, Olagent({"guest", "show"}).status);
    // In the first case there is nothing at this path yet, which is no error. In the second it
    // removes the real Desktop folder that the run above made, so that the link can take its
    // place.
    fs::remove_all(c.link);
    fs::create_symlink(c.target, c.link);
    Outcome r = Olagent({"olsvc", "set-option", "linkRootYeltShare", "1"});
    // A set-option that fails is reported as false in the output, but the run itself still
    // succeeds.
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("set-option linkRootYeltShare \"1\": false\n", r.out);
    // The first link points at a file that doesn't exist, so writing through it would create
    // made.lnk here. The message is evaluated only on failure, when the folder has an entry for
    // the iterator to name.
    EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
    EXPECT_TRUE(fs::is_symlink(c.link));
  }
}

// Two runs never write one guest at once: the second waits for the first.
TEST_F(OlagentTest, SecondRunWaitsForTheLock) {
  ASSERT_EQ(0, Olagent({"guest", "show"}).status);
  // An flock lock belongs to the open file, which a forked child shares. Without O_CLOEXEC the
  // started olagent would keep this descriptor, and the parent's close would not release the lock.
  int lock = open((guest_ + "/lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, lock);
  ASSERT_EQ(0, flock(lock, LOCK_EX));
  std::string err = tmp_ + "/waiting";
  // Started by hand because Olagent waits for its child to end, and this child can't end while the
  // test holds the lock.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    execl(OLAGENT_PATH, OLAGENT_PATH, "--guest", guest_.c_str(), "guest", "set", "os-type", "winxp", nullptr);
    _exit(127);
  }
  // The child says that it waits before it blocks; until then nothing of it is written.
  for (int i = 0; i < 3000 && !Has(ReadFile(err), "is in use by another run; waiting"); ++i) usleep(10000);
  // The loop gives up after 3000 waits of 10 ms, about 30 seconds. This check tells a message that
  // came from a wait that ran out.
  EXPECT_TRUE(Has(ReadFile(err), "is in use by another run; waiting")) << ReadFile(err);
  // The default os-type is still stored, so the waiting run has written nothing.
  EXPECT_TRUE(Has(ReadFile(guest_ + "/state/settings.json"), "\"osType\": 10,"));
  // Closing the descriptor releases the lock. It must come before waitpid, or parent and child
  // would wait for each other.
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
  // printf plays the person: script passes its input on to the pseudo-terminal. With -e script
  // exits with olagent's status, which the pipeline returns as its last command, so the check
  // below sees a failed run. The typescript goes to /dev/null and the screen output to the file.
  const std::string command = std::string("printf 'cancel\\n' | script -qec \"") + OLAGENT_PATH +
                              " --guest " + guest_ + " olusr redirect documents=Docs\" /dev/null > " +
                              out + " 2>&1";
  ASSERT_EQ(0, std::system(command.c_str())) << ReadFile(out);
  const std::string text = ReadFile(out);
  EXPECT_TRUE(Has(text, "[O]K or [C]ancel?")) << text;
  EXPECT_TRUE(Has(text, "-> Cancel")) << text;
  EXPECT_TRUE(Has(text, "User canceled log off.")) << text;
}
