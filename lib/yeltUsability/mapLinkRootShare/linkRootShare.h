// The link to the shared-folders root on the common desktop.
#pragma once

#include "yuWindows.h"

namespace yu {

bool LinkRootShare(const char* name);
bool UnlinkRootShare(const char* name);
bool DeleteLegacyRootShareLinkW(const WCHAR* wideName);

}  // namespace yu
