// The shell redirection command: its grammar, the bounds of the share bytes under both ways
// an agent may count the argument's length, its replies and log lines, and what it hands to
// the log-off prompt.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frameTest.h"
#include "oltools/oltoolsGlib.h"
#include "oltools/oltoolsTest.h"
#include "win32emu/guest.h"
#include "yeltUsability.h"

namespace {

using LengthCountsNul = bool;  // the argument length counts the terminating NUL

// Used both as the name in the invocation and as part of the expected log line, so the two can't
// drift apart.
constexpr char kCommand[] = "yeltusability.redirectshell";
constexpr char kExpectedFlag[] = "Invalid arguments. Expected enable / disable flag.";
constexpr char kExpectedShare[] = "Invalid arguments. Expected bytes for yeltShare.";

// What one delivery left behind, copied out of the invocation so that its buffers can be freed.
// The count of replies is kept because a command must be answered once, whichever way it ends.
struct Reply {
  gboolean returned = FALSE;
  std::string text;
  gboolean success = FALSE;
  int replies = 0;
};

// Delivers the command as an agent does: the argument in a buffer of exactly its bytes and a
// NUL, its length with or without that NUL.
Reply Invoke(const std::string& args, bool lengthCountsNul) {
  HeapText name(kCommand);
  // Allocated to the exact size, so that a parser that trusts a share count too far reads outside
  // the block and is caught.
  char* buffer = static_cast<char*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.data(), args.size());
  buffer[args.size()] = '\0';
  RpcInvocation inv = {};
  inv.name = name.Get();
  inv.args = buffer;
  // The two conventions for the same argument: "t 0" is announced as 3 bytes or as 4. The buffer
  // is identical in both cases.
  inv.argsSize = args.size() + (lengthCountsNul ? 1 : 0);
  Reply r;
  r.returned = YUPluginRedirectShellRpc(&inv);
  // A missing result is given a text of its own, since the empty string is a valid reply here.
  r.text = inv.result != nullptr ? inv.result : "(none)";
  r.success = inv.success;
  r.replies = inv.replies;
  g_free(inv.result);
  std::free(buffer);
  return r;
}

// The conversion through c_str cuts the argument at its first NUL, as the logged line does: "t 0",
// a NUL and "u 0" is logged as "t 0".
std::string RpcLine(const std::string& args) {
  return std::string("rpc call: ") + kCommand + ", args = " + args.c_str();
}
// The line logged when a redirect group fails. It repeats the tag and share as they were parsed,
// which makes it the tests' view into the parser.
GLine Redirect(const std::string& tag, const std::string& share) {
  return Debug128("Could not redirect windows shell folder for tag " + tag +
                  " to yelt share: " + share + "\n");
}
GLine Restore(const std::string& tag) {
  return Debug128("Could not redirect windows shell folder for tag " + tag +
                  " to backed up value.\n");
}

// Grammar cases. The library is not started, so no tag names a folder: every group's library
// call fails and is logged with the tag and share it was given, which shows how the
// argument was read.
struct GrammarCase {
  const char* label;
  // A std::string and not a char pointer, because some rows carry a NUL in the middle.
  std::string args;
  // Filled in for rows that end in an error too: groups before the faulty one have already been
  // carried out and logged.
  std::vector<GLine> groups;  // the lines after "rpc call: ..."
  const char* reply;
  bool success;
};
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.label; }

// The largest 32-bit number. As a count it would wrap a 32-bit sum of position and length to a
// small value and so slip past a careless bounds check.
const std::string kNear4G = "4294967295";

