// The usability library's public interface: the nine entry points that the plugin frame
// calls, plus the log-off texts that its idle-time start hands over. Each entry point hands
// its arguments unchanged to its operation in namespace yu, named as the entry point without
// its "YUPlatform" prefix, and returns its answer unchanged.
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
}
