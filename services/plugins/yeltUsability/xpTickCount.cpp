// Keeps GetTickCount64, which KERNEL32 has from Windows Vista on, out of the plugin's import
// table, so that the DLL loads on Windows XP. The posix-thread C++ runtime links winpthreads
// in statically, and winpthreads calls GetTickCount64 through its import pointer
// (__imp_GetTickCount64; on 32-bit __imp__GetTickCount64@0, stdcall). This file defines that
// pointer itself: the linker takes it before it would look in KERNEL32's import library, and
// it points at a function that asks KERNEL32 at run time and, where KERNEL32 has none, counts
// GetTickCount's wraps. Linked into the plugin DLL only; dist_imports holds the DLL to XP.
#include <atomic>
#include <cstdint>

#include "tickCount.h"
#include "yuWindows.h"

namespace {

using TickCount64Fn = ULONGLONG(WINAPI*)();

// GetTickCount extended to 64 bits. Each answer is stored before it is returned, and a reading
// taken before another thread stored a later answer is taken again, so answers never go back.
ULONGLONG WINAPI CountedTickCount() {
  static std::atomic<uint64_t> last{0};
  uint64_t prev = last.load();
  for (;;) {
    uint64_t next = yu::ExtendTickCount(prev, GetTickCount());
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

// KERNEL32's GetTickCount64 where it has one, else the counted GetTickCount; looked up once
// (two threads that race both look it up, and both find the same).
ULONGLONG WINAPI TickCount64() {
  static std::atomic<TickCount64Fn> chosen{nullptr};
  TickCount64Fn fn = chosen.load(std::memory_order_acquire);
  if (fn == nullptr) {
    HMODULE kernel32 = GetModuleHandleW(TEXT("kernel32.dll"));
    fn = kernel32 != nullptr
             ? reinterpret_cast<TickCount64Fn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "GetTickCount64")))
             : nullptr;
    if (fn == nullptr) fn = &CountedTickCount;
    chosen.store(fn, std::memory_order_release);
  }
  return fn();
}

}  // namespace

#if defined(_WIN64)
#define YU_IMP_GET_TICK_COUNT64 "__imp_GetTickCount64"
#else
#define YU_IMP_GET_TICK_COUNT64 "__imp__GetTickCount64@0"
#endif

// The import pointer the static runtime calls through, under its linker name.
extern "C" __attribute__((used)) const TickCount64Fn yuImpGetTickCount64 __asm__(YU_IMP_GET_TICK_COUNT64) =
    &TickCount64;