// One space after the count is a separator and the share is then taken by count alone. "t 1 5 a b
// c u 0" gives "a b c" and goes on with u; "t 1 3  ab" gives " ab", as the second space belongs to
// the share; "t 1 2 abu 0" needs no space before the next tag. "t 1 0" fails because no separator
// follows the count, and a counted NUL doesn't stand in for one. Only spaces separate tokens, so
// "t\t0" is a single tag without a flag.
const GrammarCase kGrammar[] = {
    {"Empty", "", {}, "", true},
    {"SpacesOnly", "    ", {}, "", true},
    {"OneRestore", "t 0", {Restore("t")}, "", true},
    {"OneRedirect", "t 1 2 ab", {Redirect("t", "ab")}, "", true},
    {"AnyNonZeroFlagRedirects", "t 4294967295 2 ab", {Redirect("t", "ab")}, "", true},
    {"ShareWithSpacesThenNextGroup", "t 1 5 a b c u 0", {Redirect("t", "a b c"), Restore("u")},
     "", true},
    {"ManySpacesBetweenTokens", "  t   1   2 ab    u    0   ",
     {Redirect("t", "ab"), Restore("u")}, "", true},
    {"ShareRightBeforeNextTag", "t 1 2 abu 0", {Redirect("t", "ab"), Restore("u")}, "", true},
    {"CountZeroGivesEmptyShare", "t 1 0 u 0", {Redirect("t", ""), Restore("u")}, "", true},
    {"CountZeroAtTheEndTakesNoNul", "t 1 0", {}, kExpectedShare, false},
    {"TwoSpacesMakeTheSecondPartOfTheShare", "t 1 3  ab", {Redirect("t", " ab")}, "", true},
    {"CountOnePastTheEnd", "t 1 3 ab", {}, kExpectedShare, false},
    {"CountFarPastTheEnd", "t 1 100 ab", {}, kExpectedShare, false},
    {"CountLargest32Bit", "t 1 " + kNear4G + " ab", {}, kExpectedShare, false},
    {"CountOneBelowLargest", "t 1 4294967294 ab", {}, kExpectedShare, false},
    {"CountPast32Bit", "t 1 4294967296 ab", {}, kExpectedShare, false},
    {"FlagMissing", "t", {}, kExpectedFlag, false},
    {"FlagNotANumber", "t on 2 ab", {}, kExpectedFlag, false},
    {"FlagSigned", "t -1", {}, kExpectedFlag, false},
    {"FlagPast32Bit", "t 4294967296", {}, kExpectedFlag, false},
    {"CountMissing", "t 1", {}, kExpectedShare, false},
    {"CountNotANumber", "t 1 x ab", {}, kExpectedShare, false},
    {"EarlierGroupsStayHandled", "a 0 b 1 2 xy c", {Restore("a"), Redirect("b", "xy")},
     kExpectedFlag, false},
    {"ErrorAfterAGoodGroup", "a 1 2 xy b 1", {Redirect("a", "xy")}, kExpectedShare, false},
    {"TabIsPartOfTheTag", "t\t0", {}, kExpectedFlag, false},
    {"NulInsideTheShareBytes", std::string("t 1 3 a\0b", 9), {}, kExpectedShare, false},
    {"NulEndsTheArgument", std::string("t 0\0u 0", 7), {Restore("t")}, "", true},
    {"ShareEndsJustBeforeAnInnerNul", std::string("t 1 2 ab\0u 0", 12), {Redirect("t", "ab")},
     "", true},
};

// Each grammar row runs twice, once for each way to count the length, and must give the same
// result both times.
class RedirectShellGrammar
    : public FrameTest,
      public testing::WithParamInterface<std::tuple<GrammarCase, LengthCountsNul>> {};

TEST_P(RedirectShellGrammar, ReadsGroupsAndRepliesExactly) {
  const auto& [c, withNul] = GetParam();
  // A start result of 0 means that no thread was created. Should the command wrongly ask for the
  // prompt, no real thread outlives the test.
  kit::ScopedFault noPromptThread("_beginthreadex", 0);

  const Reply r = Invoke(c.args, withNul);

  EXPECT_EQ(c.reply, r.text);
  EXPECT_EQ(c.success ? TRUE : FALSE, r.success);
  EXPECT_EQ(1, r.replies);
  // The whole sequence is compared, so a line too many, too few or out of order fails the case.
  std::vector<GLine> expected = {Debug128(RpcLine(c.args))};
  expected.insert(expected.end(), c.groups.begin(), c.groups.end());
  EXPECT_EQ(expected, TakeLines());
  EXPECT_EQ(0, kit::Uses("_beginthreadex")) << "nothing changed, so no prompt";
}

// The suffix keeps the two runs of one row apart, as test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    All, RedirectShellGrammar, testing::Combine(testing::ValuesIn(kGrammar), testing::Bool()),
    [](const auto& i) {
      return std::string(std::get<0>(i.param).label) +
             (std::get<1>(i.param) ? "_LengthWithNul" : "_LengthWithoutNul");
    });

// The handler answers what the reply call answered, not its own success flag.
TEST_F(FrameTest, RedirectShellReturnsTheReplyCallsAnswer) {
  // The empty argument succeeds and "t" fails for want of a flag, so the two runs carry opposite
  // success flags while the expected return value is the same.
  for (const char* args : {"", "t"}) {
    SCOPED_TRACE(args);
    RpcInvocation probe = {};
    // Calls the reply function directly to learn what it answers, so the test holds no fixed value
    // of its own.
    const gboolean replyAnswer = RpcChannel_SetRetVals(&probe, "", TRUE);
    g_free(probe.result);
    const Reply r = Invoke(args, false);
    EXPECT_EQ(replyAnswer, r.returned);
  }
}

