// The remembered root share: the shared-folders root this account last mapped or linked,
// kept as the default value of HKCU "...\Yelt Usability\MRU RootShare".
#include "rootShare.h"

#include "locations.h"
#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "sharePaths.h"
#include "winOwners.h"

namespace yu {

namespace {

constexpr auto kMruKeyW = Wide(kMruKey);

// Registry failures print the code the failed call returned: Reg* calls return their error
// and don't set the thread's last-error.
int Code(LONG err) { return static_cast<int>(err); }

}  // namespace

std::string RememberedRootShare() {
  char* read = nullptr;
  UniqueCStr root;
  if (WinReg_GetSZ(HKEY_CURRENT_USER, kMruKey.c_str(), "", &read) == ERROR_SUCCESS) root.Reset(read);
  std::string expanded;
  DWORD err = ERROR_SUCCESS;
  if (!root || !ExpandLocation(root.Get(), &expanded, &err) || !IsAbsoluteUncLocation(expanded.c_str())) {
    return kDefaultRootShare;
  }
  return expanded;
}

// True when the path lies below the remembered root share, both as Windows reads them back.
bool UncPathContainsMRURootShare(const char* path) {
  std::string expanded;
  DWORD err = ERROR_SUCCESS;
  if (!ExpandLocation(path, &expanded, &err)) expanded = path;
  return LiesBelow(expanded.c_str(), RememberedRootShare().c_str(), RootMatch::kTextual);
}

// The record's data as UTF-16, whatever its type, always NUL-terminated; null when the key
// or value can't be read, and when it reads as an empty text: that names no root, and a
// mapping that took it for one would unmap against "" and lose track of its own drive.
WCHAR* GetSharesMRURootPathW() {
  UniqueHkey key;
  LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, kMruKeyW.c_str(), 0, KEY_QUERY_VALUE, key.Put());
  if (err != ERROR_SUCCESS) {
    Debug("%s: Failed to open registry key %S, err = %d\n", __func__, kMruKeyW.c_str(), Code(err));
    return nullptr;
  }
  DWORD bytes = 0;
  err = RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, nullptr, &bytes);
  if (err != ERROR_SUCCESS) {
    Debug("%s: Failed to query size of registry key %S, err = %d\n", __func__, kMruKeyW.c_str(), Code(err));
    return nullptr;
  }
  // Room for the stored bytes, rounded up to whole code units, and one zero code unit more.
  size_t size = static_cast<size_t>(bytes) + (bytes & 1) + sizeof(WCHAR);
  UniqueWStr buffer(static_cast<WCHAR*>(UtilSafeCalloc0(size, 1)));
  // The path and line are fixed values, not this file's: the text stays the same whatever moves here.
  if (!buffer) Panic("MEM_ALLOC %s:%d\n", "lib/yeltUsability/mapLinkRootShare", 138);
  err = RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.Get()), &bytes);
  if (err != ERROR_SUCCESS) {
    Debug("%s: Failed to query registry key %S, err = %d\n", __func__, kMruKeyW.c_str(), Code(err));
    return nullptr;
  }
  if (buffer.Get()[0] == 0) return nullptr;
  return buffer.Release();
}

// Stores the root as the record (REG_SZ, its NUL included); true when it was stored.
bool SetSharesMRURootPathW(const WCHAR* root) {
  UniqueHkey key;
  LONG err = RegCreateKeyExW(HKEY_CURRENT_USER, kMruKeyW.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                             nullptr, key.Put(), nullptr);
  if (err != ERROR_SUCCESS) {
    Debug("%s: Failed to open or create registry key %S, err = %d\n", __func__, kMruKeyW.c_str(), Code(err));
    return false;
  }
  auto bytes = static_cast<DWORD>((WLen(root) + 1) * sizeof(WCHAR));
  err = RegSetValueExW(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(root), bytes);
  if (err != ERROR_SUCCESS) {
    Debug("%s: Failed to set registry key %S to value %S, err = %d\n", __func__, kMruKeyW.c_str(), root, Code(err));
  }
  return err == ERROR_SUCCESS;
}

}  // namespace yu
