// The log-off prompt: after a batch that changed shell folders, ask the user on a thread of
// its own to log off now (OK) or later (Cancel). At most one prompt is on screen at a time,
// and after a Cancel none is shown again in this process.
//
// The main loop thread reads the counter, then the flag; the prompt thread sets the flag,
// then lowers the counter. With sequentially consistent atomics a main loop thread that
// sees the counter back at 0 after a Cancel also sees the flag. No lock is taken: none may
// be held while the box waits for the user.
#include "logOff.h"

#include <atomic>

#include "oltools/oltools.h"
#include "yuState.h"

namespace yu {
namespace {

constexpr UINT kPromptStyle = MB_OKCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL;  // 0x1041

std::atomic<int32_t> promptsInProgress{0};  // 1 from the decision to prompt until the thread ends
std::atomic<bool> userCanceled{false};      // never reset within a process

}  // namespace

// Prompts for a log-off when the batch changed anything; always true.
bool PostRedirection(bool redirected, bool restored) {
  if (redirected || restored) DisplayMessageAndLogUserOff();
  return true;
}

// Starts the prompt thread unless a prompt is on screen or the user canceled one before.
void DisplayMessageAndLogUserOff() {
  if (promptsInProgress.load() > 0) return;
  if (userCanceled.load()) {
    Debug("%s: user already canceled log off dialog once in this session.\n",
          "DisplayMessageAndLogUserOff");
    return;
  }
  promptsInProgress.fetch_add(1);
  uintptr_t thread =
      _beginthreadex(nullptr, 0, DisplayMessageAndLogUserOffThread, nullptr, 0, nullptr);
  if (thread == 0) {
    Debug("%s: Failed to spawn log off thread\n", "DisplayMessageAndLogUserOff");
    promptsInProgress.fetch_sub(1);
    return;
  }
  // Nobody waits for the thread or its exit code.
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

// Shows the box and acts on the answer; lowers the counter as its last act.
unsigned WINAPI DisplayMessageAndLogUserOffThread(void*) {
  int answer = MessageBoxW(nullptr, LogOffMessage(), LogOffTitle(), kPromptStyle);
  if (answer == IDOK) {
    if (!ExitWindowsEx(EWX_LOGOFF, 0)) {
      Debug("%s: Could not log the user off.\n", "DisplayMessageAndLogUserOffThread");
    }
  } else if (answer == IDCANCEL) {
    Debug("%s: User canceled log off.\n", "DisplayMessageAndLogUserOffThread");
    userCanceled.store(true);
  }
  promptsInProgress.fetch_sub(1);
  return 0;
}

int32_t PromptsInProgressForTest() { return promptsInProgress.load(); }
bool UserCanceledForTest() { return userCanceled.load(); }
void ResetLogOffForTest() {
  userCanceled.store(false);
  promptsInProgress.store(0);
}

}  // namespace yu