TEST_F(FrameTest, RedirectShellNotAllowedReadsNoArgument) {
  guest().settings.profileType = 2;  // roaming
  // The last two arguments would draw an error if they were parsed. Their empty, successful
  // replies show that the command ends before it reads any group.
  for (const char* args : {"desktop 1 4 Docs", "t", "t 1 99 x"}) {
    SCOPED_TRACE(args);
    const Reply r = Invoke(args, false);
    EXPECT_EQ("", r.text);
    EXPECT_EQ(TRUE, r.success);
    EXPECT_EQ(1, r.replies);
    EXPECT_EQ((std::vector<GLine>{
                  Debug128(RpcLine(args)),
                  Debug128("Not redirecting shell folders because folder redirection is disabled "
                           "for this user account.\n"),
              }),
              TakeLines());
  }
}

// Stands in for the allocator of the share's buffer and fails every request.
void* NoMemory(size_t) { return nullptr; }

TEST_F(FrameTest, RedirectShellWithoutMemoryForTheShare) {
  YUPluginSetShareAllocatorForTest(NoMemory);
  const Reply r = Invoke("a 0 b 1 2 xy c 0", false);
  // The allocator is shared by the whole process, so it is put back before the checks and can't
  // leak into later tests.
  YUPluginSetShareAllocatorForTest(nullptr);
  EXPECT_EQ("Failed to allocate space for yeltShare.", r.text);
  EXPECT_EQ(FALSE, r.success);
  // Group a needs no share and is done before the failure, b fails on its buffer, and c is never
  // reached, so a alone leaves a line.
  EXPECT_EQ((std::vector<GLine>{Debug128(RpcLine("a 0 b 1 2 xy c 0")), Restore("a")}),
            TakeLines());
}

// What the command hands to the log-off prompt: whether any group changed a folder. The
// prompt thread can't start here, so a prompt that is asked for shows as one try.
struct ChangeCase {
  const char* label;
  const char* before;  // run first, with the prompt left out of it; null: nothing
  const char* args;
  bool prompt;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

// One changed folder is enough for a prompt, even when another group failed. A malformed group
// cancels it: in ChangeThenMalformed the desktop has been redirected, but "music" lacks its flag,
// the command ends with an error and no prompt is asked for.
const ChangeCase kChanges[] = {
    {"RedirectThatChanges", nullptr, "desktop 1 4 Docs", true},
    {"RestoreThatChanges", "desktop 1 4 Docs", "desktop 0", true},
    {"RestoreWithoutBackupFails", nullptr, "desktop 0", false},
    {"UnknownTagOnly", nullptr, "nosuch 1 4 Docs", false},
    {"UnknownTagThenChange", nullptr, "nosuch 0 documents 1 4 Docs", true},
    {"ChangeThenMalformed", nullptr, "desktop 1 4 Docs music", false},
};

class RedirectShellChanges : public FrameTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(RedirectShellChanges, PromptFollowsWhatChanged) {
  const ChangeCase& c = GetParam();
  // The share has to exist in the guest for a redirection to it to succeed.
  guest().settings.shares = {u"Docs"};
  // COM is set up before the library starts, in the order a container uses.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InitLibrary();
  if (c.before != nullptr) {
    // The preparing command changes a folder and so asks for a prompt of its own. Its fault ends
    // with this block and a new one is armed below, so RestoreThatChanges still expects a count of
    // 1.
    kit::ScopedFault noPromptThread("_beginthreadex", 0);
    const Reply setUp = Invoke(c.before, false);
    ASSERT_EQ("", setUp.text);
    TakeLines();
  }
  kit::ScopedFault noPromptThread("_beginthreadex", 0);

  Invoke(c.args, false);

