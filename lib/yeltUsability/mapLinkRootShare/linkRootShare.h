// The link to the shared-folders root on the common desktop.
#pragma once

#include "yuWindows.h"

namespace yu {

bool YUPlatformLinkRootShare(const char* name);
bool YUPlatformUnlinkRootShare(const char* name);
bool DeleteLegacyRootShareLinkW(const WCHAR* wideName);

}  // namespace yu
