// The shell redirection command: its grammar, the bounds of the share bytes under both ways
// an agent may count the argument's length, its replies and log lines, and what it hands to
// the log-off prompt.
#include <string>
#include <vector>

#include "frameTest.h"
#include "oltools/oltoolsGlib.h"
#include "yeltUsability.h"

namespace {

using LengthCountsNul = bool;  // the argument length counts the terminating NUL

constexpr char kCommand[] = "yeltusability.redirectshell";
constexpr char kExpectedFlag[] = "Invalid arguments. Expected enable / disable flag.";
constexpr char kExpectedShare[] = "Invalid arguments. Expected bytes for yeltShare.";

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
  char* buffer = static_cast<char*>(std::malloc(args.size() + 1));
  std::memcpy(buffer, args.data(), args.size());
  buffer[args.size()] = '\0';
  RpcInvocation inv = {};
  inv.name = name.Get();
  inv.args = buffer;
  inv.argsSize = args.size() + (lengthCountsNul ? 1 : 0);
  Reply r;
  r.returned = YUPluginRedirectShellRpc(&inv);
  r.text = inv.result != nullptr ? inv.result : "(none)";
  r.success = inv.success;
  r.replies = inv.replies;
  g_free(inv.result);
  std::free(buffer);
  return r;
}

std::string RpcLine(const std::string& args) {
  return std::string("rpc call: ") + kCommand + ", args = " + args.c_str();
}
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
  std::string args;
  std::vector<GLine> groups;  // the lines after "rpc call: ..."
  const char* reply;
  bool success;
};
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.label; }

const std::string kNear4G = "4294967295";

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

class RedirectShellGrammar
    : public FrameTest,
      public testing::WithParamInterface<std::tuple<GrammarCase, LengthCountsNul>> {};

TEST_P(RedirectShellGrammar, ReadsGroupsAndRepliesExactly) {
  const auto& [c, withNul] = GetParam();
  kit::ScopedFault noPromptThread("_beginthreadex", 0);

  const Reply r = Invoke(c.args, withNul);

  EXPECT_EQ(c.reply, r.text);
  EXPECT_EQ(c.success ? TRUE : FALSE, r.success);
  EXPECT_EQ(1, r.replies);
  std::vector<GLine> expected = {Debug128(RpcLine(c.args))};
  expected.insert(expected.end(), c.groups.begin(), c.groups.end());
  EXPECT_EQ(expected, TakeLines());
  EXPECT_EQ(0, kit::Uses("_beginthreadex")) << "nothing changed, so no prompt";
}

INSTANTIATE_TEST_SUITE_P(
    All, RedirectShellGrammar, testing::Combine(testing::ValuesIn(kGrammar), testing::Bool()),
    [](const auto& i) {
      return std::string(std::get<0>(i.param).label) +
             (std::get<1>(i.param) ? "_LengthWithNul" : "_LengthWithoutNul");
    });

// The handler answers what the reply call answered, not its own success flag.
TEST_F(FrameTest, RedirectShellReturnsTheReplyCallsAnswer) {
  for (const char* args : {"", "t"}) {
    SCOPED_TRACE(args);
    RpcInvocation probe = {};
    const gboolean replyAnswer = RpcChannel_SetRetVals(&probe, "", TRUE);
    g_free(probe.result);
    const Reply r = Invoke(args, false);
    EXPECT_EQ(replyAnswer, r.returned);
  }
}

TEST_F(FrameTest, RedirectShellNotAllowedReadsNoArgument) {
  guest().settings.profileType = 2;  // roaming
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

void* NoMemory(size_t) { return nullptr; }

TEST_F(FrameTest, RedirectShellWithoutMemoryForTheShare) {
  YUPluginSetShareAllocatorForTest(NoMemory);
  const Reply r = Invoke("a 0 b 1 2 xy c 0", false);
  YUPluginSetShareAllocatorForTest(nullptr);
  EXPECT_EQ("Failed to allocate space for yeltShare.", r.text);
  EXPECT_EQ(FALSE, r.success);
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
  guest().settings.shares = {u"Docs"};
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InitLibrary();
  if (c.before != nullptr) {
    kit::ScopedFault noPromptThread("_beginthreadex", 0);
    const Reply setUp = Invoke(c.before, false);
    ASSERT_EQ("", setUp.text);
    TakeLines();
  }
  kit::ScopedFault noPromptThread("_beginthreadex", 0);

  Invoke(c.args, false);

  EXPECT_EQ(c.prompt ? 1 : 0, kit::Uses("_beginthreadex"))
      << "library lines: " << testing::PrintToString(LogLines()) << "\ntrace:\n" << TraceText();
  for (const GLine& l : TakeLines()) {
    EXPECT_NE(Debug128("YUPlatformPostRedirection call failed.\n"), l);
  }
}

INSTANTIATE_TEST_SUITE_P(All, RedirectShellChanges, testing::ValuesIn(kChanges),
                         [](const auto& i) { return std::string(i.param.label); });

TEST_F(FrameTest, RedirectShellTagsBeforeTheLibraryStartNameNoFolder) {
  const Reply r = Invoke("desktop 1 4 Docs desktop 0", false);
  EXPECT_EQ("", r.text);
  EXPECT_EQ(TRUE, r.success);
  EXPECT_EQ((std::vector<GLine>{Debug128(RpcLine("desktop 1 4 Docs desktop 0")),
                                Redirect("desktop", "Docs"), Restore("desktop")}),
            TakeLines());
}

}  // namespace