  EXPECT_EQ(c.prompt ? 1 : 0, kit::Uses("_beginthreadex"))
      << "library lines: " << testing::PrintToString(LogLines()) << "\ntrace:\n" << TraceText();
  // A prompt thread that can't start must not be reported as a failed call, so this line is
  // unwanted in every row.
  for (const GLine& l : TakeLines()) {
    EXPECT_NE(Debug128("YUPlatformPostRedirection call failed.\n"), l);
  }
}

INSTANTIATE_TEST_SUITE_P(All, RedirectShellChanges, testing::ValuesIn(kChanges),
                         [](const auto& i) { return std::string(i.param.label); });

// Without the start the library knows no tag, not even "desktop". Both groups are well formed, so
// the failures show in the log while the reply stays a success.
TEST_F(FrameTest, RedirectShellTagsBeforeTheLibraryStartNameNoFolder) {
  const Reply r = Invoke("desktop 1 4 Docs desktop 0", false);
  EXPECT_EQ("", r.text);
  EXPECT_EQ(TRUE, r.success);
  EXPECT_EQ((std::vector<GLine>{Debug128(RpcLine("desktop 1 4 Docs desktop 0")),
                                Redirect("desktop", "Docs"), Restore("desktop")}),
            TakeLines());
}

// ----- The session's shell-folder lock ---------------------------------------------------

constexpr char16_t kLockName[] = u"Local\\Orlavi Tools Yelt Usability Shell Folders";
// The same name in narrow characters, for comparison with the call trace. It has to match the wide
// one above.
constexpr char kLockNameText[] = "Local\\Orlavi Tools Yelt Usability Shell Folders";

// How the command finds the lock, and whether its groups may then change anything.
struct LockCase {
  const char* label;
  win32emu::OtherProcessMutex other;  // what another process of the session did with the name
  const char* faultCall;              // an emulated call that fails, or null
  // The error code that the faulted call leaves, which the expected line repeats as a number:
  // ERROR_INVALID_HANDLE is 6 and ERROR_ACCESS_DENIED is 5.
  int64_t faultValue;
  bool acquired;
  const char* acquireLine;  // the library's line about the lock, or null
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.label; }

// A mutex whose owner ended without releasing it still passes to the waiter, so the abandoned case
// counts as acquired and merely logs a line. The other three troubles, a holder that doesn't let
// go, a failed open and a failed wait, all leave the command without the lock.
const LockCase kLocks[] = {
    {"Free", win32emu::OtherProcessMutex::None, nullptr, 0, true, nullptr},
    {"AbandonedByAnotherProcess", win32emu::OtherProcessMutex::Abandoned, nullptr, 0, true,
     "YUPlatformAcquireShellFolderLock: The shell folder lock Local\\Orlavi Tools Yelt Usability Shell Folders was "
     "left by a process that ended; it is taken.\n"},
    {"HeldByAnotherProcess", win32emu::OtherProcessMutex::Holds, nullptr, 0, false,
     "YUPlatformAcquireShellFolderLock: Another process holds the shell folder lock Local\\Orlavi Tools Yelt "
     "Usability Shell Folders; gave up after 5000 ms.\n"},
    {"NameTakenByAnotherKindOfObject", win32emu::OtherProcessMutex::None, "CreateMutexW", ERROR_INVALID_HANDLE, false,
     "YUPlatformAcquireShellFolderLock: Could not open the shell folder lock Local\\Orlavi Tools Yelt Usability "
     "Shell Folders, error 6.\n"},
    {"WaitFails", win32emu::OtherProcessMutex::None, "WaitForSingleObject", ERROR_ACCESS_DENIED, false,
     "YUPlatformAcquireShellFolderLock: Could not wait for the shell folder lock Local\\Orlavi Tools Yelt Usability "
     "Shell Folders, error 5.\n"},
};

class RedirectShellLock : public FrameTest, public testing::WithParamInterface<LockCase> {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    guest().settings.shares = {u"Docs"};
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitLibrary();
  }
  // Reads the raw registry value and not the shell's answer, so a change is seen exactly as it was
  // stored. A missing key or value gives nullopt, which differs from a value that is empty.
  std::optional<std::u16string> Usf(const std::u16string& name) {
    win32emu::RegKey* key = guest().CurrentUserHive().Walk(win32emu::kUserShellFoldersKey);
    const win32emu::RegValue* v = key ? key->Value(name) : nullptr;
    if (!v) return std::nullopt;
    return win32emu::StringFromBytes(v->data);
  }
};

