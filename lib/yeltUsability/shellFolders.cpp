// Redirecting one of the user's shell folders into a share, and restoring it from the backup
// kept under the plugin's key.
#include "shellFolders.h"

#include "knownFolders.h"
#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "mapLinkRootShare/rootShare.h"
#include "redirCount.h"
#include "sharePaths.h"
#include "uniqueRes.h"

namespace yu {

namespace {

constexpr char kShellFolderKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The name that the redirect's messages carry: that of the library's entry point.
constexpr char kRedirectOp[] = "YUPlatformRedirectShellToYelt";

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

// The folder's backup record into *backup; the registry's answer, ERROR_FILE_NOT_FOUND when
// there is none.
LONG ReadBackup(const YUFolderTagEntry* entry, UniqueCStr* backup) {
  char* read = nullptr;
  LONG err = WinReg_GetSZEx(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName, 0, &read, nullptr);
  backup->Reset(read);
  return err;
}

// Below either root: the remembered root share (the default root when none is recorded),
// tested first, then the shared-folders root.
RootCheck CheckBelowEitherRoot(const char* location) {
  return UncPathContainsMRURootShare(location) ? RootCheck::kBelow : CheckBelowYeltShare(location);
}

// Whether a folder's location points at a share, as the backup and the restore decide it.
enum class Standing {
  kOnShare,  // below either root, or on the redirector's own server while a backup is kept
  kLocal,    // none of these
  kUnknown,  // can't be told: the backup can't be read, or the shared-folders root can't be had
};

// A location on the redirector's own server counts as on a share only while a backup is kept
// for the folder (it was left there by a root that has changed since); that backup, when it
// was read, is left in *backup.
Standing StandingOf(const YUFolderTagEntry* entry, const char* location, UniqueCStr* backup) {
  if (UncPathContainsMRURootShare(location)) return Standing::kOnShare;
  if (OnRedirectorServer(location)) {
    LONG err = ReadBackup(entry, backup);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return Standing::kUnknown;
    if (*backup) return Standing::kOnShare;
  }
  switch (CheckBelowYeltShare(location)) {
    case RootCheck::kBelow:
      return Standing::kOnShare;
    case RootCheck::kNoRoot:
      return Standing::kUnknown;
    case RootCheck::kNotBelow:
      break;
  }
  return Standing::kLocal;
}

// True when the UTF-8 path, as UTF-16 with its NUL, fits in MAX_PATH code units: the shell
// can't read back a folder location any longer than that, so neither a restore nor another
// redirect could reach the folder again.
bool FitsMaxPath(const char* path) {
  size_t units = 1;  // the NUL
  for (auto* p = reinterpret_cast<const unsigned char*>(path); *p != 0; ++p) {
    if ((*p & 0xC0) == 0x80) continue;  // a continuation byte
    units += *p >= 0xF0 ? 2 : 1;        // beyond U+FFFF: a surrogate pair
  }
  return units <= MAX_PATH;
}

// Steps of YUWin32SetShellRedir, with the share's UNC path made by the caller (null when it
// couldn't be); *changed is set only when the location was set.
bool PointAtShare(const YUFolderTagEntry* entry, const char* unc, bool* changed) {
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", "YUWin32SetShellRedir", entry->regValueName);
    return false;
  }
  if (unc == nullptr) return false;
  if (SameText(location.Get(), unc)) return true;
  if (FAILED(SetLocation(entry, unc))) {
    Debug("%s: Could not set special windows folder %s.\n", "YUWin32SetShellRedir", entry->regValueName);
    return false;
  }
  *changed = true;
  return true;
}

// Steps of YUWin32RestoreShellRedirKey; *changed is set only when the location was set back.
// The folder counts as redirected when it lies below the remembered root share (the default
// root when none is recorded), or on the redirector's own server while a backup is kept for
// it (a root that has changed since); otherwise when it lies below the shared-folders root.
// When that root can't be had, nothing tells a folder left on a share from a local one, so
// the restore fails and the backup stays.
bool PointBack(const YUFolderTagEntry* entry, bool* changed) {
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", "YUWin32RestoreShellRedirKey", entry->regValueName);
    return false;
  }
  UniqueCStr backup;
  switch (StandingOf(entry, location.Get(), &backup)) {
    case Standing::kUnknown:
      return false;
    case Standing::kLocal:
      WinReg_DeleteValue(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName);  // a stale backup
      return true;
    case Standing::kOnShare:
      break;
  }
  if (!backup) backup = ReadValue(kBackupKey.c_str(), entry->regValueName);
  if (!backup) return false;
  // Only a plain S_OK counts: on anything else the backup is kept for a later restore.
  if (SetLocation(entry, backup.Get()) != S_OK) {
    Debug("%s: Could not set special windows folder %s.\n", "YUWin32RestoreShellRedirKey", entry->regValueName);
    return false;
  }
  if (WinReg_DeleteValue(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName) != ERROR_SUCCESS) {
    Debug("%s: Failed to remove backup key after restoring the shell folder path\n", "YUWin32RestoreShellRedirKey");
  }
  *changed = true;
  return true;
}

