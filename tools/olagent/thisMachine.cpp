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

// Where a thread started: the module of its start routine, or null when that can't be read.
HMODULE StartModule(HANDLE thread) {
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const QueryFn query = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto any = reinterpret_cast<void (*)(void)>(ntdll ? ::GetProcAddress(ntdll, "NtQueryInformationThread") : nullptr);
    return reinterpret_cast<QueryFn>(any);
  }();
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  void* start = nullptr;
  if (query == nullptr || query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) < 0) {
    return nullptr;
  }
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(start), &module)) {
    return nullptr;
  }
  return module;
}

// Whether a module is a C runtime, whose _beginthreadex starts the plugin's threads (the
// log-off prompt). The system's own workers (the loader's, COM's, the shell's) start in
// ntdll or their own modules and may live on; they are not waited for.
// Wine 8 answers no start address (null) for any thread, so there nothing is waited for;
// without a display its MessageBoxW returns at once anyway.
bool IsCRuntime(HMODULE module) {
  for (const wchar_t* name : {L"msvcrt.dll", L"ucrtbase.dll"}) {
    if (module != nullptr && module == ::GetModuleHandleW(name)) return true;
  }
  return false;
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
  void WaitForPluginThreads() override {
    for (DWORD id : ThreadsOfThisProcess()) {
      if (before_.count(id) != 0 || id == ::GetCurrentThreadId()) continue;
      UniqueHandle thread(::OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, id));
      if (!thread || !IsCRuntime(StartModule(thread.Get()))) continue;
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
