// The Windows machine's commands: the plugin runs on the machine olagent runs on, as the
// account that starts it, and `show` reports this machine. What only a simulated guest has
// was refused by the parser already.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <exception>
#include <set>
#include <vector>

#include "commands.h"
#include "output.h"
#include "report.h"
#include "requests.h"
#include "rescue.h"
#include "winOwners.h"

namespace olagent {

namespace {

void CloseHandleOf(HANDLE h) noexcept { ::CloseHandle(h); }

using UniqueHandle = UniqueRes<HANDLE, &CloseHandleOf>;

// The ids of this process's threads now.
std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> ids;
  UniqueHandle snapshot(NoneIfInvalid(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)));
  if (!snapshot) return ids;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID == self) ids.insert(entry.th32ThreadID);
  }
  return ids;
}

// Where a thread started, as the system records it.
enum class Start {
  kNotYet,     // no start address yet: Wine records it once the thread has begun to run
  kCRuntime,   // the C runtime's _beginthreadex, which starts the plugin's threads
  kElsewhere,  // the system's own workers (the loader's, COM's, the shell's), or unreadable
};

// Whether a module is a C runtime, whose _beginthreadex starts the plugin's threads (the
// log-off prompt). The system's own workers start in ntdll or their own modules and may
// live on; they are not waited for.
bool IsCRuntime(HMODULE module) {
  for (const wchar_t* name : {L"msvcrt.dll", L"ucrtbase.dll"}) {
    if (module != nullptr && module == ::GetModuleHandleW(name)) return true;
  }
  return false;
}

// Windows records a thread's start address when the thread is made. Wine 8 answers null
// for a thread made by _beginthreadex until that thread has begun to run, and the C
// runtime's address from then on (some 50 ms later under load).
Start StartOf(HANDLE thread) {
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const QueryFn query = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto any = reinterpret_cast<void (*)(void)>(ntdll ? ::GetProcAddress(ntdll, "NtQueryInformationThread") : nullptr);
    return reinterpret_cast<QueryFn>(any);
  }();
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  void* start = nullptr;
  if (query == nullptr || query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) < 0) {
    return Start::kElsewhere;
  }
  if (start == nullptr) return Start::kNotYet;
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(start), &module)) {
    return Start::kElsewhere;
  }
  return IsCRuntime(module) ? Start::kCRuntime : Start::kElsewhere;
}

// A thread's start as soon as the system knows it: a thread that has not begun to run is
// asked again until it has (or has ended), so that whether the prompt thread is waited for
// never depends on how soon it runs. The bound only guards against a thread that never
// runs at all.
Start StartOnceKnown(HANDLE thread) {
  constexpr DWORD kPollMs = 10, kBoundMs = 10000;
  Start start = StartOf(thread);
  for (DWORD waited = 0; start == Start::kNotYet && waited < kBoundMs; waited += kPollMs) {
    if (::WaitForSingleObject(thread, kPollMs) != WAIT_TIMEOUT) return Start::kElsewhere;  // ended
    start = StartOf(thread);
  }
  return start;
}

// This machine's part of a container run: the plugin's threads are waited for, so that a
// log-off box stays on the desktop until the user there has answered it. The boxes and
// log-offs themselves are the desktop's, not seen here.
class MachineHooks : public RunHooks {
 public:
  void BeforeLoad(const Invocation&) override {}
  void AfterLoad() override { before_ = ThreadsOfThisProcess(); }
  void TakeEvents(nlohmann::ordered_json* boxes, int* logoffs) override {
    *boxes = nlohmann::ordered_json::array();
    *logoffs = 0;
  }
  // The user at the desktop answers when they will: a box may still be open when the next
  // request comes. After the last one the prompt threads end first, so its output shows the outcome.
  void AfterRequest(bool last) override {
    if (last) WaitForPluginThreads();
  }
  void WaitForPluginThreads() override {
    for (DWORD id : ThreadsOfThisProcess()) {
      if (before_.count(id) != 0 || id == ::GetCurrentThreadId()) continue;
      UniqueHandle thread(::OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id));
      if (!thread || StartOnceKnown(thread.Get()) != Start::kCRuntime) continue;
      ::WaitForSingleObject(thread.Get(), INFINITE);
    }
  }
  void AfterRun() override {}

 private:
  std::set<DWORD> before_;
};

}  // namespace

int RunContainerCommand(const Invocation& parsed) {
  Invocation inv = parsed;
  if (int status = TakeBatch(&inv); status != kExitOk) return status;
  MachineHooks hooks;
  int status = kExitFailed;
  try {
    status = RunContainer(inv, hooks);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olagent: the run ended early: %s\n", e.what());
  }
  return FinishRun(status);
}

int RunShowCommand(const Invocation&) {
  Out(MachineReport());
  return FinishRun(kExitOk);
}

int RunRescueCommand(const Invocation& inv) { return FinishRun(Rescue(inv)); }

int RunGuestCommand(const Invocation&) {
  return Usage(std::string("guest works on the simulated guest only: ") + SimulatedGuestOnly("guest"));
}

}  // namespace olagent
