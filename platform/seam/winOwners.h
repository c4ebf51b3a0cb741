// The owners of what Windows hands out: registry keys, COM task memory, UTF-16 strings on the
// C heap, and the handles of the calls that answer INVALID_HANDLE_VALUE for none.
#pragma once

#include <cstdlib>

#include "uniqueRes.h"
#include "yuWindows.h"

namespace yu::detail {
inline void CloseKey(HKEY k) noexcept { ::RegCloseKey(k); }
inline void FreeCoMem(WCHAR* p) noexcept { ::CoTaskMemFree(p); }
inline void FreeWStr(WCHAR* p) noexcept { std::free(p); }
}  // namespace yu::detail

using UniqueHkey = UniqueRes<HKEY, &yu::detail::CloseKey>;
using UniqueCoMem = UniqueRes<WCHAR*, &yu::detail::FreeCoMem>;
using UniqueWStr = UniqueRes<WCHAR*, &yu::detail::FreeWStr>;   // UTF-16 strings on the C heap

// The few calls that answer INVALID_HANDLE_VALUE rather than null for none (FindFirstFileW,
// CreateToolhelp32Snapshot): what an owner takes from them, null for none.
inline HANDLE NoneIfInvalid(HANDLE h) noexcept { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
