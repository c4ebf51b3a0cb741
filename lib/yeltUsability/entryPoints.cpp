// The library's entry points: each hands its arguments to its operation unchanged.
#include "yeltUsability.h"

#include "logOff.h"
#include "mapLinkRootShare/linkRootShare.h"
#include "mapLinkRootShare/mapRootShare.h"
#include "shellFolders.h"
#include "yuState.h"

extern "C" {
bool YUPlatformCanRedirectShell(void) { return yu::YUPlatformCanRedirectShell(); }
bool YUPlatformInit(void) { return yu::YUPlatformInit(); }
bool YUPlatformLinkRootShare(const char* name) { return yu::YUPlatformLinkRootShare(name); }
bool YUPlatformMapRootShare(void) { return yu::YUPlatformMapRootShare(); }
bool YUPlatformPostRedirection(bool redirected, bool restored) {
  return yu::YUPlatformPostRedirection(redirected, restored);
}
bool YUPlatformRedirectShellToYelt(const char* tag, const char* share, bool* changed) {
  return yu::YUPlatformRedirectShellToYelt(tag, share, changed);
}
bool YUPlatformRestoreShell(const char* tag, bool* changed) {
  return yu::YUPlatformRestoreShell(tag, changed);
}
bool YUPlatformUnlinkRootShare(const char* name) { return yu::YUPlatformUnlinkRootShare(name); }
bool YUPlatformUnmapRootShare(void) { return yu::YUPlatformUnmapRootShare(); }
void YUPlatformSetLogOffTexts(const char* message, const char* title) {
  yu::YUPlatformSetLogOffTexts(message, title);
}
}
