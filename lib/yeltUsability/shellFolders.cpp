// Stub.
#include "shellFolders.h"
namespace yu {
bool YUPlatformRedirectShellToYelt(const char*, const char*, bool*) { return false; }
bool YUPlatformRestoreShell(const char*, bool*) { return false; }
bool YUWin32BackupShellRedirKey(const YUFolderTagEntry*) { return false; }
bool YUWin32SetShellRedir(const YUFolderTagEntry*, const char*, bool*) { return false; }
bool YUWin32RestoreShellRedirKey(const YUFolderTagEntry*, bool*) { return false; }
bool YUWin32SetMyMusicKeyIfEnablingDocuments(const char*, int32_t) { return false; }
bool YUWin32CheckOsIsWinXp(bool*) { return false; }
bool YUWin32QueryShellRedirCount(HKEY, const char*, DWORD*) { return false; }
bool YUWin32UpdateShellRedirCount(HKEY, const char*, bool) { return false; }
}
