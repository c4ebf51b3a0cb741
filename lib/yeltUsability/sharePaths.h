// Share paths below the shared-folders root, and the remembered root share.
#pragma once

#include "yuWindows.h"

namespace yu {

// The redirector's default shared-folders root (used when no remembered root share reads).
extern const char kDefaultRootShare[];

WCHAR* GetSharesDefaultRootPathW();
char* YeltShareToUncPath(const char* share);
bool UncPathContainsYeltShare(const char* path);
bool UncPathContainsMRURootShare(const char* path);
bool UncPathHasPrefix(const char* path, const char* prefix);
WCHAR* GetSharesMRURootPathW();
bool SetSharesMRURootPathW(const WCHAR* root);

}  // namespace yu
