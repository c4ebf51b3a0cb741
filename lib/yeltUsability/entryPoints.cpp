// The library's entry points: each hands its arguments to its operation unchanged. The two
// that change a shell folder first ask the session's shell-folder lock whether they may: a
// caller whose acquire failed gets a failed group, and nothing changes.
#include "yeltUsability.h"

#include "logOff.h"
#include "rescueToDefault.h"
#include "mapLinkRootShare/linkRootShare.h"
#include "mapLinkRootShare/mapRootShare.h"
#include "sessionLock.h"
#include "shellFolders.h"
#include "yuState.h"

extern "C" {
bool YUPlatformCanRedirectShell(void) { return yu::CanRedirectShell(); }
bool YUPlatformInit(void) { return yu::Init(); }
bool YUPlatformLinkRootShare(const char* name) { return yu::LinkRootShare(name); }
bool YUPlatformMapRootShare(void) { return yu::MapRootShare(); }
bool YUPlatformPostRedirection(bool redirected, bool restored) {
  return yu::PostRedirection(redirected, restored);
}
bool YUPlatformRedirectShellToYelt(const char* tag, const char* share, bool* changed) {
  if (!yu::ShellFolderWorkAllowed("YUPlatformRedirectShellToYelt", tag)) return false;
  return yu::RedirectShellToYelt(tag, share, changed);
}
bool YUPlatformRestoreShell(const char* tag, bool* changed) {
  if (!yu::ShellFolderWorkAllowed("YUPlatformRestoreShell", tag)) return false;
  return yu::RestoreShell(tag, changed);
}
bool YUPlatformUnlinkRootShare(const char* name) { return yu::UnlinkRootShare(name); }
bool YUPlatformUnmapRootShare(void) { return yu::UnmapRootShare(); }
void YUPlatformSetLogOffTexts(const char* message, const char* title) {
  yu::SetLogOffTexts(message, title);
}
bool YUPlatformAcquireShellFolderLock(void) { return yu::AcquireShellFolderLock(); }
void YUPlatformReleaseShellFolderLock(void) { yu::ReleaseShellFolderLock(); }
bool YUPlatformRescueShell(const char* tag, bool dryRun, YURescueResult* result) {
  return yu::RescueShell(tag, dryRun, false, result);
}
bool YUPlatformForceRescueShell(const char* tag, bool dryRun, YURescueResult* result) {
  return yu::RescueShell(tag, dryRun, true, result);
}
bool YUPlatformRescueShellToDefault(const char* tag, bool dryRun, YURescueResult* result) {
  return yu::RescueShellToDefault(tag, dryRun, result);
}
void YUPlatformFreeRescueResult(YURescueResult* result) { yu::FreeRescueResult(result); }
}
