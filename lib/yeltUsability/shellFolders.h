// Redirecting the user's shell folders into shares, and restoring them from their backups.
#pragma once

#include "sharePaths.h"
#include "uniqueRes.h"
#include "yeltUsability.h"
#include "yuState.h"
#include "yuWindows.h"

namespace yu {

bool RedirectShellToYelt(const char* tag, const char* share, bool* changed);
bool RestoreShell(const char* tag, bool* changed);

// The backup step's decision for a folder, made once per redirect before anything is
// written: the location it would record and where the folder stands (Documents' standing
// also decides whether the folders that may follow it are pinned).
struct BackupPlan {
  UniqueCStr location;
  Standing standing = Standing::kUnknown;
};

// False when the location can't be read.
bool PlanBackup(const YUFolderTagEntry* entry, BackupPlan* plan);
bool YUWin32BackupShellRedirKey(const YUFolderTagEntry* entry, const BackupPlan& plan, bool* fresh);

// The share's UNC path, made from the share name once per redirect and checked before
// anything is written.
struct SharePath {
  const char* unc;       // what YeltShareToUncPath made of the share name, set as it is; never null
  const char* readBack;  // the same as Windows reads it back (expanded): compared and recorded
  bool freshBackup;      // the backup step has just written the folder's backup
};

bool YUWin32SetShellRedir(const YUFolderTagEntry* entry, const SharePath& path, bool* changed);
bool YUWin32RestoreShellRedirKey(const YUFolderTagEntry* entry, bool* changed);
bool YUWin32SetMyMusicKeyIfEnablingDocuments(const char* valueName, int32_t csidl);

bool RescueShell(const char* tag, bool dryRun, bool force, YURescueResult* result);
void FreeRescueResult(YURescueResult* result);

}  // namespace yu
