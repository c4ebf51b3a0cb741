// The remembered root share: the shared-folders root this account last mapped or linked.
#pragma once

#include "yuWindows.h"

namespace yu {

bool UncPathContainsMRURootShare(const char* path);
WCHAR* GetSharesMRURootPathW();
bool SetSharesMRURootPathW(const WCHAR* root);

}  // namespace yu
