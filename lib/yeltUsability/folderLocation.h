// A shell folder's location as Windows keeps it: read, set, and what a set asks first. A
// known-folder entry goes through the known-folder manager, any other through the shell by
// its CSIDL number.
#pragma once

#include "uniqueRes.h"
#include "yuState.h"
#include "yuWindows.h"

namespace yu {

// Which of the folder's locations a read answers: the one it has now, or Windows' default
// for it (KF_FLAG_DEFAULT_PATH, SHGFP_TYPE_DEFAULT).
enum class LocationKind { kCurrent, kDefault };

// The folder's location, whether or not it exists. A success without a path, or with an
// empty one, is no location: E_FAIL.
HRESULT ReadLocation(const YUFolderTagEntry* entry, UniqueCStr* location,
                     LocationKind kind = LocationKind::kCurrent);

HRESULT SetLocation(const YUFolderTagEntry* entry, const char* location);

// What SetLocation asks before it sets anything, for a dry run: a known folder's redirection
// capabilities (the shell's set asks nothing first).
HRESULT WouldSetLocation(const YUFolderTagEntry* entry);

}  // namespace yu
