// The link to the shared-folders root on the common desktop, and its removal.
#include "linkRootShare.h"

#include <cerrno>

#include "oltools/oltools.h"
#include "rootShare.h"
#include "sharePaths.h"
#include "winOwners.h"

namespace yu {
namespace {

// The link that older versions made; with the default name it is the same file as ours.
constexpr WCHAR kLegacyLinkName[] = TEXT("Orlavi Shared Folders.lnk");

// The wide name is released last, and callers may look at errno after we return.
inline void FreeKeepingErrno(WCHAR* p) noexcept {
  int saved = errno;
  std::free(p);
  errno = saved;
}
using UniqueWStrKeepErrno = UniqueRes<WCHAR*, &FreeKeepingErrno>;

WCHAR* WideName(const char* name) {
  return static_cast<WCHAR*>(Unicode_GetAllocBytes(name, OLTOOLS_ENCODING_UTF16LE));
}

WCHAR* LinkFileName(const WCHAR* wideName) {
  return Str_Aswprintf(nullptr, TEXT("%S%S"), wideName, TEXT(".lnk"));
}

// Joins a file name to the common desktop folder; false when either step fails. A success
// that leaves the buffer empty names no folder: the file name alone would be relative to the
// process's current directory.
bool CommonDesktopFile(const WCHAR* fileName, WCHAR (&path)[MAX_PATH]) {
  path[0] = 0;
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT,
                              path)) ||
      path[0] == 0) {
    return false;
  }
  return PathAppendW(path, fileName) != FALSE;
}

// Deletes the file when it is there: true when it is gone afterwards.
bool RemoveIfPresent(const WCHAR* path) {
  if (!PathFileExistsW(path)) return true;
  return DeleteFileW(path) != FALSE;
}

}  // namespace

// Removes the legacy root share link from the common desktop. False (go no further) for a
// name that is the legacy file name itself, or when the link is there and can't be removed.
bool DeleteLegacyRootShareLinkW(const WCHAR* wideName) {
  if (WCmp(wideName, kLegacyLinkName) == 0) return false;
  WCHAR path[MAX_PATH] = {};
  if (!CommonDesktopFile(kLegacyLinkName, path)) return false;
  return RemoveIfPresent(path);
}

// Puts a link named `name` to the shared-folders root on the common desktop and remembers
// the root. True when the link is there afterwards (it was, or it has just been saved); the
// remembered root is written whenever Save was tried, whatever it answered.
bool LinkRootShare(const char* name) {
  // Declared so that they go in the required order: root, IPersistFile, IShellLinkW, link
  // file name, and last the wide name (with errno kept).
  UniqueWStrKeepErrno wideName;
  UniqueWStr linkFileName;
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> persist;
  UniqueWStr root;

  wideName.Reset(WideName(name));
  if (!wideName) return false;
  if (!DeleteLegacyRootShareLinkW(wideName.Get())) return false;
  linkFileName.Reset(LinkFileName(wideName.Get()));
  if (!linkFileName) return false;
  WCHAR path[MAX_PATH] = {};
  if (!CommonDesktopFile(linkFileName.Get(), path)) return false;
  if (PathFileExistsW(path)) return true;

  // A success code without the object counts as the call's failure.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.PutVoid())) ||
      !link) {
    return false;
  }
  root.Reset(GetSharesDefaultRootPathW());
  if (!root) {
    Debug("%s: Could not get the YELT Default Root Path.\n", "YUPlatformLinkRootShare");
    return false;
  }
  // Their answers don't matter: Save writes whatever the object holds.
  link->SetPath(root.Get());
  link->SetDescription(wideName.Get());
  if (FAILED(link->QueryInterface(IID_IPersistFile, persist.PutVoid())) || !persist) return false;
  bool saved = persist->Save(path, TRUE) == S_OK;
  SetSharesMRURootPathW(root.Get());
  return saved;
}

// Deletes the link named `name` from the common desktop: true when none is left. Neither
// the legacy link nor the remembered root is touched.
bool UnlinkRootShare(const char* name) {
  // Released in reverse: the link file name, then the wide name (with errno kept).
  UniqueWStrKeepErrno wideName(WideName(name));
  if (!wideName) return false;
  UniqueWStr linkFileName(LinkFileName(wideName.Get()));
  if (!linkFileName) return false;
  WCHAR path[MAX_PATH] = {};
  if (!CommonDesktopFile(linkFileName.Get(), path)) return false;
  return RemoveIfPresent(path);
}

}  // namespace yu
