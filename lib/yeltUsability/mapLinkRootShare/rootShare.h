// The remembered root share: the shared-folders root this account last mapped or linked.
#pragma once

#include <string>

#include "yuWindows.h"

namespace yu {

// The remembered root share as the folder decisions read it, its environment references
// expanded; the default root when the record can't be read or is no share root (empty,
// "\\server" alone, a drive, a relative or device path), as a mapping of such a root may
// have left it.
std::string RememberedRootShare();

bool UncPathContainsMRURootShare(const char* path);
WCHAR* GetSharesMRURootPathW();
bool SetSharesMRURootPathW(const WCHAR* root);

}  // namespace yu
