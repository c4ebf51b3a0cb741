// Redirecting the user's shell folders into shares, and restoring them from their backups.
#pragma once

#include "yeltUsability.h"
#include "yuState.h"
#include "yuWindows.h"

namespace yu {

bool RedirectShellToYelt(const char* tag, const char* share, bool* changed);
bool RestoreShell(const char* tag, bool* changed);
bool YUWin32BackupShellRedirKey(const YUFolderTagEntry* entry);
bool YUWin32SetShellRedir(const YUFolderTagEntry* entry, const char* share, bool* changed);
bool YUWin32RestoreShellRedirKey(const YUFolderTagEntry* entry, bool* changed);
bool YUWin32SetMyMusicKeyIfEnablingDocuments(const char* valueName, int32_t csidl);
bool YUWin32SetMyPicturesKeyIfEnablingDocuments(const char* valueName, int32_t csidl);
bool YUWin32SetMyVideoKeyIfEnablingDocuments(const char* valueName, int32_t csidl);

bool RescueShell(const char* tag, bool dryRun, YURescueResult* result);
void FreeRescueResult(YURescueResult* result);

}  // namespace yu
