// The drive mapping of the shared-folders root. The letter of the plugin's own mapping is kept
// in the user's "mappedDriveLetter" value; the root it went to is the remembered root share.
#include "mapRootShare.h"

#include "mapDrive.h"
#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "rootShare.h"
#include "sharePaths.h"
#include "winOwners.h"
#include "yeltUsability.h"

namespace yu {
namespace {

constexpr auto kPluginKeyW = Wide(kPluginKey);
const WCHAR kMappedDriveLetter[] = TEXT("mappedDriveLetter");
// The names that the operations' messages carry: those of the library's entry points.
constexpr char kMapOp[] = "YUPlatformMapRootShare";
constexpr char kUnmapOp[] = "YUPlatformUnmapRootShare";
constexpr DWORD kLetterReadBytes = 32;  // what the unmap reads of "mappedDriveLetter" at most

// Two roots are the same only when they are equal code unit by code unit; case counts.
bool SameRoot(const WCHAR* a, const WCHAR* b) { return WCmp(a, b) == 0; }

// Writes the letter of a new mapping as the letter and a NUL (4 bytes). False only when the
// key can't be opened or created; a failed write is logged and otherwise let go.
bool RecordDriveLetter(WCHAR letter) {
  UniqueHkey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kPluginKeyW.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      key.Put(), nullptr) != ERROR_SUCCESS) {
    Debug("%s: Could not write the drive letter to the registry\n", kMapOp);
    return false;
  }
  const WCHAR data[2] = {letter, 0};
  if (RegSetValueExW(key.Get(), kMappedDriveLetter, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                     sizeof data) != ERROR_SUCCESS) {
    Debug("%s: Could not write the drive letter to the registry\n", kMapOp);
  }
  return true;
}

}  // namespace

// Gives the shared-folders root a drive letter unless a remembered connection goes there
// already. A root other than the remembered one is unmapped first. The remembered root share
// becomes the root whatever the mapping answered, except when a new letter can't be recorded
// because the key can't be opened.
bool MapRootShare() {
  UniqueWStr root(GetSharesDefaultRootPathW());
  if (!root) {
    Debug("%s: Could not get the YELT Default Root Path.\n", kMapOp);
    return false;
  }
  UniqueWStr previous(GetSharesMRURootPathW());
  if (previous && !SameRoot(previous.Get(), root.Get())) {
    // Through the library's entry point, as any other caller unmaps; its answer doesn't
    // change what this mapping does.
    YUPlatformUnmapRootShare();
  }
  WCHAR letter = 0;
  bool newMapping = false;
  bool mapped = MapDrive_MapIfNotMapped(root.Get(), nullptr, nullptr, &letter, &newMapping);
  if (mapped && newMapping && !RecordDriveLetter(letter)) return mapped;
  SetSharesMRURootPathW(root.Get());
  return mapped;
}

// Cancels the recorded letter while it still goes to the remembered root share (or, when that
// can't be read, to the shared-folders root). The record is deleted once the letter has no
// connection or goes elsewhere, and kept on every failure.
bool UnmapRootShare() {
  UniqueHkey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPluginKeyW.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    key.Put()) != ERROR_SUCCESS) {
    return false;
  }
  WCHAR data[kLetterReadBytes / sizeof(WCHAR)] = {};
  DWORD type = REG_NONE;
  DWORD size = kLetterReadBytes;
  if (RegQueryValueExW(key.Get(), kMappedDriveLetter, nullptr, &type, reinterpret_cast<BYTE*>(data),
                       &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_SZ) {
    Debug("%s: Unexpected type for drive letter in the windows registry.\n", kUnmapOp);
    return false;
  }
  CharUpperBuffW(data, size / sizeof(WCHAR));
  WCHAR letter = data[0];
  if (letter < TEXT('A') || letter > TEXT('Z')) {
    Debug("%s: invalid drive letter specified\n", kUnmapOp);
    return false;
  }
  // Declared after the key, so the path is released before the key is closed.
  UniqueWStr path(GetSharesMRURootPathW());
  if (!path) path.Reset(GetSharesDefaultRootPathW());
  if (!path) {
    Debug("%s: Could not get the YELT Default Root Path.\n", kUnmapOp);
    return false;
  }
  bool differs = false;
  bool result = MapDrive_UnmapDriveWithUncPath(letter, true, false, path.Get(), &differs);
  if ((differs || result) && RegDeleteValueW(key.Get(), kMappedDriveLetter) != ERROR_SUCCESS) {
    Debug("%s: Could not delete the drive letter key from the registry.\n", kUnmapOp);
  }
  return result;
}

}  // namespace yu
