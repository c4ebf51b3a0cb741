// The usability library's public interface: the nine entry points that the plugin frame
// calls, plus the log-off texts that its idle-time start hands over, and the rescue that
// olagent calls to put folders back without the host. Each entry point hands its arguments
// unchanged to its operation in namespace yu, named as the entry point without its
// "YUPlatform" prefix, and returns its answer unchanged; the two that change a shell folder
// (YUPlatformRedirectShellToYelt, YUPlatformRestoreShell) first ask the session's
// shell-folder lock whether they may, and while an acquire has failed they log it and answer
// false without calling their operation (the changed flag untouched).
#pragma once

#include <cstdint>

extern "C" {
bool YUPlatformCanRedirectShell(void);
bool YUPlatformInit(void);
bool YUPlatformLinkRootShare(const char* name);
bool YUPlatformMapRootShare(void);
bool YUPlatformPostRedirection(bool redirected, bool restored);
bool YUPlatformRedirectShellToYelt(const char* tag, const char* share, bool* changed);
bool YUPlatformRestoreShell(const char* tag, bool* changed);
bool YUPlatformUnlinkRootShare(const char* name);
bool YUPlatformUnmapRootShare(void);

void YUPlatformSetLogOffTexts(const char* message, const char* title);

// Takes the logon session's named mutex (Local\ namespace) that serialises shell-folder
// work between processes; the wait is bounded. False when it can't be had: the shell-folder
// entry points then fail each group (with a log line) until the release.
bool YUPlatformAcquireShellFolderLock(void);
// Releases what the acquire took (nothing when it failed); always safe to call after it.
void YUPlatformReleaseShellFolderLock(void);

// What putting one folder back without the host did (or, on a dry run, would do).
typedef enum YURescueAction {
  YU_RESCUE_NO_BACKUP = 0,  // no backup record: nothing to put back
  YU_RESCUE_SET_BACK = 1,   // still where the plugin put it: set back to its backup (dry run: would be)
  YU_RESCUE_LEFT = 2,       // has a backup but lies elsewhere (local, or moved since): left, backup kept
  YU_RESCUE_REFUSED = 3,    // the backup isn't an absolute location: nothing set, backup kept
  YU_RESCUE_FAILED = 4,     // a read or the set failed (error says which and why); nothing lost
  YU_RESCUE_SET_DEFAULT = 5,  // on a share that doesn't answer: set to its default location (dry run: would be)
  YU_RESCUE_CANT_TELL = 6,    // the shared-folders root can't be had and nothing else decides: left, backup kept
} YURescueAction;

typedef struct YURescueResult {
  YURescueAction action;
  char* location;  // the folder's location before the call (UTF-8, C heap), or null if unreadable
  char* backup;    // the backup record's text as stored, or null when none or unreadable
  char* error;     // for REFUSED, FAILED and CANT_TELL: one line saying what failed and why; else null
  char* target;    // for SET_DEFAULT: the default location as written; else null
} YURescueResult;

// Puts the folder of TAG back to its backup when it is still where the plugin put it,
// with the restore's own decision (CANT_TELL where the restore can't tell: the
// shared-folders root can't be had and nothing else decides); sets it back exactly as a
// restore does (environment references kept, the backup then the record removed, RdrCount
// lowered on Windows XP). With dryRun nothing is written, but what the set would ask first
// is asked. False only for an unknown tag or a library not started (result then untouched);
// otherwise true with *result filled (free it with the call below).
bool YUPlatformRescueShell(const char* tag, bool dryRun, YURescueResult* result);
// The same, whatever the decision, for a folder whose location is a UNC path, no location
// (empty, or not absolute) or can't be read; a folder on a drive is left (LEFT). The backup
// must still be an absolute location (else REFUSED).
bool YUPlatformForceRescueShell(const char* tag, bool dryRun, YURescueResult* result);
// For a folder stranded without a backup: when the folder of TAG lies on a share that doesn't
// answer (its location a UNC path that PathFileExistsW can't reach), sets it to Windows'
// default location for it (the known-folder manager's KF_FLAG_DEFAULT_PATH, else
// SHGetFolderPathW's SHGFP_TYPE_DEFAULT), with environment references put back as Windows
// writes its defaults, and lowers RdrCount as the rescue does (SET_DEFAULT, target the text
// written); any other folder is left (LEFT). The backup, if any, and the record stay. With
// dryRun nothing is written. Answers as YUPlatformRescueShell.
bool YUPlatformRescueShellToDefault(const char* tag, bool dryRun, YURescueResult* result);
void YUPlatformFreeRescueResult(YURescueResult* result);
}
