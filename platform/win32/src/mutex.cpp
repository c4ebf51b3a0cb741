// Mutexes of the logon session, named or not.
//
// As on Windows, a name is case-sensitive, "Local\" names the session's namespace (where a
// name without a prefix lands too), "Global\" the machine's, and no further backslash may
// follow the prefix. CreateMutexW on a name that exists opens it (last error
// ERROR_ALREADY_EXISTS, the initial-owner flag ignored). A mutex is owned by one thread at a
// time, as often as that thread has waited on it, and goes when its last handle closes.
//
// Other processes of the session are a test's to play (SetOtherProcessMutex): one that holds
// a name keeps it past any finite wait, so such a wait answers WAIT_TIMEOUT at once instead
// of sleeping out its bound; one that ended while holding it leaves it abandoned, and the
// next wait answers WAIT_ABANDONED and owns it. Threads of this process really wait for each
// other.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "internal.h"

namespace win32emu {
namespace {

using detail::W;

struct MutexObject {
  std::u16string key;  // its name in the namespaces ("" when unnamed)
  int handles = 0;     // this process's open handles
  bool owned = false;
  std::thread::id owner;
  int count = 0;  // waits of the owner not yet released
  OtherProcessMutex other = OtherProcessMutex::None;
};

struct MutexState {
  std::mutex mu;
  std::condition_variable changed;
  std::map<uintptr_t, std::shared_ptr<MutexObject>> handles;
  std::map<std::u16string, std::shared_ptr<MutexObject>> names;
};

MutexState& M() {
  static MutexState* s = new MutexState;  // never destroyed: detached threads may outlive main
  return *s;
}

constexpr std::u16string_view kLocalPrefix = u"Local\\";
constexpr std::u16string_view kGlobalPrefix = u"Global\\";

// The name's key in the namespaces: the session's names without their prefix, the machine's
// with it. False (with the error) for a name Windows refuses.
bool NameKey(std::u16string_view name, std::u16string* key, DWORD* error) {
  constexpr DWORD kFilenameExcedRange = 206;
  if (name.size() > MAX_PATH) {
    *error = kFilenameExcedRange;
    return false;
  }
  std::u16string_view rest = name;
  std::u16string prefix;
  if (rest.starts_with(kLocalPrefix)) {
    rest.remove_prefix(kLocalPrefix.size());
  } else if (rest.starts_with(kGlobalPrefix)) {
    rest.remove_prefix(kGlobalPrefix.size());
    prefix = kGlobalPrefix;
  }
  if (rest.find(u'\\') != std::u16string_view::npos) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  *key = prefix + std::u16string(rest);
  return true;
}

// The object of a name, made when missing; the caller holds M().mu.
std::shared_ptr<MutexObject>& Named(const std::u16string& key) {
  auto& slot = M().names[key];
  if (!slot) {
    slot = std::make_shared<MutexObject>();
    slot->key = key;
  }
  return slot;
}

void DropIfUnused(MutexState& s, const std::shared_ptr<MutexObject>& m) {
  if (m->handles > 0 || m->other != OtherProcessMutex::None || m->key.empty()) return;
  s.names.erase(m->key);
}

std::shared_ptr<MutexObject> ByHandle(HANDLE h) {
  auto it = M().handles.find(reinterpret_cast<uintptr_t>(h));
  return it == M().handles.end() ? nullptr : it->second;
}

void Own(MutexObject& m) {
  m.owned = true;
  m.owner = std::this_thread::get_id();
  m.count = 1;
}

}  // namespace

void SetOtherProcessMutex(std::u16string_view name, OtherProcessMutex state) {
  MutexState& s = M();
  std::u16string key;
  DWORD error = 0;
  if (!NameKey(name, &key, &error)) return;
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<MutexObject> m = Named(key);
  m->other = state;
  DropIfUnused(s, m);
  s.changed.notify_all();
}

bool MutexOwnedHere(std::u16string_view name) {
  MutexState& s = M();
  std::u16string key;
  DWORD error = 0;
  if (!NameKey(name, &key, &error)) return false;
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.names.find(key);
  return it != s.names.end() && it->second->owned;
}

namespace detail {

bool CloseMutexHandle(uintptr_t h) {
  MutexState& s = M();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.handles.find(h);
  if (it == s.handles.end()) return false;
  std::shared_ptr<MutexObject> m = it->second;
  s.handles.erase(it);
  m->handles--;
  DropIfUnused(s, m);
  return true;
}

void ResetMutexes() {
  MutexState& s = M();
  std::lock_guard<std::mutex> lock(s.mu);
  s.handles.clear();
  s.names.clear();
  s.changed.notify_all();
}

}  // namespace detail
}  // namespace win32emu

using win32emu::detail::W;

