// Redirecting one of the user's shell folders into a share, and restoring it from the backup
// kept under the plugin's key.
#include "shellFolders.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "folderDecision.h"
#include "folderLocation.h"
#include "locations.h"
#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "mapLinkRootShare/rootShare.h"
#include "redirCount.h"
#include "redirectRecord.h"
#include "sharePaths.h"
#include "winOwners.h"

namespace yu {

namespace {

constexpr char kShellFolderKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The names that the operations' messages carry: the redirect's and the rescue's are those of
// the library's entry points.
constexpr char kRedirectOp[] = "YUPlatformRedirectShellToYelt";
constexpr char kBackupOp[] = "YUWin32BackupShellRedirKey";
constexpr char kSetOp[] = "YUWin32SetShellRedir";
constexpr char kRestoreOp[] = "YUWin32RestoreShellRedirKey";
constexpr char kRescueOp[] = "YUPlatformRescueShell";

bool SameText(const char* a, const char* b) { return Unicode_CompareRange(a, 0, -1, b, 0, -1, false) == 0; }

// A "User Shell Folders" value as a new string; null when it can't be read.
UniqueCStr ReadValue(const char* key, const char* valueName) {
  char* read = nullptr;
  if (WinReg_GetSZEx(HKEY_CURRENT_USER, key, valueName, 0, &read, nullptr) != ERROR_SUCCESS) return {};
  return UniqueCStr(read);
}

// Whether a folder that may follow Documents lies below either root, its absolute location
// given as Windows reads it back: local on a drive; else below the remembered root share (the
// default root when none is recorded), tested first, or below the shared-folders root. On whole
// components: a pin is written only where the folder has no value of its own, so it overwrites
// nothing, and a folder beside a root ("\\srv\Shared Folders Old\user\My Music") is the
// user's own, to be kept.
Standing CheckPinBelowEitherRoot(const char* location) {
  if (!IsAbsoluteUncLocation(location)) return Standing::kLocal;  // a drive: no root is one
  if (LiesBelow(location, RememberedRootShare().c_str(), RootMatch::kWholeComponents)) return Standing::kOnShare;
  return CheckBelowYeltShare(location, RootMatch::kWholeComponents);
}

// The location the backup step would record for the folder: its "User Shell Folders" value as
// written (environment references kept), else what the shell reports with references put in.
bool LocationToBackUp(const YUFolderTagEntry* entry, UniqueCStr* location) {
  *location = ReadValue(kShellFolderKey, entry->regValueName);
  if (*location) return true;
  if (FAILED(ReadLocation(entry, location))) return false;
  if (char* unexpanded = Win32U_PathUnExpandEnvStrings(location->Get())) location->Reset(unexpanded);
  return true;
}

// True when the UTF-8 path (as Windows reads it back: expanded), as UTF-16 with its NUL, fits
// in MAX_PATH code units: the shell can't read back a folder location any longer than that,
// so neither a restore nor another redirect could reach the folder again.
bool FitsMaxPath(const char* path) {
  size_t units = 1;  // the NUL
  for (auto* p = reinterpret_cast<const unsigned char*>(path); *p != 0; ++p) {
    if ((*p & 0xC0) == 0x80) continue;  // a continuation byte
    units += *p >= 0xF0 ? 2 : 1;        // beyond U+FFFF: a surrogate pair
  }
  return units <= MAX_PATH;
}

// Steps of YUWin32SetShellRedir; *changed is set only when the location was set. The path
// joins the folder's record before the location is set, so that no location the plugin set is
// ever missing from it (a set that fails may have been made all the same); a backup just
// written starts the record anew. A record that can't be written fails the step before
// anything is set.
bool PointAtShare(const YUFolderTagEntry* entry, const SharePath& path, bool* changed) {
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", kSetOp, entry->regValueName);
    return false;
  }
  std::string present;
  DWORD expandErr = ERROR_SUCCESS;
  if (!ExpandLocation(location.Get(), &present, &expandErr)) present = location.Get();
  if (SameText(present.c_str(), path.readBack)) return true;
  if (LONG err = AddRedirect(entry->regValueName, present.c_str(), path.readBack, path.freshBackup);
      err != ERROR_SUCCESS) {
    Debug("%s: Could not record the share path of special windows folder %s, err = %d\n", kSetOp,
          entry->regValueName, static_cast<int>(err));
    return false;
  }
  if (FAILED(SetLocation(entry, path.unc))) {
    Debug("%s: Could not set special windows folder %s.\n", kSetOp, entry->regValueName);
    return false;
  }
  *changed = true;
  return true;
}

// What checking a backup before it is set back found.
enum class BackupFitness { kFit, kNotAbsolute, kUnchecked };

// Whether the backup, with its environment references expanded, is an absolute location
// (logged with the reporting operation's name and said in *why when it isn't or can't be
// told).
BackupFitness CheckBackup(const char* op, const YUFolderTagEntry* entry, const char* backup, std::string* why) {
  std::string expanded;
  DWORD err = ERROR_SUCCESS;
  if (!ExpandLocation(backup, &expanded, &err)) {
    Debug("%s: Could not expand the backup of special windows folder %s, err = %d\n", op, entry->regValueName,
          static_cast<int>(err));
    *why = ErrorText("the backup's environment references can't be expanded", static_cast<long>(err));
    return BackupFitness::kUnchecked;
  }
  if (!IsAbsoluteLocation(expanded.c_str())) {
    Debug("%s: Backup of special windows folder %s is not an absolute location.\n", op, entry->regValueName);
    *why = "the backup \"" + OneLine(backup) + "\" is not an absolute location";
    return BackupFitness::kNotAbsolute;
  }
  return BackupFitness::kFit;
}

// Drops the folder's backup and then the record of where the plugin put it; the record goes
// only once the backup is gone, so that a kept backup never loses its record. A record that
// can't be deleted is logged and changes nothing else.
void DropBackup(const char* op, const YUFolderTagEntry* entry, bool restored) {
  LONG err = WinReg_DeleteValue(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName);
  if (restored && err != ERROR_SUCCESS) {
    Debug("%s: Failed to remove backup key after restoring the shell folder path\n", op);
  }
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return;
  if (LONG gone = DeleteRedirects(entry->regValueName); gone != ERROR_SUCCESS) {
    Debug("%s: Failed to remove the share paths recorded for special windows folder %s, err = %d\n", op,
          entry->regValueName, static_cast<int>(gone));
  }
}

// What setting a folder back to its backup did.
enum class SetBackResult { kSetBack, kRefused, kFailed };

// The setting back of the restore and the rescue: an absolute backup is set as the location
// (environment references kept) and, on a plain S_OK only, dropped with its record; on
// anything else the backup stays for a later try.
SetBackResult SetBack(const char* op, const YUFolderTagEntry* entry, const char* backup, std::string* why) {
  switch (CheckBackup(op, entry, backup, why)) {
    case BackupFitness::kNotAbsolute:
      return SetBackResult::kRefused;
    case BackupFitness::kUnchecked:
      return SetBackResult::kFailed;
    case BackupFitness::kFit:
      break;
  }
  if (HRESULT hr = SetLocation(entry, backup); hr != S_OK) {
    Debug("%s: Could not set special windows folder %s.\n", op, entry->regValueName);
    *why = HResultText("Windows did not set the location", hr);
    return SetBackResult::kFailed;
  }
  DropBackup(op, entry, true);
  return SetBackResult::kSetBack;
}

// Steps of YUWin32RestoreShellRedirKey; *changed is set only when the location was set back.
// A folder that points at a share (Judge) is set back to its backup; a local one has its
// stale backup dropped. When that can't be told, nothing is written.
bool PointBack(const YUFolderTagEntry* entry, bool* changed) {
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", kRestoreOp, entry->regValueName);
    return false;
  }
  FolderBackup backup;
  switch (Judge(kRestoreOp, entry, location.Get(), kRestoreRules, &backup, nullptr)) {
    case Standing::kUnknown:
      return false;
    case Standing::kLocal:
      DropBackup(kRestoreOp, entry, false);  // a stale backup
      return true;
    case Standing::kOnShare:
      break;
  }
  if (!backup.Read(kRestoreOp, entry, nullptr) || backup.Text() == nullptr) return false;
  std::string why;
  if (SetBack(kRestoreOp, entry, backup.Text(), &why) != SetBackResult::kSetBack) return false;
  *changed = true;
  return true;
}

