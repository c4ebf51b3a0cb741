// The OS-type code of the running Windows (codes in oltools.h, ordered by release).
#include "internal.h"
#include "oltools/oltools.h"
#include "testkit/kit.h"

#if !defined(_WIN32)
#include <mutex>

#include "win32emu/guest.h"
#endif

namespace {

#if defined(_WIN32)
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// RtlGetVersion tells the real version whatever the program's manifest says (GetVersionEx
// lies to programs that don't declare newer systems). It is looked up at run time.
int32_t QueryOSType() {
  HMODULE ntdll = GetModuleHandleW(TEXT("ntdll.dll"));
  if (ntdll == nullptr) return OLTOOLS_OS_UNKNOWN;
  auto any = reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlGetVersion"));
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(any);
  if (rtlGetVersion == nullptr) return OLTOOLS_OS_UNKNOWN;
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return OLTOOLS_OS_UNKNOWN;
  const bool server = info.wProductType != VER_NT_WORKSTATION;
  const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  if (major == 5 && minor == 0) return OLTOOLS_OS_WIN2000;
  if (major == 5 && minor == 1) return OLTOOLS_OS_WINXP;
  if (major == 5 && minor == 2) return server ? OLTOOLS_OS_WIN2003 : OLTOOLS_OS_WINXP;  // XP x64
  if (major == 6 && minor == 0) return server ? OLTOOLS_OS_WIN2008 : OLTOOLS_OS_WINVISTA;
  if (major == 6 && minor == 1) return OLTOOLS_OS_WIN7;
  if (major == 6 && minor == 2) return OLTOOLS_OS_WIN8;
  if (major == 6 && minor == 3) return OLTOOLS_OS_WIN81;
  if (major == 10 && minor == 0) return info.dwBuildNumber >= 22000 ? OLTOOLS_OS_WIN11 : OLTOOLS_OS_WIN10;
  // Newer than anything named keeps the order right; older is not ours to run on.
  if (major > 10) return OLTOOLS_OS_WIN11;
  return OLTOOLS_OS_UNKNOWN;
}
#else
int32_t QueryOSType() {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  return g.settings.osType;
}
#endif

}  // namespace

extern "C" {

// The OS-type code; OLTOOLS_OS_UNKNOWN (99999) when it can't be had.
int32_t Hostinfo_GetOSType(void) {
  int64_t r = 0;
  if (kit::Fault("Hostinfo_GetOSType", &r)) {
    kit::Trace("Hostinfo_GetOSType", "", std::to_string(static_cast<int32_t>(r)) + " [fault]");
    return static_cast<int32_t>(r);
  }
  int32_t type = QueryOSType();
  kit::Trace("Hostinfo_GetOSType", "", std::to_string(type));
  return type;
}

}  // extern "C"
