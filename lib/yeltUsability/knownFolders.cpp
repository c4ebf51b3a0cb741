// Stub.
#include "knownFolders.h"
namespace yu {
HRESULT YUWin32GetPathForFolderId(REFKNOWNFOLDERID, DWORD, char**) { return E_NOTIMPL; }
HRESULT YUWin32SetPathForFolderId(REFKNOWNFOLDERID, DWORD, const char*) { return E_NOTIMPL; }
}