// A folder that may follow Documents (on Windows XP it lies inside Documents while it has no
// value of its own), pinned before Documents moves, with the names its messages carry.
struct DocumentsPin {
  const char* tag;
  const char* op;
  const char* folder;
};

constexpr DocumentsPin kDocumentsPins[] = {
    {"music", "YUWin32SetMyMusicKeyIfEnablingDocuments", "My Music"},
    {"pictures", "YUWin32SetMyPicturesKeyIfEnablingDocuments", "My Pictures"},
    {"movies", "YUWin32SetMyVideoKeyIfEnablingDocuments", "My Video"},
};
constexpr const DocumentsPin& kMusicPin = kDocumentsPins[0];

// Decides what pinning a folder writes into *data: nothing (null) when it has a value of its
// own or lies below a root, else its present location (read through the shell by CSIDL
// number) with environment references put in. Only a location known to be local is pinned:
// a pin below either root would hold the folder on the share after Documents comes back.
// False when the location can't be read or is no absolute location, or the shared-folders
// root can't be had to check it.
bool PlanPin(const DocumentsPin& pin, const char* valueName, int32_t csidl, UniqueCStr* data) {
  data->Reset();
  if (ReadValue(kShellFolderKey, valueName)) {
    Debug("%s: %s key exists.\n", pin.op, pin.folder);
    return true;
  }
  char* read = nullptr;
  HRESULT hr = Win32U_SHGetFolderPath(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, &read);
  UniqueCStr location(read);
  std::string expanded;
  DWORD err = ERROR_SUCCESS;
  if (FAILED(hr) || !location || !ExpandLocation(location.Get(), &expanded, &err) ||
      !IsAbsoluteLocation(expanded.c_str())) {
    Debug("%s: Couldn't get a value for %s.\n", pin.op, pin.folder);
    return false;
  }
  Debug("%s: %s shell folder path of %s\n", pin.op, pin.folder, location.Get());
  switch (CheckPinBelowEitherRoot(expanded.c_str())) {
    case Standing::kOnShare:
      Debug("%s: %s points at Yelt.\n", pin.op, pin.folder);
      return true;
    case Standing::kUnknown:
      return false;
    case Standing::kLocal:
      break;
  }
  UniqueCStr unexpanded(Win32U_PathUnExpandEnvStrings(location.Get()));
  data->Reset(unexpanded ? unexpanded.Release() : location.Release());
  return true;
}