extern "C" {

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  std::string args = std::string(lpMutexAttributes ? "sa" : "null") + ", " + std::to_string(bInitialOwner) +
                     ", " + W(lpName);
  auto fail = [&](DWORD code) -> HANDLE {
    SetLastError(code);
    kit::Trace("CreateMutexW", args, "0 (err " + std::to_string(code) + ")");
    return nullptr;
  };
  int64_t r = 0;
  if (kit::Fault("CreateMutexW", &r)) return fail(static_cast<DWORD>(r != 0 ? r : ERROR_ACCESS_DENIED));
  const bool named = lpName != nullptr && *lpName != u'\0';  // an empty name makes an unnamed mutex
  std::u16string key;
  DWORD error = 0;
  if (named && !win32emu::NameKey(lpName, &key, &error)) return fail(error);

  auto& s = win32emu::M();
  bool existed = false;
  uintptr_t handle = win32emu::detail::NewKernelHandle();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    std::shared_ptr<win32emu::MutexObject> m;
    if (named) {
      existed = s.names.count(key) != 0;
      m = win32emu::Named(key);
    } else {
      m = std::make_shared<win32emu::MutexObject>();
    }
    if (!existed && bInitialOwner) win32emu::Own(*m);
    m->handles++;
    s.handles[handle] = m;
  }
  kit::Live("HANDLE", +1);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  kit::Trace("CreateMutexW", args, kit::Hex(handle) + (existed ? " (err 183)" : ""));
  return reinterpret_cast<HANDLE>(handle);
}

// Waits for a mutex (the only object here that can be waited for).
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::string args = kit::Hex(reinterpret_cast<uintptr_t>(hHandle)) + ", " +
                     (dwMilliseconds == INFINITE ? std::string("INFINITE") : std::to_string(dwMilliseconds));
  auto answer = [&](DWORD code) {
    kit::Trace("WaitForSingleObject", args,
               code == WAIT_OBJECT_0    ? "WAIT_OBJECT_0"
               : code == WAIT_ABANDONED ? "WAIT_ABANDONED"
               : code == WAIT_TIMEOUT   ? "WAIT_TIMEOUT"
                                        : "WAIT_FAILED (err " + std::to_string(GetLastError()) + ")");
    return code;
  };
  auto& s = win32emu::M();
  int64_t r = 0;
  if (kit::Fault("WaitForSingleObject", &r)) {
    // Armed with WAIT_TIMEOUT or WAIT_ABANDONED, the wait answers that (an abandoned mutex is
    // owned then, as it is on Windows); with an error code it fails with it.
    if (r == WAIT_TIMEOUT) return answer(WAIT_TIMEOUT);
    if (r == WAIT_ABANDONED) {
      std::lock_guard<std::mutex> lock(s.mu);
      if (auto m = win32emu::ByHandle(hHandle); m && !m->owned) {
        win32emu::Own(*m);
        return answer(WAIT_ABANDONED);
      }
    }
    SetLastError(static_cast<DWORD>(r != 0 && r != WAIT_ABANDONED ? r : ERROR_INVALID_HANDLE));
    return answer(WAIT_FAILED);
  }
  std::unique_lock<std::mutex> lock(s.mu);
  std::shared_ptr<win32emu::MutexObject> m = win32emu::ByHandle(hHandle);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    lock.unlock();
    return answer(WAIT_FAILED);
  }
  const auto me = std::this_thread::get_id();
  if (m->owned && m->owner == me) {
    m->count++;
    lock.unlock();
    return answer(WAIT_OBJECT_0);
  }
  auto available = [&] { return !m->owned && m->other != win32emu::OtherProcessMutex::Holds; };
  if (dwMilliseconds == INFINITE) {
    s.changed.wait(lock, available);
  } else if (m->other == win32emu::OtherProcessMutex::Holds ||
             !s.changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), available)) {
    lock.unlock();
    return answer(WAIT_TIMEOUT);
  }
  win32emu::Own(*m);
  const bool abandoned = m->other == win32emu::OtherProcessMutex::Abandoned;
  if (abandoned) m->other = win32emu::OtherProcessMutex::None;
  lock.unlock();
  return answer(abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  std::string args = kit::Hex(reinterpret_cast<uintptr_t>(hMutex));
  auto fail = [&](DWORD code) -> BOOL {
    SetLastError(code);
    kit::Trace("ReleaseMutex", args, "0 (err " + std::to_string(code) + ")");
    return FALSE;
  };
  int64_t r = 0;
  if (kit::Fault("ReleaseMutex", &r)) return fail(static_cast<DWORD>(r != 0 ? r : ERROR_NOT_OWNER));
  auto& s = win32emu::M();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    std::shared_ptr<win32emu::MutexObject> m = win32emu::ByHandle(hMutex);
    if (!m) return fail(ERROR_INVALID_HANDLE);
    if (!m->owned || m->owner != std::this_thread::get_id()) return fail(ERROR_NOT_OWNER);
    if (--m->count == 0) {
      m->owned = false;
      s.changed.notify_all();
    }
  }
  kit::Trace("ReleaseMutex", args, "1");
  return TRUE;
}

}  // extern "C"
