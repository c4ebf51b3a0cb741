// The running count of shell folder changes that the plugin keeps on Windows XP.
#pragma once

#include "yuWindows.h"

namespace yu {

bool YUWin32CheckOsIsWinXp(bool* isWinXp);
bool YUWin32QueryShellRedirCount(HKEY root, const char* userPrefix, DWORD* count);
bool YUWin32UpdateShellRedirCount(HKEY root, const char* userPrefix, bool raise);

}  // namespace yu