// Writes what PlanPin decided as the folder's own "User Shell Folders" value; true when there
// is nothing to write.
bool WritePin(const DocumentsPin& pin, const char* valueName, const UniqueCStr& data) {
  if (!data) return true;
  if (WinReg_SetSZEx(HKEY_CURRENT_USER, kShellFolderKey, valueName, data.Get(), REG_EXPAND_SZ) != ERROR_SUCCESS) {
    Debug("%s: Could not set the %s key to %s\n", pin.op, pin.folder, data.Get());
    return false;
  }
  return true;
}

bool PinLocation(const DocumentsPin& pin, const char* valueName, int32_t csidl) {
  UniqueCStr data;
  return PlanPin(pin, valueName, csidl, &data) && WritePin(pin, valueName, data);
}

// Pins every folder of the table: all are read and checked, in the table's order, before any
// is written, so that one that can't be had leaves every value as it was. False, with the
// redirect's message naming the folder, at the first that has no entry, can't be pinned or
// can't be written.
bool PinDocumentsFolders() {
  struct Planned {
    const DocumentsPin* pin;
    const YUFolderTagEntry* folder;
    UniqueCStr data;
  };
  std::vector<Planned> planned;
  for (const DocumentsPin& pin : kDocumentsPins) {
    Planned p{&pin, YUWin32LookupFolderTag(pin.tag), {}};
    if (p.folder == nullptr || !PlanPin(pin, p.folder->regValueName, p.folder->folderId.csidl, &p.data)) {
      Debug("%s: Couldn't handle special case %s backup\n", kRedirectOp, pin.folder);
      return false;
    }
    planned.push_back(std::move(p));
  }
  for (const Planned& p : planned) {
    if (!WritePin(*p.pin, p.folder->regValueName, p.data)) {
      Debug("%s: Couldn't handle special case %s backup\n", kRedirectOp, p.pin->folder);
      return false;
    }
  }
  return true;
}

}  // namespace

