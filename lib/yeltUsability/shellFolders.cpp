// Redirecting one of the user's shell folders into a share, and restoring it from the backup
// kept under the plugin's key.
#include "shellFolders.h"

#include "knownFolders.h"
#include "oltools/oltools.h"
#include "sharePaths.h"
#include "sharePathsInternal.h"
#include "uniqueRes.h"

namespace yu {

namespace {

constexpr char kShellFolderKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char kBackupKey[] = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\Shell Folder Backup";

bool SameText(const char* a, const char* b) { return Unicode_CompareRange(a, 0, -1, b, 0, -1, false) == 0; }

// The folder's recorded location, whether or not it exists: through the known-folder manager
// for a known-folder entry, else through the shell by CSIDL number.
HRESULT ReadLocation(const YUFolderTagEntry* entry, UniqueCStr* location) {
  char* read = nullptr;
  HRESULT hr = entry->isKnownFolder
                   ? YUWin32GetPathForFolderId(entry->folderId.kfid, KF_FLAG_DONT_VERIFY, &read)
                   : Win32U_SHGetFolderPath(nullptr, entry->folderId.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr,
                                            SHGFP_TYPE_CURRENT, &read);
  location->Reset(read);
  if (SUCCEEDED(hr) && !*location) return E_FAIL;  // a success without a path is no location
  return hr;
}

HRESULT SetLocation(const YUFolderTagEntry* entry, const char* location) {
  if (entry->isKnownFolder) return YUWin32SetPathForFolderId(entry->folderId.kfid, 0, location);
  return Win32U_SHSetFolderPath(entry->folderId.csidl, nullptr, 0, location);
}

// A "User Shell Folders" or backup value as a new string; null when it can't be read.
UniqueCStr ReadValue(const char* key, const char* valueName) {
  char* read = nullptr;
  if (WinReg_GetSZEx(HKEY_CURRENT_USER, key, valueName, 0, &read, nullptr) != ERROR_SUCCESS) return {};
  return UniqueCStr(read);
}

// Steps of YUWin32SetShellRedir; *changed is set only when the location was set.
bool PointAtShare(const YUFolderTagEntry* entry, const char* share, bool* changed) {
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", "YUWin32SetShellRedir", entry->regValueName);
    return false;
  }
  UniqueCStr unc(YeltShareToUncPath(share));
  if (!unc) return false;
  if (SameText(location.Get(), unc.Get())) return true;
  if (FAILED(SetLocation(entry, unc.Get()))) {
    Debug("%s: Could not set special windows folder %s.\n", "YUWin32SetShellRedir", entry->regValueName);
    return false;
  }
  *changed = true;
  return true;
}

// Steps of YUWin32RestoreShellRedirKey; *changed is set only when the location was set back.
bool PointBack(const YUFolderTagEntry* entry, bool* changed) {
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", "YUWin32RestoreShellRedirKey", entry->regValueName);
    return false;
  }
  // "Redirected" is decided as the backup step decides it: below either root. A folder
  // below neither is local, and its backup (if any) is stale.
  if (!UncPathContainsYeltShare(location.Get()) && !UncPathContainsMRURootShare(location.Get())) {
    WinReg_DeleteValue(HKEY_CURRENT_USER, kBackupKey, entry->regValueName);
    return true;
  }
  UniqueCStr backup = ReadValue(kBackupKey, entry->regValueName);
  if (!backup) return false;
  // Only a plain S_OK counts: on anything else the backup is kept for a later restore.
  if (SetLocation(entry, backup.Get()) != S_OK) {
    Debug("%s: Could not set special windows folder %s.\n", "YUWin32RestoreShellRedirKey", entry->regValueName);
    return false;
  }
  if (WinReg_DeleteValue(HKEY_CURRENT_USER, kBackupKey, entry->regValueName) != ERROR_SUCCESS) {
    Debug("%s: Failed to remove backup key after restoring the shell folder path\n", "YUWin32RestoreShellRedirKey");
  }
  *changed = true;
  return true;
}

}  // namespace

