// Stub.
#include "linkRootShare.h"
namespace yu {
bool YUPlatformLinkRootShare(const char*) { return false; }
bool YUPlatformUnlinkRootShare(const char*) { return false; }
bool DeleteLegacyRootShareLinkW(const WCHAR*) { return false; }
}
