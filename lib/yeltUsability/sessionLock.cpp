// The session's shell-folder lock: a named mutex in the session's namespace ("Local\"), so
// that it binds every process of this logon session and no other session's.
//
// The wait is bounded: a process of the session that squats the name must not hang the
// agent's main loop. A holder keeps the mutex for one request's groups, a few registry and
// shell calls per folder, well under a second even on a slow guest; five seconds never give
// up on such a holder. An abandoned mutex counts as taken: every step of a redirect or a
// restore leaves a state the next one can start from, so the holder that ended left nothing
// half done that the lock would have to guard.
//
// All of it runs on the container's main loop thread, which owns the mutex while it holds it.
#include "sessionLock.h"

#include "oltools/oltools.h"
#include "uniqueRes.h"
#include "yuWindows.h"

namespace yu {
namespace {

constexpr WCHAR kLockName[] = TEXT("Local\\Orlavi Tools Yelt Usability Shell Folders");
constexpr DWORD kWaitMs = 5000;

inline void CloseMutex(HANDLE h) noexcept { ::CloseHandle(h); }
using UniqueMutex = UniqueRes<HANDLE, &CloseMutex>;

enum class LockState { kFree, kHeld, kRefused };

LockState g_state = LockState::kFree;
UniqueMutex g_mutex;

}  // namespace

bool AcquireShellFolderLock() {
  constexpr char kOp[] = "YUPlatformAcquireShellFolderLock";
  if (g_state == LockState::kHeld) return true;
  g_state = LockState::kRefused;
  UniqueMutex mutex{::CreateMutexW(nullptr, FALSE, kLockName)};
  if (!mutex) {
    Debug("%s: Could not open the shell folder lock %S, error %u.\n", kOp, kLockName,
          static_cast<unsigned>(::GetLastError()));
    return false;
  }
  const DWORD wait = ::WaitForSingleObject(mutex.Get(), kWaitMs);
  if (wait == WAIT_TIMEOUT) {
    Debug("%s: Another process holds the shell folder lock %S; gave up after %u ms.\n", kOp, kLockName,
          static_cast<unsigned>(kWaitMs));
    return false;
  }
  if (wait == WAIT_ABANDONED) {
    Debug("%s: The shell folder lock %S was left by a process that ended; it is taken.\n", kOp, kLockName);
  } else if (wait != WAIT_OBJECT_0) {
    Debug("%s: Could not wait for the shell folder lock %S, error %u.\n", kOp, kLockName,
          static_cast<unsigned>(::GetLastError()));
    return false;
  }
  g_mutex = std::move(mutex);
  g_state = LockState::kHeld;
  return true;
}

void ReleaseShellFolderLock() {
  if (g_state == LockState::kHeld && !::ReleaseMutex(g_mutex.Get())) {
    Debug("%s: Could not release the shell folder lock %S, error %u.\n", "YUPlatformReleaseShellFolderLock",
          kLockName, static_cast<unsigned>(::GetLastError()));
  }
  g_mutex.Reset();
  g_state = LockState::kFree;
}

bool ShellFolderWorkAllowed(const char* operation, const char* tag) {
  if (g_state != LockState::kRefused) return true;
  Debug("%s: Without the shell folder lock the folder of tag %s is left as it is.\n", operation, tag);
  return false;
}

}  // namespace yu
