// The log-off prompt through the library's operations, with message boxes held open so that
// the test decides when and how the user answers. Every wait is on the box's latch or on the
// prompt thread's end, never on time.
#include "guestTest.h"
#include "logOff.h"
#include "win32emu/guest.h"
#include "yuState.h"
#include "yuWindows.h"

namespace {

const char kMessage[] =
    "Orlavi Tools has modified settings to enable sharing data with the host. You must log off "
    "to apply these settings. Press OK to log off now. Press Cancel to log off later.";
const char kTitle[] = "Orlavi Tools";

const char kAlreadyCanceled[] =
    "DisplayMessageAndLogUserOff: user already canceled log off dialog once in this session.\n";
const char kSpawnFailed[] = "DisplayMessageAndLogUserOff: Failed to spawn log off thread\n";
const char kLogoffRefused[] = "DisplayMessageAndLogUserOffThread: Could not log the user off.\n";
const char kCanceled[] = "DisplayMessageAndLogUserOffThread: User canceled log off.\n";

class PromptTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    yu::ResetLogOffForTest();
    yu::ResetStateForTest();
    yu::SetLogOffTexts(kMessage, kTitle);
    win32emu::SetMainThread();
    win32emu::HoldMessageBoxes(true);
  }
  void TearDown() override {
    win32emu::HoldMessageBoxes(false);
    win32emu::WaitForThreads();
    yu::ResetLogOffForTest();
    yu::ResetStateForTest();
    GuestTest::TearDown();
  }

  std::vector<win32emu::MessageBoxRecord> Boxes() {
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    return guest().boxes;
  }
  int Logoffs() {
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    return guest().logoffs;
  }
  // The user answers the open box; returns once the prompt thread has ended.
  void Answer(int answer) {
    win32emu::ReleaseMessageBox(answer);
    win32emu::WaitForThreads();
  }
};

TEST_F(PromptTest, BatchThatChangedNothingStartsNoPrompt) {
  EXPECT_TRUE(yu::PostRedirection(false, false));
  EXPECT_FALSE(Called("_beginthreadex"));
  EXPECT_EQ(0, yu::PromptsInProgressForTest());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(LogLines().empty());
}

struct OutcomeCase {
  const char* name;
  bool redirected;
  bool restored;
  int answer;
  bool refuseLogoff;
  int logoffs;
  bool canceled;
  const char* message;  // logged by the prompt thread, or null
  bool promptsAgain;    // the next batch that changes something shows a box
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

const OutcomeCase kOutcomes[] = {
    {"RedirectedThenOk", true, false, IDOK, false, 1, false, nullptr, true},
    {"OnlyRestoredThenOk", false, true, IDOK, false, 1, false, nullptr, true},
    {"OkButLogoffRefused", true, true, IDOK, true, 0, false, kLogoffRefused, true},
    {"Cancel", true, false, IDCANCEL, false, 0, true, kCanceled, false},
    {"BoxCantBeShown", true, false, 0, false, 0, false, nullptr, true},
};

class PromptOutcome : public PromptTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(PromptOutcome, FollowsTheStateTable) {
  const OutcomeCase& c = GetParam();
  if (c.refuseLogoff) kit::ArmFault({"ExitWindowsEx", ERROR_ACCESS_DENIED, 0});

  EXPECT_TRUE(yu::PostRedirection(c.redirected, c.restored));
  win32emu::WaitForMessageBox();  // the main thread got here while the box is on screen
  EXPECT_EQ(1, yu::PromptsInProgressForTest());
  std::vector<win32emu::MessageBoxRecord> boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(kMessage, U8(boxes[0].text));
  EXPECT_EQ(kTitle, U8(boxes[0].caption));
  EXPECT_EQ(0x1041u, boxes[0].style);
  EXPECT_FALSE(boxes[0].hadOwner);
  EXPECT_FALSE(boxes[0].onMainThread);
  const auto starts = Calls("_beginthreadex");
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ("null, 0, null, 0x0", starts[0].args)
      << "no security attributes, default stack, no argument, runs at once";