// Backs up the folder's location and points it at the share. Before Documents moves, My
// Music's present location is pinned, since on some layouts it follows Documents.
bool YUPlatformRedirectShellToYelt(const char* tag, const char* share, bool* changed) {
  if (SameText(tag, "documents")) {
    Debug("%s: About to redirect My Documents. Check for My Music key first.\n", __func__);
    const YUFolderTagEntry* music = YUWin32LookupFolderTag("music");
    if (music == nullptr || !YUWin32SetMyMusicKeyIfEnablingDocuments(music->regValueName, music->folderId.csidl)) {
      Debug("%s: Couldn't handle special case My Music backup\n", __func__);
      return false;
    }
  }
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) return false;
  if (!YUWin32BackupShellRedirKey(entry)) return false;
  if (!YUWin32SetShellRedir(entry, share, changed)) return false;
  if (*changed) YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, true);
  return true;
}

// Points the folder back at its backup and drops the backup.
bool YUPlatformRestoreShell(const char* tag, bool* changed) {
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) return false;
  if (!YUWin32RestoreShellRedirKey(entry, changed)) return false;
  if (*changed) YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, false);
  return true;
}

// Records the folder's present location as its backup unless it already lies below a share
// root (then an earlier backup stays). False when the location can't be read, when the
// shared-folders root can't be had to check it (an existing backup must not be overwritten
// with a share path), or when the record can't be written.
bool YUWin32BackupShellRedirKey(const YUFolderTagEntry* entry) {
  // The recorded value keeps its environment references as written.
  UniqueCStr location = ReadValue(kShellFolderKey, entry->regValueName);
  if (!location) {
    if (FAILED(ReadLocation(entry, &location))) return false;
    if (char* unexpanded = Win32U_PathUnExpandEnvStrings(location.Get())) location.Reset(unexpanded);
  }
  switch (CheckBelowYeltShare(location.Get())) {
    case RootCheck::kBelow:
      return true;
    case RootCheck::kNoRoot:
      return false;
    case RootCheck::kNotBelow:
      break;
  }
  if (UncPathContainsMRURootShare(location.Get())) return true;
  return WinReg_SetSZEx(HKEY_CURRENT_USER, kBackupKey, entry->regValueName, location.Get(), REG_EXPAND_SZ) ==
         ERROR_SUCCESS;
}

// Sets the folder's location to the share's UNC path; true when it is that path, now or
// already. *changed (when given) tells whether this call set it.
bool YUWin32SetShellRedir(const YUFolderTagEntry* entry, const char* share, bool* changed) {
  bool didChange = false;
  bool result = PointAtShare(entry, share, &didChange);
  if (changed != nullptr) *changed = didChange;
  return result;
}

// Sets a redirected folder back to its backup, or drops the backup of a folder that isn't
// redirected. *changed (when given) tells whether this call set the location.
bool YUWin32RestoreShellRedirKey(const YUFolderTagEntry* entry, bool* changed) {
  bool didChange = false;
  bool result = PointBack(entry, &didChange);
  if (changed != nullptr) *changed = didChange;
  return result;
}

// Pins My Music's present location as its own "User Shell Folders" value, unless it has one
// or already points at the shared-folders root. False when it can't be read or written.
bool YUWin32SetMyMusicKeyIfEnablingDocuments(const char* valueName, int32_t csidl) {
  if (ReadValue(kShellFolderKey, valueName)) {
    Debug("%s: My Music key exists.\n", __func__);
    return true;
  }
  char* read = nullptr;
  HRESULT hr = Win32U_SHGetFolderPath(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, &read);
  UniqueCStr location(read);
  if (FAILED(hr) || !location) {
    Debug("%s: Couldn't get a value for My Music.\n", __func__);
    return false;
  }
  Debug("%s: My Music shell folder path of %s\n", __func__, location.Get());
  if (UncPathContainsYeltShare(location.Get())) {
    Debug("%s: My Music points at Yelt.\n", __func__);
    return true;
  }
  UniqueCStr unexpanded(Win32U_PathUnExpandEnvStrings(location.Get()));
  const char* data = unexpanded ? unexpanded.Get() : location.Get();
  if (WinReg_SetSZEx(HKEY_CURRENT_USER, kShellFolderKey, valueName, data, REG_EXPAND_SZ) != ERROR_SUCCESS) {
    Debug("%s: Could not set the My Music key to %s\n", __func__, data);
    return false;
  }
  return true;
}

}  // namespace yu
