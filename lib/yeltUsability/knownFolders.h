// Reading and setting a known folder's location through the known-folder manager.
#pragma once

#include "yuWindows.h"

namespace yu {

HRESULT YUWin32GetPathForFolderId(REFKNOWNFOLDERID folderId, DWORD flags, char** path);
HRESULT YUWin32SetPathForFolderId(REFKNOWNFOLDERID folderId, DWORD flags, const char* path);
// What the set asks first (the folder's redirection capabilities), without setting anything.
HRESULT YUWin32CanSetPathForFolderId(REFKNOWNFOLDERID folderId);

}  // namespace yu