// Backs up the folder's location and points it at the share. A share path that can't be made
// or doesn't fit MAX_PATH fails before anything is written. Before Documents moves, the
// present locations of the folders that may follow it are pinned, since on some layouts they
// lie inside it; not when Documents already points at a share: they then follow it there,
// and a restore of Documents brings them back with it, where a pin would hold them on the
// share.
bool RedirectShellToYelt(const char* tag, const char* share, bool* changed) {
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) {
    // Before the table is filled Documents fails as its first steps fail without My Music's
    // entry; any other tag without one fails silently.
    if (SameText(tag, "documents")) {
      Debug("%s: About to redirect My Documents. Check for My Music key first.\n", kRedirectOp);
      Debug("%s: Couldn't handle special case My Music backup\n", kRedirectOp);
    }
    return false;
  }
  // Made once, before anything is written: a group that can't have its path, or whose path
  // doesn't fit, writes nothing.
  UniqueCStr unc(YeltShareToUncPath(share));
  if (!unc) return false;
  std::string readBack;
  DWORD err = ERROR_SUCCESS;
  if (!ExpandLocation(unc.Get(), &readBack, &err)) {
    Debug("%s: Could not expand the share path of special windows folder %s, err = %d\n", kRedirectOp,
          entry->regValueName, static_cast<int>(err));
    return false;
  }
  if (!IsAbsoluteUncLocation(readBack.c_str())) {
    Debug("%s: Share path of special windows folder %s is no UNC location.\n", kRedirectOp, entry->regValueName);
    return false;
  }
  if (!FitsMaxPath(readBack.c_str())) {
    Debug("%s: Share path too long for special windows folder %s.\n", kRedirectOp, entry->regValueName);
    return false;
  }
  BackupPlan plan;
  if (!PlanBackup(entry, &plan)) return false;
  if (SameText(tag, "documents")) {
    Debug("%s: About to redirect My Documents. Check for My Music key first.\n", kRedirectOp);
    if (plan.standing == Standing::kUnknown) return false;
    if (plan.standing == Standing::kOnShare) {
      Debug("%s: My Documents points at a share. Its folders are not pinned.\n", kRedirectOp);
    } else if (!PinDocumentsFolders()) {
      return false;
    }
  }
  bool fresh = false;
  if (!YUWin32BackupShellRedirKey(entry, plan, &fresh)) return false;
  if (!YUWin32SetShellRedir(entry, SharePath{unc.Get(), readBack.c_str(), fresh}, changed)) return false;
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

// Reads the location the backup step would record and judges it (Judge, with the backup
// step's rules): on a share, local, or unknown.
bool PlanBackup(const YUFolderTagEntry* entry, BackupPlan* plan) {
  if (!LocationToBackUp(entry, &plan->location)) return false;
  FolderBackup backup;
  plan->standing = Judge(kBackupOp, entry, plan->location.Get(), kBackupRules, &backup, nullptr);
  return true;
}

// Records the planned location as the folder's backup when the folder is local (*fresh then
// tells that the backup is new); a folder on a share keeps its earlier backup. False when its
// standing couldn't be told (an existing backup must not be overwritten with a share path)
// or the backup can't be written.
bool YUWin32BackupShellRedirKey(const YUFolderTagEntry* entry, const BackupPlan& plan, bool* fresh) {
  switch (plan.standing) {
    case Standing::kOnShare:
      return true;
    case Standing::kUnknown:
      return false;
    case Standing::kLocal:
      break;
  }
  if (WinReg_SetSZEx(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName, plan.location.Get(),
                     REG_EXPAND_SZ) != ERROR_SUCCESS) {
    return false;
  }
  *fresh = true;
  return true;
}

