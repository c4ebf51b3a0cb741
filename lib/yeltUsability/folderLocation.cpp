#include "folderLocation.h"

#include "knownFolders.h"
#include "oltools/oltools.h"

namespace yu {

HRESULT ReadLocation(const YUFolderTagEntry* entry, UniqueCStr* location, LocationKind kind) {
  const bool defaultPath = kind == LocationKind::kDefault;
  char* read = nullptr;
  HRESULT hr = entry->isKnownFolder
                   ? YUWin32GetPathForFolderId(entry->folderId.kfid,
                                               KF_FLAG_DONT_VERIFY | (defaultPath ? DWORD{KF_FLAG_DEFAULT_PATH} : 0u), &read)
                   : Win32U_SHGetFolderPath(nullptr, entry->folderId.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr,
                                            defaultPath ? SHGFP_TYPE_DEFAULT : SHGFP_TYPE_CURRENT, &read);
  location->Reset(read);
  if (SUCCEEDED(hr) && (!*location || location->Get()[0] == '\0')) return E_FAIL;
  return hr;
}

HRESULT SetLocation(const YUFolderTagEntry* entry, const char* location) {
  if (entry->isKnownFolder) return YUWin32SetPathForFolderId(entry->folderId.kfid, 0, location);
  return Win32U_SHSetFolderPath(entry->folderId.csidl, nullptr, 0, location);
}

HRESULT WouldSetLocation(const YUFolderTagEntry* entry) {
  return entry->isKnownFolder ? YUWin32CanSetPathForFolderId(entry->folderId.kfid) : S_OK;
}

}  // namespace yu
