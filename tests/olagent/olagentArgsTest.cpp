// olagent's command line under each machine's rules: on Windows what only the simulated guest
// has is refused by name (exit status 2 from the caller), and everything the two share is read
// as on Linux.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"

namespace {

using olagent::Invocation;
using olagent::Machine;

// One command line, parsed once for each machine. It has to parse for the simulated guest whatever
// refusedWord says, since the test asserts that first.
struct ArgsCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  // When set, it must be a word SimulatedGuestOnly has a reason for, because the expected message
  // is built from that reason.
  const char* refusedWord;        // null: Windows reads it as the simulated guest does
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

// AfterASharedOption puts --json first, so its refusal has to name --answer, the word at fault,
// and not simply the first word of the line.
const ArgsCase kCases[] = {
    {"Guest", {"--guest", "/tmp/g", "olusr", "capabilities"}, "--guest"},
    {"Trace", {"--trace", "olusr", "capabilities"}, "--trace"},
    {"Fault", {"--fault", "RegSetValueExW=5", "olusr", "capabilities"}, "--fault"},
    {"OsType", {"--os-type", "winxp", "olusr", "capabilities"}, "--os-type"},
    {"ProfileType", {"--profile-type", "1", "olusr", "capabilities"}, "--profile-type"},
    {"PendingReboot", {"--pending-reboot", "x", "olusr", "capabilities"}, "--pending-reboot"},
    {"Answer", {"--answer", "ok", "olusr", "redirect", "documents=Docs"}, "--answer"},
    {"AfterASharedOption", {"--json", "--answer", "cancel", "olusr", "capabilities"}, "--answer"},
    {"GuestShow", {"guest", "show"}, "guest"},
    {"GuestSet", {"guest", "set", "os-type", "winxp"}, "guest"},
    {"GuestImport", {"guest", "import-reg", "x.reg"}, "guest"},
    {"GuestExport", {"guest", "export-reg"}, "guest"},
    {"GuestReset", {"guest", "reset"}, "guest"},
    {"Capabilities", {"olusr", "capabilities"}, nullptr},
    {"Rescue", {"--json", "rescue", "documents", "--dry-run"}, nullptr},
    {"Json", {"--json", "olsvc", "set-option", "linkRootYeltShare", "1"}, nullptr},
    {"SharedSwitches", {"--plugin", "C:\\p\\yeltUsability.dll", "--no-channel", "--com-initialized",
                        "--rpc-length-with-nul", "olusr", "rpc", "yeltusability.redirectshell", "pictures 0"}, nullptr},
    {"Redirect", {"olusr", "redirect", "documents=Docs", "music=Music"}, nullptr},
    {"Restore", {"olusr", "restore", "documents"}, nullptr},
    {"Batch", {"olusr", "--batch", "-"}, nullptr},
    {"Show", {"show"}, nullptr},
};

class OlagentArgs : public testing::TestWithParam<ArgsCase> {
 protected:
  // ParseCommandLine gets its words argv-style with the program name at index 0, so {"show"}
  // becomes {"olagent", "show"}. ParseRequest, tested further down, gets them without it.
  static std::vector<std::string> Words(const ArgsCase& c) {
    std::vector<std::string> words = {"olagent"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    return words;
  }
};

TEST_P(OlagentArgs, WindowsRefusesOnlyWhatTheSimulatedGuestAloneHas) {
  const ArgsCase& c = GetParam();
  Invocation simulated;
  std::string why;
  // Fatal, because a line that is wrong on both machines would prove nothing about a refusal on
  // Windows, and the comparison below needs this result as its baseline.
  ASSERT_TRUE(olagent::ParseCommandLine(Words(c), &simulated, &why, Machine::Simulated)) << why;

  Invocation windows;
  // Emptied so that the message compared below can only come from the Windows parse.
  why.clear();
  bool parsed = olagent::ParseCommandLine(Words(c), &windows, &why, Machine::Windows);
  if (c.refusedWord != nullptr) {
    EXPECT_FALSE(parsed);
    // The whole message is compared, so the reason after the colon must be the very text
    // SimulatedGuestOnly returns. For {"guest", "show"} it starts "guest works on the simulated
    // guest only: ".
    EXPECT_EQ(std::string(c.refusedWord) + " works on the simulated guest only: " +
                  olagent::SimulatedGuestOnly(c.refusedWord),
              why);
    return;
  }
  ASSERT_TRUE(parsed) << why;
  EXPECT_EQ(simulated.mode, windows.mode);
  EXPECT_EQ(simulated.container, windows.container);
  // Fatal, because the loop indexes both lists by the simulated one's size.
  ASSERT_EQ(simulated.requests.size(), windows.requests.size());
  for (size_t i = 0; i < simulated.requests.size(); ++i) {
    EXPECT_EQ(simulated.requests[i].name, windows.requests[i].name);
    EXPECT_EQ(simulated.requests[i].value, windows.requests[i].value);
  }
  // Each option is compared with the simulated parse and not with a fixed value. An option added
  // for both machines needs its own line here to be covered.
  EXPECT_EQ(simulated.options.json, windows.options.json);
  EXPECT_EQ(simulated.options.pluginPath, windows.options.pluginPath);
  EXPECT_EQ(simulated.options.noChannel, windows.options.noChannel);
  EXPECT_EQ(simulated.options.comInitialized, windows.options.comInitialized);
  EXPECT_EQ(simulated.options.rpcLengthWithNul, windows.options.rpcLengthWithNul);
  EXPECT_EQ(simulated.options.batch, windows.options.batch);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OlagentArgs, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// olagent's own redirect and restore name each folder once, by a tag of the folder table and
// (a redirect) with a share: anything else is refused before a request exists, in a batch
// line as on the command line. The raw rpc form is delivered as written.
TEST(OlagentRequests, RedirectAndRestoreNameEachFolderOnceWithAShare) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    // Otherwise the start of the expected message; an entry may stop early and leave the rest
    // open.
    const char* why;  // null: read
  };
  const Case cases[] = {
      {"two folders", {"redirect", "documents=Docs", "music=My Music"}, nullptr},
      {"a misspelt tag", {"redirect", "documnets=Docs"},
       "redirect: \"documnets\" is not a folder tag; the tags are desktop pictures documents music downloads "
       "movies; nothing was delivered"},
      {"a tag in another case", {"restore", "Documents"}, "restore: \"Documents\" is not a folder tag; "},
      {"no share", {"redirect", "music=Music", "documents="},
       "redirect: documents= names no share (TAG=SHARE); nothing was delivered"},
      {"a tag named twice", {"redirect", "documents=A", "documents=B"},
       "redirect: documents is named twice; name each folder once; nothing was delivered"},
      {"a restore named twice", {"restore", "music", "desktop", "music"}, "restore: music is named twice; "},
      {"the raw form", {"rpc", "yeltusability.redirectshell", "documnets 1 0  documnets 0"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    olagent::Request r;
    std::string why;
    // A null why expects success. A mismatch ends the whole test, so the remaining cases and the
    // batch check don't run.
    ASSERT_EQ(c.why == nullptr, olagent::ParseRequest(c.words, &r, &why)) << why;
    if (c.why != nullptr) {
      // Position 0 means the message begins with the expected text; a match further in, or none
      // (npos), fails.
      EXPECT_EQ(0u, why.find(c.why)) << why;
    }
  }
  std::vector<olagent::Request> batch;
  std::string why;
  // The first line is valid, yet the bad second one fails the whole batch. Lines count from 1, and
  // the message after the prefix has the same form as for a single request.
  EXPECT_FALSE(olagent::ParseBatch("capabilities\nrestore desktop desktop\n", &batch, &why));
  EXPECT_EQ("batch line 2: restore: desktop is named twice; name each folder once; nothing was delivered", why);
}

// The Windows usage offers none of the simulated guest's options or subcommands.
TEST(OlagentUsage, WindowsListsNothingItRefuses) {
  const std::string windows = olagent::UsageText(Machine::Windows);
  const std::string simulated = olagent::UsageText(Machine::Simulated);
  // Written out by hand: a new option or subcommand for the simulated guest alone has to be added
  // here too.
  for (const char* word : {"--guest", "--trace", "--fault", "--os-type", "--profile-type", "--pending-reboot",
                           "--answer", "guest"}) {
    SCOPED_TRACE(word);
    ASSERT_NE(nullptr, olagent::SimulatedGuestOnly(word));
    // Matches a usage entry at the start of its line, not a mention in running text. "\n  guest "
    // doesn't match the --guest entry, because the dashes come between the indent and the word.
    const std::string option = std::string("\n  ") + word + " ";
    EXPECT_EQ(std::string::npos, windows.find(option)) << windows;
    // Shows that the pattern fits the real layout. Without it, a changed indent would let the
    // absence check on the Windows text pass for nothing.
    EXPECT_NE(std::string::npos, simulated.find(option)) << simulated;
  }
  // The same check of the layout for the Windows text, with a subcommand that both machines take.
  EXPECT_NE(std::string::npos, windows.find("\n  show ")) << windows;
  EXPECT_EQ(nullptr, olagent::SimulatedGuestOnly("show"));
  EXPECT_EQ(nullptr, olagent::SimulatedGuestOnly("--json"));
}

}  // namespace
