// Reading and setting a known folder's location through the known-folder manager.
#pragma once

#include "yuWindows.h"

namespace yu {

HRESULT YUWin32GetPathForFolderId(REFKNOWNFOLDERID folderId, DWORD flags, char** path);
HRESULT YUWin32SetPathForFolderId(REFKNOWNFOLDERID folderId, DWORD flags, const char* path);

}  // namespace yu