// Steps of the pins before Documents moves, with the reporting operation's name and the
// folder's name for the messages. The location is written only where it is known to be
// local: a pin below either root would hold the folder on the share after Documents comes
// back. False when the location can't be read, the shared-folders root can't be had to
// check it, or the value can't be written.
bool PinLocation(const char* op, const char* folder, const char* valueName, int32_t csidl) {
  if (ReadValue(kShellFolderKey, valueName)) {
    Debug("%s: %s key exists.\n", op, folder);
    return true;
  }
  char* read = nullptr;
  HRESULT hr = Win32U_SHGetFolderPath(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, &read);
  UniqueCStr location(read);
  if (FAILED(hr) || !location) {
    Debug("%s: Couldn't get a value for %s.\n", op, folder);
    return false;
  }
  Debug("%s: %s shell folder path of %s\n", op, folder, location.Get());
  switch (CheckBelowEitherRoot(location.Get())) {
    case RootCheck::kBelow:
      Debug("%s: %s points at Yelt.\n", op, folder);
      return true;
    case RootCheck::kNoRoot:
      return false;
    case RootCheck::kNotBelow:
      break;
  }
  UniqueCStr unexpanded(Win32U_PathUnExpandEnvStrings(location.Get()));
  const char* data = unexpanded ? unexpanded.Get() : location.Get();
  if (WinReg_SetSZEx(HKEY_CURRENT_USER, kShellFolderKey, valueName, data, REG_EXPAND_SZ) != ERROR_SUCCESS) {
    Debug("%s: Could not set the %s key to %s\n", op, folder, data);
    return false;
  }
  return true;
}

// The folders whose location may follow Documents (on Windows XP they lie inside it when
// they have no value of their own), each pinned before Documents moves.
struct DocumentsPin {
  const char* tag;
  bool (*pin)(const char* valueName, int32_t csidl);
  const char* failure;
};

const DocumentsPin kDocumentsPins[] = {
    {"music", YUWin32SetMyMusicKeyIfEnablingDocuments, "%s: Couldn't handle special case My Music backup\n"},
    {"pictures", YUWin32SetMyPicturesKeyIfEnablingDocuments, "%s: Couldn't handle special case My Pictures backup\n"},
    {"movies", YUWin32SetMyVideoKeyIfEnablingDocuments, "%s: Couldn't handle special case My Video backup\n"},
};

}  // namespace

