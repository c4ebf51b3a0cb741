// The running count of shell folder changes that the plugin keeps on Windows XP.
#include "redirCount.h"

#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "uniqueRes.h"

namespace yu {

namespace {

constexpr char kCountValue[] = "RdrCount";

// The count's key path below the root: below the user's prefix under HKEY_USERS.
UniqueCStr CountKeyPath(HKEY root, const char* userPrefix) {
  if (root == HKEY_USERS && userPrefix != nullptr) {
    return UniqueCStr(Unicode_Join(userPrefix, "\\", kPluginKey.c_str(), static_cast<const char*>(nullptr)));
  }
  return UniqueCStr(Unicode_AllocWithLength(kPluginKey.c_str(), -1, OLTOOLS_ENCODING_ASCII));
}

int Flag(bool raise) { return raise ? 1 : 0; }

}  // namespace

// True when the OS type is known; *isWinXp then tells whether it is Windows XP.
bool YUWin32CheckOsIsWinXp(bool* isWinXp) {
  int32_t osType = Hostinfo_GetOSType();
  if (osType == OLTOOLS_OS_WINXP) {
    *isWinXp = true;
    return true;
  }
  if (osType == OLTOOLS_OS_UNKNOWN) {
    Debug("%s: Could not get the OS type\n", __func__);
    return false;
  }
  *isWinXp = false;
  return true;
}

// Reads "RdrCount" on Windows XP (*count stays 0 elsewhere). False when the OS type is
// unknown or the value can't be read.
bool YUWin32QueryShellRedirCount(HKEY root, const char* userPrefix, DWORD* count) {
  *count = 0;
  bool isWinXp = false;
  if (!YUWin32CheckOsIsWinXp(&isWinXp)) return false;
  if (!isWinXp) return true;
  UniqueCStr keyPath = CountKeyPath(root, userPrefix);
  if (!keyPath) return false;
  if (WinReg_GetDWORD(root, keyPath.Get(), kCountValue, count) != ERROR_SUCCESS) {
    Debug("%s: No WinXP key %s value %s\n", __func__, keyPath.Get(), kCountValue);
    return false;
  }
  return true;
}

// Raises or lowers "RdrCount" by one on Windows XP, wrapping as unsigned 32-bit; a count that
// can't be read starts over (1 raising, 0 lowering).
bool YUWin32UpdateShellRedirCount(HKEY root, const char* userPrefix, bool raise) {
  bool isWinXp = false;
  if (!YUWin32CheckOsIsWinXp(&isWinXp)) return false;
  if (!isWinXp) return true;
  UniqueCStr keyPath = CountKeyPath(root, userPrefix);
  if (!keyPath) return false;
  DWORD count = 0;
  DWORD next = 0;
  if (YUWin32QueryShellRedirCount(root, userPrefix, &count)) {
    next = raise ? count + 1 : count - 1;
  } else {
    Debug("%s:(%d) No WinXP key %s value %s\n", __func__, Flag(raise), keyPath.Get(), kCountValue);
    next = raise ? 1 : 0;
  }
  Debug("%s:(%d) Set WinXP key %s value %s to %d\n", __func__, Flag(raise), keyPath.Get(), kCountValue,
        static_cast<int>(static_cast<int32_t>(next)));
  if (WinReg_SetDWORD(root, keyPath.Get(), kCountValue, next) != ERROR_SUCCESS) {
    Debug("%s: Could not update WinXP key %s value %s to %u\n", __func__, keyPath.Get(), kCountValue,
          static_cast<unsigned>(next));
    return false;
  }
  return true;
}

}  // namespace yu
