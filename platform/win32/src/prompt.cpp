// Message boxes, log-off and threads of the guest.
//
// A message box blocks its thread until the user answers, as a real one does. The answer
// comes from the guest's messageBoxHandler (olagent asks at the terminal) or from
// settings.messageBoxAnswer; while boxes are held, each waits for ReleaseMessageBox instead,
// so that a test can keep a box on screen while the main thread goes on. WaitForMessageBox
// is the latch for held boxes: it returns once a held box waits for its answer (a box that
// isn't held is answered at once and is not waited for). An answer released while no box
// waits goes to the next box. No guest lock is held while a box waits.
//
// _beginthreadex starts a real, detached thread; its handle is a small token that
// CloseHandle retires (the thread runs on without it). CloseHandle also closes the handles
// of mutexes (mutex.cpp). Running threads are counted so that
// a test or olagent can wait for them to end.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "internal.h"
#include "win32emu/network.h"

namespace win32emu {
namespace {

using detail::W;

// One box waiting for ReleaseMessageBox.
struct Waiter {
  bool answered = false;
  int answer = 0;
};

struct PromptState {
  std::mutex mu;  // guards this state only; never held together with a wait on the guest
  std::condition_variable changed;
  bool mainKnown = false;
  std::thread::id mainThread;
  bool hold = false;
  std::deque<Waiter*> waiting;  // held boxes, oldest first
  std::deque<int> early;        // answers released before a box was there to take them
  int running = 0;              // threads started and not yet ended
  std::set<uintptr_t> handles;  // thread handles not yet closed
  bool runFirst = false;        // _beginthreadex waits until the new thread waits or ends
  std::set<uintptr_t> paused;   // threads waiting in a held box, or ended, for runFirst
};

std::atomic<uintptr_t> nextHandle{0x1000};

// The handle of the calling thread when _beginthreadex started it, else 0.
thread_local uintptr_t thisThread = 0;

// The boxes a thread showed are settled once it has ended: all it did after the answer (the
// log-off, its log lines) is done by then.
void SettleBoxesOf(uintptr_t thread) {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  for (auto& b : TheGuest().boxes) {
    if (b.thread == thread) b.settled = true;
  }
}

PromptState& S() {
  static PromptState* s = new PromptState;  // never destroyed: detached threads may outlive main
  return *s;
}

// The answer of a box that isn't held: the handler's, else the setting's. The handler runs
// without the guest lock, since it may wait for a person.
int UnheldAnswer(const MessageBoxRecord& box) {
  std::function<int(const MessageBoxRecord&)> handler;
  int setting = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
    handler = TheGuest().messageBoxHandler;
    setting = TheGuest().settings.messageBoxAnswer;
  }
  return handler ? handler(box) : setting;
}

// Waits while boxes are held; answers with the released answer, or the usual one when the
// hold ends first.
int HeldAnswer(const MessageBoxRecord& box) {
  PromptState& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.hold) {
    lock.unlock();
    return UnheldAnswer(box);
  }
  if (!s.early.empty()) {
    int answer = s.early.front();
    s.early.pop_front();
    return answer;
  }
  Waiter me;
  s.waiting.push_back(&me);
  if (s.runFirst) s.paused.insert(thisThread);
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return me.answered || !s.hold; });
  if (me.answered) return me.answer;
  std::erase(s.waiting, &me);
  lock.unlock();
  return UnheldAnswer(box);
}

}  // namespace

namespace detail {
uintptr_t NewKernelHandle() { return nextHandle += 4; }
}  // namespace detail

void SetMainThread() {
  PromptState& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.mainKnown = true;
  s.mainThread = std::this_thread::get_id();
}

void HoldMessageBoxes(bool hold) {
  PromptState& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.hold = hold;
  s.early.clear();
  s.changed.notify_all();
}

void WaitForMessageBox() {
  PromptState& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  s.changed.wait(lock, [&] { return !s.waiting.empty(); });
}

void ReleaseMessageBox(int answer) {
  PromptState& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.waiting.empty()) {
    s.early.push_back(answer);
    return;
  }
  Waiter* w = s.waiting.front();
  s.waiting.pop_front();
  w->answered = true;
  w->answer = answer;
  s.changed.notify_all();
}

int RunningThreads() {
  PromptState& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.running;
}

void RunNewThreadsFirst(bool on) {
  PromptState& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.runFirst = on;
}

void WaitForThreads() {
  PromptState& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  s.changed.wait(lock, [&] { return s.running == 0; });
}

}  // namespace win32emu

using win32emu::TheGuest;
using win32emu::detail::W;