// With the lock every group does its work; without it each group fails with a line of its
// own, nothing changes, no prompt follows, and the reply is still "" true. The release ends
// the refusal: the next command works.
TEST_P(RedirectShellLock, GroupsChangeFoldersOnlyWithTheLock) {
  const LockCase& c = GetParam();
  kit::ScopedFault noPromptThread("_beginthreadex", 0);
  // Redirects documents first, while the lock is still free. This leaves a backup, without which
  // the later "documents 0" would fail even with the lock.
  ASSERT_EQ("", Invoke("documents 1 4 Docs", false).text);
  const std::optional<std::u16string> documents = Usf(u"Personal");
  const std::optional<std::u16string> desktop = Usf(u"Desktop");
  ASSERT_EQ(u"\\\\yeltsrv\\Shared Folders\\Docs", documents.value_or(u"(none)"));
  TakeLines();
  // The preparing command took and released the lock too; clearing the trace keeps that release
  // out of the count below.
  kit::ClearTrace();
  oltools::test::ResetForTest();
  win32emu::SetOtherProcessMutex(kLockName, c.other);
  // Held in an optional so that it is armed for some rows only and can be disarmed before the test
  // ends.
  std::optional<kit::ScopedFault> fault;
  if (c.faultCall != nullptr) fault.emplace(c.faultCall, c.faultValue);
  // The prompt's fault has been armed since before the preparing command, so its count already
  // includes that one and the difference is what matters.
  const int promptsBefore = kit::Uses("_beginthreadex");

  const Reply r = Invoke("desktop 1 4 Docs documents 0", false);
  const int prompts = kit::Uses("_beginthreadex") - promptsBefore;

  EXPECT_EQ("", r.text);
  EXPECT_EQ(TRUE, r.success);
  const std::vector<std::string> lines = LogLines();
  // Compares whole lines, so the wording and the closing newline count as well.
  auto logged = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  if (c.acquireLine != nullptr) {
    EXPECT_TRUE(logged(c.acquireLine)) << testing::PrintToString(lines);
  }
  const std::string refusedDesktop =
      "YUPlatformRedirectShellToYelt: Without the shell folder lock the folder of tag desktop is left as it is.\n";
  const std::string refusedDocuments =
      "YUPlatformRestoreShell: Without the shell folder lock the folder of tag documents is left as it is.\n";
  // An equality and not a plain check: the refusal must be logged without the lock and must be
  // absent with it.
  EXPECT_EQ(!c.acquired, logged(refusedDesktop)) << testing::PrintToString(lines);
  EXPECT_EQ(!c.acquired, logged(refusedDocuments)) << testing::PrintToString(lines);
  if (c.acquired) {
    EXPECT_EQ(u"\\\\yeltsrv\\Shared Folders\\Docs", Usf(u"Desktop").value_or(u"(none)"));
    // The restore is shown by the value moving away from the share; what it went back to isn't
    // checked here.
    EXPECT_NE(documents, Usf(u"Personal"));
    EXPECT_EQ(1, prompts) << "a change asks for the prompt";
    EXPECT_EQ((std::vector<GLine>{Debug128(RpcLine("desktop 1 4 Docs documents 0"))}), TakeLines());
  } else {
    EXPECT_EQ(desktop, Usf(u"Desktop"));
    EXPECT_EQ(documents, Usf(u"Personal"));
    EXPECT_EQ(0, prompts) << "nothing changed, so no prompt";
    // Each refused group is reported twice, by the library with the reason and by the command with
    // the tag. These are the command's lines.
    EXPECT_EQ((std::vector<GLine>{Debug128(RpcLine("desktop 1 4 Docs documents 0")), Redirect("desktop", "Docs"),
                                  Restore("documents")}),
              TakeLines());
  }
  EXPECT_FALSE(win32emu::MutexOwnedHere(kLockName)) << "released after the groups";
  // A mutex may be released by its owner alone, so a command that failed to get it must make no
  // such call.
  EXPECT_EQ(c.acquired ? 1u : 0u, Calls("ReleaseMutex").size()) << "only what was taken is released";

  fault.reset();
  win32emu::SetOtherProcessMutex(kLockName, win32emu::OtherProcessMutex::None);
  // Uses a folder that no earlier command in this test touched, so the value can come from this
  // command alone.
  Invoke("movies 1 4 Docs", false);
  EXPECT_EQ(u"\\\\yeltsrv\\Shared Folders\\Docs", Usf(u"My Video").value_or(u"(none)"));
}

INSTANTIATE_TEST_SUITE_P(All, RedirectShellLock, testing::ValuesIn(kLocks),
                         [](const auto& i) { return std::string(i.param.label); });

