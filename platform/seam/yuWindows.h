// The one header through which our code reaches Windows. On Windows it is Windows' own
// headers; on Linux it is the emulation's declarations of the same names and signatures,
// so the code reads as plain Win32 on both and the seam is at link time.
#pragma once

#if defined(_WIN32)
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <objbase.h>
#include <process.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <knownfolders.h>
#include <userenv.h>
#include <winnetwk.h>
#else
#include "win32emu/windows.h"
#endif

#include <string>

// A C++ string of wide text, whichever type WCHAR is.
using WString = std::basic_string<WCHAR>;

// Length in code units of a NUL-terminated wide string.
inline size_t WLen(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Code-unit comparison up to and including the NUL: 0 when equal.
inline int WCmp(const WCHAR* a, const WCHAR* b) {
  size_t i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return static_cast<int>(static_cast<uint16_t>(a[i])) - static_cast<int>(static_cast<uint16_t>(b[i]));
}