extern "C" {

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  std::string args = (hWnd ? kit::Hex(reinterpret_cast<uintptr_t>(hWnd)) : std::string("null")) +
                     ", " + W(lpText) + ", " + W(lpCaption) + ", " + kit::Hex(uType);
  int64_t r = 0;
  if (kit::Fault("MessageBoxW", &r)) {
    kit::Trace("MessageBoxW", args, std::to_string(r));
    return static_cast<int>(r);
  }
  win32emu::MessageBoxRecord box;
  box.text = lpText ? lpText : u"";
  box.caption = lpCaption ? lpCaption : u"Error";  // Windows' caption when none is given
  box.style = uType;
  box.hadOwner = hWnd != nullptr;
  box.thread = win32emu::thisThread;
  {
    auto& s = win32emu::S();
    std::lock_guard<std::mutex> lock(s.mu);
    box.onMainThread = s.mainKnown && s.mainThread == std::this_thread::get_id();
  }
  size_t index = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
    index = TheGuest().boxes.size();
    TheGuest().boxes.push_back(box);  // on screen from now on
  }
  int answer = win32emu::HeldAnswer(box);
  {
    std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
    if (index < TheGuest().boxes.size()) {
      auto& shown = TheGuest().boxes[index];
      shown.answer = answer;
      // A box of another thread (the main thread, a test's) is settled with its answer.
      shown.settled = shown.thread == 0;
    }
  }
  kit::Trace("MessageBoxW", args, std::to_string(answer));
  return answer;
}

// Logs the user off (EWX_LOGOFF, with or without EWX_FORCE): the logon session's network
// connections end with it. Shutting down or restarting needs a privilege the user's
// session lacks, so other flags fail with ERROR_PRIVILEGE_NOT_HELD.
BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  constexpr DWORD kPrivilegeNotHeld = 1314;
  constexpr UINT kForceFlags = EWX_FORCE | 0x10;  // EWX_FORCE, EWX_FORCEIFHUNG
  std::string args = kit::Hex(uFlags) + ", " + kit::Hex(dwReason);
  int64_t r = 0;
  if (kit::Fault("ExitWindowsEx", &r)) {
    SetLastError(static_cast<DWORD>(r != 0 ? r : ERROR_ACCESS_DENIED));
    kit::Trace("ExitWindowsEx", args, "0");
    return FALSE;
  }
  if ((uFlags & ~kForceFlags) != EWX_LOGOFF) {
    SetLastError(kPrivilegeNotHeld);
    kit::Trace("ExitWindowsEx", args, "0");
    return FALSE;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
    // The count saturates, so that what a guest saves always loads again.
    if (TheGuest().logoffs < std::numeric_limits<int>::max()) TheGuest().logoffs++;
    TheGuest().logoffEvents++;
    win32emu::LogOffNetwork();
  }
  kit::Trace("ExitWindowsEx", args, "1");
  return TRUE;
}

uintptr_t _beginthreadex(void* security, unsigned stack_size,
                         unsigned(WINAPI* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr) {
  std::string args = std::string(security ? "sa" : "null") + ", " + std::to_string(stack_size) +
                     ", " + std::string(arglist ? "arg" : "null") + ", " + kit::Hex(initflag);
  int64_t r = 0;
  if (kit::Fault("_beginthreadex", &r) || !start_address) {
    errno = EAGAIN;
    kit::Trace("_beginthreadex", args, "0");
    return 0;
  }
  auto& s = win32emu::S();
  uintptr_t handle = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    handle = win32emu::detail::NewKernelHandle();
    s.handles.insert(handle);
    s.running++;
  }
  kit::Live("HANDLE", +1);
  try {
    std::thread([start_address, arglist, handle] {
      win32emu::thisThread = handle;
      start_address(arglist);
      win32emu::SettleBoxesOf(handle);
      auto& st = win32emu::S();
      std::lock_guard<std::mutex> lock(st.mu);
      st.running--;
      if (st.runFirst) st.paused.insert(handle);
      st.changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.handles.erase(handle);
      s.running--;
      s.changed.notify_all();
    }
    kit::Live("HANDLE", -1);
    errno = EAGAIN;
    kit::Trace("_beginthreadex", args, "0");
    return 0;
  }
  {
    std::unique_lock<std::mutex> lock(s.mu);
    if (s.runFirst) s.changed.wait(lock, [&] { return s.paused.count(handle) != 0; });
    s.paused.erase(handle);
  }
  if (thrdaddr) *thrdaddr = static_cast<unsigned>(handle);
  kit::Trace("_beginthreadex", args, kit::Hex(handle));
  return handle;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  uintptr_t h = reinterpret_cast<uintptr_t>(hObject);
  std::string args = kit::Hex(h);
  int64_t r = 0;
  if (kit::Fault("CloseHandle", &r)) {
    SetLastError(static_cast<DWORD>(r != 0 ? r : ERROR_INVALID_HANDLE));
    kit::Trace("CloseHandle", args, "0");
    return FALSE;
  }
  auto& s = win32emu::S();
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    known = s.handles.erase(h) != 0;
  }
  if (!known) known = win32emu::detail::CloseMutexHandle(h);
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    kit::Trace("CloseHandle", args, "0");
    return FALSE;
  }
  kit::Live("HANDLE", -1);
  kit::Trace("CloseHandle", args, "1");
  return TRUE;
}

}  // extern "C"