// The lock is taken, with a bounded wait, before the first group's first step and released
// after the last group's last, before the prompt; also when a malformed group ends the
// command.
TEST_F(RedirectShellLock, IsHeldAcrossTheGroupsOnly) {
  for (const char* args : {"desktop 1 4 Docs movies 1 4 Docs", "desktop 1 4 Docs music"}) {
    SCOPED_TRACE(args);
    kit::ClearTrace();
    kit::ScopedFault noPromptThread("_beginthreadex", 0);
    Invoke(args, false);
    const std::vector<kit::TraceEntry> trace = kit::TraceSnapshot();
    // Positions in the call trace, with -1 for a call that hasn't been seen. Comparing them turns
    // the required order into plain inequalities.
    int create = -1, wait = -1, release = -1, close = -1, firstGroupStep = -1, lastGroupStep = -1, prompt = -1;
    for (int i = 0; i < static_cast<int>(trace.size()); ++i) {
      const kit::TraceEntry& e = trace[i];
      if (e.call == "CreateMutexW") {
        create = i;
        // The 0 means that ownership isn't asked for at creation. The lock is then gained through
        // the wait, which has a limit.
        EXPECT_EQ(std::string("null, 0, \"") + kLockNameText + "\"", e.args);
      } else if (e.call == "WaitForSingleObject") {
        wait = i;
        // The handle differs from run to run, so the comparison starts at the first comma and
        // covers the timeout alone.
        EXPECT_EQ(", 5000", e.args.substr(e.args.find(',')));
      } else if (e.call == "ReleaseMutex") {
        release = i;
      } else if (e.call == "CloseHandle" && release >= 0 && close < 0) {
        // Other handles may be closed as well, so the first close after the release is taken as
        // the lock's.
        close = i;
      } else if (e.call == "SHGetFolderPathW" || e.call == "SHSetFolderPathW") {
        // The shell-folder calls mark the groups' work; the first and the last of them bound the
        // stretch that the lock must cover.
        if (firstGroupStep < 0) firstGroupStep = i;
        lastGroupStep = i;
      } else if (e.call == "_beginthreadex") {
        prompt = i;
      }
    }
    // The chain also proves that all three calls were seen, since each position must exceed one
    // that is at least 0. With that settled, a release that never came would stay at -1 and fail
    // the next check.
    ASSERT_TRUE(create >= 0 && wait > create && firstGroupStep > wait) << TraceText();
    EXPECT_GT(release, lastGroupStep) << TraceText();
    EXPECT_GT(close, release) << TraceText();
    // The malformed command asks for no prompt, so its position may still be -1 and there is no
    // order to check.
    if (prompt >= 0) {
      EXPECT_GT(prompt, close) << TraceText();
    }
    EXPECT_FALSE(win32emu::MutexOwnedHere(kLockName));
  }
}

// Another process that holds the lock is waited for: the command's groups start once it has
// let go, and then do their work.
TEST_F(RedirectShellLock, WaitsForAnotherHolderToLetGo) {
  std::atomic<bool> held{false}, lettingGo{false};
  std::thread other([&] {
    // A mutex belongs to a thread, so a second thread of this process holds the lock against the
    // command just as another process would.
    HANDLE m = CreateMutexW(nullptr, FALSE, kLockName);
    WaitForSingleObject(m, INFINITE);
    held = true;
    // Long enough for the command to start waiting, and far below its limit of 5000 ms, so the
    // wait must end in success.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set before the release. The other way round, the command could get the lock and read a value
    // before the flag was up, and a correct run would look wrong.
    lettingGo = true;
    ReleaseMutex(m);
    CloseHandle(m);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<bool> readsAfterTheOther;
  // Runs on each registry value query. "Personal" is the value behind the documents tag, so a
  // group that started too early would record false.
  guest().beforeQueryValue = [&](std::u16string_view name) {
    if (name == u"Personal") readsAfterTheOther.push_back(lettingGo);
  };
  kit::ScopedFault noPromptThread("_beginthreadex", 0);

  const Reply r = Invoke("documents 1 4 Docs", false);
  // Joined before any assertion can leave the test, as destroying a thread that is still joinable
  // ends the process.
  other.join();

  EXPECT_EQ("", r.text);
  // Without a single recorded read the loop below would pass and prove nothing.
  ASSERT_FALSE(readsAfterTheOther.empty());
  for (bool after : readsAfterTheOther) EXPECT_TRUE(after);
  EXPECT_EQ(u"\\\\yeltsrv\\Shared Folders\\Docs", Usf(u"Personal").value_or(u"(none)"));
  // The hook refers to local variables of this test and mustn't be called once they are gone.
  guest().beforeQueryValue = nullptr;
}

}  // namespace