// Backs up the folder's location and points it at the share. A share path that can't be made
// or doesn't fit MAX_PATH fails before anything is written. Before Documents moves, the
// present locations of My Music, My Pictures and My Video are pinned, since on some layouts
// they follow Documents.
bool RedirectShellToYelt(const char* tag, const char* share, bool* changed) {
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) return false;
  // Made once, before anything is written: a group that can't have its path, or whose path
  // doesn't fit, writes nothing.
  UniqueCStr unc(YeltShareToUncPath(share));
  if (!unc) return false;
  if (!FitsMaxPath(unc.Get())) {
    Debug("%s: Share path too long for special windows folder %s.\n", kRedirectOp, entry->regValueName);
    return false;
  }
  if (SameText(tag, "documents")) {
    Debug("%s: About to redirect My Documents. Check for My Music key first.\n", kRedirectOp);
    for (const DocumentsPin& p : kDocumentsPins) {
      const YUFolderTagEntry* pinned = YUWin32LookupFolderTag(p.tag);
      if (pinned == nullptr || !p.pin(pinned->regValueName, pinned->folderId.csidl)) {
        Debug(p.failure, kRedirectOp);
        return false;
      }
    }
  }
  if (!YUWin32BackupShellRedirKey(entry)) return false;
  bool didChange = false;
  bool result = PointAtShare(entry, unc.Get(), &didChange);
  *changed = didChange;
  if (!result) return false;
  if (*changed) YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, true);
  return true;
}

// Points the folder back at its backup and drops the backup.
bool RestoreShell(const char* tag, bool* changed) {
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) return false;
  if (!YUWin32RestoreShellRedirKey(entry, changed)) return false;
  if (*changed) YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, false);
  return true;
}

// Records the folder's present location as its backup unless it already points at a share
// (then an earlier backup stays): below the remembered root share, on the redirector's own
// server while a backup is kept for it, or below the shared-folders root. False when the
// location can't be read, when that can't be told (the backup can't be read, or the
// shared-folders root can't be had: an existing backup must not be overwritten with a share
// path), or when the record can't be written.
bool YUWin32BackupShellRedirKey(const YUFolderTagEntry* entry) {
  // The recorded value keeps its environment references as written.
  UniqueCStr location = ReadValue(kShellFolderKey, entry->regValueName);
  if (!location) {
    if (FAILED(ReadLocation(entry, &location))) return false;
    if (char* unexpanded = Win32U_PathUnExpandEnvStrings(location.Get())) location.Reset(unexpanded);
  }
  UniqueCStr backup;
  switch (StandingOf(entry, location.Get(), &backup)) {
    case Standing::kOnShare:
      return true;
    case Standing::kUnknown:
      return false;
    case Standing::kLocal:
      break;
  }
  return WinReg_SetSZEx(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName, location.Get(), REG_EXPAND_SZ) ==
         ERROR_SUCCESS;
}

// Sets the folder's location to the share's UNC path; true when it is that path, now or
// already. *changed (when given) tells whether this call set it.
bool YUWin32SetShellRedir(const YUFolderTagEntry* entry, const char* share, bool* changed) {
  UniqueCStr unc(YeltShareToUncPath(share));
  bool didChange = false;
  bool result = PointAtShare(entry, unc.Get(), &didChange);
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

// Pins My Music's, My Pictures' or My Video's present location as the folder's own "User
// Shell Folders" value, unless it has one or already points at a share. False when it can't
// be read, can't be checked or can't be written.
bool YUWin32SetMyMusicKeyIfEnablingDocuments(const char* valueName, int32_t csidl) {
  return PinLocation(__func__, "My Music", valueName, csidl);
}

bool YUWin32SetMyPicturesKeyIfEnablingDocuments(const char* valueName, int32_t csidl) {
  return PinLocation(__func__, "My Pictures", valueName, csidl);
}

bool YUWin32SetMyVideoKeyIfEnablingDocuments(const char* valueName, int32_t csidl) {
  return PinLocation(__func__, "My Video", valueName, csidl);
}

// Not built yet: every folder fails to be put back, and nothing is written.
bool RescueShell(const char* tag, bool dryRun, YURescueResult* result) {
  (void)dryRun;
  if (YUWin32LookupFolderTag(tag) == nullptr) return false;
  *result = YURescueResult{YU_RESCUE_FAILED, nullptr, nullptr, UtilSafeStrdup0("not available yet")};
  return true;
}

void FreeRescueResult(YURescueResult* result) {
  if (result == nullptr) return;
  std::free(result->location);
  std::free(result->backup);
  std::free(result->error);
  *result = YURescueResult{YU_RESCUE_NO_BACKUP, nullptr, nullptr, nullptr};
}

}  // namespace yu