  Answer(c.answer);
  EXPECT_EQ(0, yu::PromptsInProgressForTest());
  EXPECT_EQ(c.canceled, yu::UserCanceledForTest());
  EXPECT_EQ(c.logoffs, Logoffs());
  EXPECT_EQ(c.answer == IDOK, Called("ExitWindowsEx"));
  if (c.answer == IDOK) {
    EXPECT_EQ("0x0, 0x0", Calls("ExitWindowsEx")[0].args) << "EWX_LOGOFF, reason 0";
  }
  if (c.message) {
    EXPECT_EQ(std::vector<std::string>{c.message}, LogLines());
  } else {
    EXPECT_TRUE(LogLines().empty()) << testing::PrintToString(LogLines());
  }
  auto closes = Calls("CloseHandle");
  ASSERT_EQ(1u, closes.size()) << "the thread handle is closed at once";
  EXPECT_EQ("1", closes[0].result);
  kit::DisarmAllFaults();

  // The next batch that changes something.
  EXPECT_TRUE(yu::PostRedirection(true, false));
  if (c.promptsAgain) {
    win32emu::WaitForMessageBox();
    EXPECT_EQ(2u, Boxes().size());
    Answer(0);
  } else {
    EXPECT_EQ(1u, Calls("_beginthreadex").size());
    EXPECT_EQ(0, win32emu::RunningThreads());
    EXPECT_EQ(1u, Boxes().size());
    EXPECT_TRUE(Logged(kAlreadyCanceled)) << testing::PrintToString(LogLines());
  }
}

INSTANTIATE_TEST_SUITE_P(States, PromptOutcome, testing::ValuesIn(kOutcomes),
                         [](const auto& i) { return std::string(i.param.name); });

// While a prompt is on screen, further batches are dropped without a word; after the
// answer the counter is back at 0 and a batch prompts again.
TEST_F(PromptTest, OnePromptAtATime) {
  ASSERT_TRUE(yu::PostRedirection(true, false));
  win32emu::WaitForMessageBox();
  EXPECT_TRUE(yu::PostRedirection(true, true));
  EXPECT_TRUE(yu::PostRedirection(false, true));
  EXPECT_EQ(1u, Calls("_beginthreadex").size());
  EXPECT_EQ(1, yu::PromptsInProgressForTest());
  EXPECT_EQ(1u, Boxes().size());
  EXPECT_TRUE(LogLines().empty());
  Answer(0);
  EXPECT_EQ(0, yu::PromptsInProgressForTest());
}

// A thread that can't be started leaves the counter at 0, so the next batch tries again.
TEST_F(PromptTest, SpawnFailureLetsTheNextBatchTryAgain) {
  kit::ArmFault({"_beginthreadex", 0, 1});
  EXPECT_TRUE(yu::PostRedirection(true, false));
  EXPECT_EQ(0, yu::PromptsInProgressForTest());
  EXPECT_EQ(std::vector<std::string>{kSpawnFailed}, LogLines());
  EXPECT_FALSE(Called("CloseHandle"));
  EXPECT_TRUE(Boxes().empty());

  EXPECT_TRUE(yu::PostRedirection(true, false));
  win32emu::WaitForMessageBox();
  EXPECT_EQ(1, yu::PromptsInProgressForTest());
  Answer(IDCANCEL);
  EXPECT_TRUE(yu::UserCanceledForTest());
}

// After a Cancel every later batch that changes something only logs, however many come.
TEST_F(PromptTest, CancelSuppressesEveryLaterPrompt) {
  ASSERT_TRUE(yu::PostRedirection(false, true));
  win32emu::WaitForMessageBox();
  Answer(IDCANCEL);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(yu::PostRedirection(true, i % 2 == 0));
  EXPECT_TRUE(yu::PostRedirection(false, false));  // changed nothing: no message
  EXPECT_EQ(1u, Calls("_beginthreadex").size());
  std::vector<std::string> expected{kCanceled, kAlreadyCanceled, kAlreadyCanceled, kAlreadyCanceled};
  EXPECT_EQ(expected, LogLines());
}

// The box shows the texts the library was given: a translation as well as the defaults.
TEST_F(PromptTest, ShowsTheTextsItWasGiven) {
  yu::ResetStateForTest();
  const char message[] = "Sie müssen sich abmelden, damit die Einstellungen gelten.";
  const char title[] = "Orlavi-Werkzeuge ✓";
  yu::SetLogOffTexts(message, title);
  ASSERT_TRUE(yu::PostRedirection(true, false));
  win32emu::WaitForMessageBox();
  std::vector<win32emu::MessageBoxRecord> boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(message, U8(boxes[0].text));
  EXPECT_EQ(title, U8(boxes[0].caption));
  Answer(0);
}

}  // namespace