// Sets the folder's location to the share's UNC path; true when it is that path, now or
// already. *changed (when given) tells whether this call set it.
bool YUWin32SetShellRedir(const YUFolderTagEntry* entry, const SharePath& path, bool* changed) {
  bool didChange = false;
  bool result = PointAtShare(entry, path, &didChange);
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

// Pins My Music's present location as its own "User Shell Folders" value, as the redirect
// pins each folder that may follow Documents: unless it has one or already points at a share.
// False when it can't be read, can't be checked or can't be written.
bool YUWin32SetMyMusicKeyIfEnablingDocuments(const char* valueName, int32_t csidl) {
  return PinLocation(kMusicPin, valueName, csidl);
}

// Whether a forced rescue may set the folder back: its location is a share's path, no
// location at all (empty, or not absolute), or can't be read; a folder on a drive is the
// user's own and is never forced.
bool MayForce(HRESULT read, const char* location) {
  if (FAILED(read) || location == nullptr) return true;
  std::string path;
  DWORD err = ERROR_SUCCESS;
  if (!ExpandLocation(location, &path, &err)) return true;
  return !IsAbsoluteLocation(path.c_str()) || IsAbsoluteUncLocation(path.c_str());
}

// Puts the folder back to its backup without the host, with the restore's decision and its
// setting back: a folder that points elsewhere is left with its backup, and one the decision
// can't tell (the shared-folders root can't be had and nothing else decides) is left too and
// told so. `force` sets the folder back whatever the decision when MayForce allows it. With
// dryRun nothing is written; the set's first question (a known folder's capabilities) is
// still asked.
bool RescueShell(const char* tag, bool dryRun, bool force, YURescueResult* result) {
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) return false;
  YURescueResult r{YU_RESCUE_NO_BACKUP, nullptr, nullptr, nullptr, nullptr};
  std::string why;
  auto finish = [&](YURescueAction action) {
    r.action = action;
    if (action == YU_RESCUE_REFUSED || action == YU_RESCUE_FAILED || action == YU_RESCUE_CANT_TELL) {
      r.error = UtilSafeStrdup0(why.c_str());
    }
    *result = r;
    return true;
  };
  UniqueCStr location;
  HRESULT hr = ReadLocation(entry, &location);
  if (location) r.location = UtilSafeStrdup0(location.Get());  // an empty one too: it is what Windows has
  FolderBackup backup;
  if (!backup.Read(kRescueOp, entry, &why)) return finish(YU_RESCUE_FAILED);
  if (backup.Text() == nullptr) return finish(YU_RESCUE_NO_BACKUP);
  r.backup = UtilSafeStrdup0(backup.Text());
  if (force) {
    if (!MayForce(hr, location.Get())) return finish(YU_RESCUE_LEFT);
  } else {
    if (FAILED(hr)) {
      Debug("%s: Could not get special windows folder %s.\n", kRescueOp, entry->regValueName);
      why = HResultText("the location can't be read", hr);
      return finish(YU_RESCUE_FAILED);
    }
    bool rootMissing = false;
    switch (Judge(kRescueOp, entry, location.Get(), kRescueRules, &backup, &why, &rootMissing)) {
      case Standing::kUnknown:
        if (!rootMissing) return finish(YU_RESCUE_FAILED);
        why = "the shared-folders root can't be had";
        return finish(YU_RESCUE_CANT_TELL);
      case Standing::kLocal:
        return finish(YU_RESCUE_LEFT);
      case Standing::kOnShare:
        break;
    }
  }
  if (dryRun) {
    switch (CheckBackup(kRescueOp, entry, backup.Text(), &why)) {
      case BackupFitness::kNotAbsolute:
        return finish(YU_RESCUE_REFUSED);
      case BackupFitness::kUnchecked:
        return finish(YU_RESCUE_FAILED);
      case BackupFitness::kFit:
        break;
    }
    if (HRESULT would = WouldSetLocation(entry); FAILED(would)) {
      why = HResultText("Windows would not set the location", would);
      return finish(YU_RESCUE_FAILED);
    }
    return finish(YU_RESCUE_SET_BACK);
  }
  switch (SetBack(kRescueOp, entry, backup.Text(), &why)) {
    case SetBackResult::kRefused:
      return finish(YU_RESCUE_REFUSED);
    case SetBackResult::kFailed:
      return finish(YU_RESCUE_FAILED);
    case SetBackResult::kSetBack:
      break;
  }
  YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, false);
  return finish(YU_RESCUE_SET_BACK);
}

void FreeRescueResult(YURescueResult* result) {
  if (result == nullptr) return;
  std::free(result->location);
  std::free(result->backup);
  std::free(result->error);
  std::free(result->target);
  *result = YURescueResult{YU_RESCUE_NO_BACKUP, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace yu
