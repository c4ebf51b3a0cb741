// UTF-8 faces of the shell-folder calls, on MAX_PATH buffers as the wide calls use them.
#include <cstring>

#include "internal.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "testkit/kit.h"
#include "winOwners.h"

using namespace oltools::detail;

namespace {

// The failure for a text that can't be converted either way.
const HRESULT kBadText = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);

std::string Hr(HRESULT hr) { return Printf("0x%x", static_cast<uint32_t>(hr)); }

#if defined(_WIN32)
using SetFolderPathFn = HRESULT(WINAPI*)(int, HANDLE, DWORD, LPCWSTR);

// shell32 exports SHSetFolderPathW by name on current Windows; some systems (Wine 8) lack
// it. It is looked up by name only, never by ordinal: ordinals differ between versions.
SetFolderPathFn FindSetFolderPath() {
  HMODULE shell32 = GetModuleHandleW(TEXT("shell32.dll"));
  if (shell32 == nullptr) shell32 = LoadLibraryW(TEXT("shell32.dll"));
  if (shell32 == nullptr) return nullptr;
  auto any = reinterpret_cast<void (*)(void)>(GetProcAddress(shell32, "SHSetFolderPathW"));
  return reinterpret_cast<SetFolderPathFn>(any);
}

#endif

// What SHSetFolderPathW does for the current user's folders that we redirect: it writes the
// folder's "User Shell Folders" value, as REG_EXPAND_SZ. Built everywhere, so that the tests
// can hold its value names against the emulated shell's.
HRESULT SetUserShellFolder(int folder, LPCWSTR path) {
  const WCHAR* name = nullptr;
  switch (folder & ~CSIDL_FLAG_MASK) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: name = TEXT("Desktop"); break;
    case CSIDL_PERSONAL: name = TEXT("Personal"); break;
    case CSIDL_MYPICTURES: name = TEXT("My Pictures"); break;
    case CSIDL_MYMUSIC: name = TEXT("My Music"); break;
    case CSIDL_MYVIDEO: name = TEXT("My Video"); break;
    default: return E_INVALIDARG;
  }
  UniqueHkey key;
  LONG err = RegCreateKeyExW(
      HKEY_CURRENT_USER, TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
      0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
  size_t units = WLen(path) + 1;
  err = RegSetValueExW(key.Get(), name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path),
                       static_cast<DWORD>(units * sizeof(WCHAR)));
  return HRESULT_FROM_WIN32(err);
}

#if defined(_WIN32)
HRESULT CallSetFolderPath(int folder, HANDLE token, DWORD flags, LPCWSTR path) {
  static const SetFolderPathFn fn = FindSetFolderPath();
  if (fn != nullptr) return fn(folder, token, flags, path);
  if (token != nullptr) return E_INVALIDARG;  // only the current user's folders without it
  return SetUserShellFolder(folder, path);
}
#else
HRESULT CallSetFolderPath(int folder, HANDLE token, DWORD flags, LPCWSTR path) {
  return SHSetFolderPathW(folder, token, flags, path);
}
#endif

}  // namespace

extern "C" {

// The folder's location as a new UTF-8 string in *pathOut when the HRESULT is a success;
// *pathOut is left alone on failure.
HRESULT Win32U_SHGetFolderPath(HWND owner, int folder, HANDLE token, DWORD flags,
                               char** pathOut) {
  std::string args = Printf("0x%x, %u", static_cast<unsigned>(folder), static_cast<unsigned>(flags));
  int64_t r = 0;
  if (kit::Fault("Win32U_SHGetFolderPath", &r)) {
    kit::Trace("Win32U_SHGetFolderPath", args, Hr(static_cast<HRESULT>(r)) + " [fault]");
    return static_cast<HRESULT>(r);
  }
  if (pathOut == nullptr) return E_INVALIDARG;
  WCHAR buf[MAX_PATH + 1] = {};
  HRESULT hr = SHGetFolderPathW(owner, folder, token, flags, buf);
  char* path = nullptr;
  if (SUCCEEDED(hr)) {
    std::optional<std::string> u = Utf16ToUtf8(buf, MAX_PATH);
    if (!u) hr = kBadText;
    else if ((path = MallocCopy(*u)) == nullptr) hr = E_OUTOFMEMORY;
  }
  kit::Trace("Win32U_SHGetFolderPath", args, Hr(hr) + (path != nullptr ? " " + Quote(path) : ""));
  if (path != nullptr) *pathOut = path;
  return hr;
}

// Sets the folder's location from UTF-8 text.
HRESULT Win32U_SHSetFolderPath(int folder, HANDLE token, DWORD flags, const char* path) {
  std::string args = Printf("0x%x, %u, %s", static_cast<unsigned>(folder), static_cast<unsigned>(flags), Quote(path).c_str());
  int64_t r = 0;
  if (kit::Fault("Win32U_SHSetFolderPath", &r)) {
    kit::Trace("Win32U_SHSetFolderPath", args, Hr(static_cast<HRESULT>(r)) + " [fault]");
    return static_cast<HRESULT>(r);
  }
  HRESULT hr = E_INVALIDARG;
  if (path != nullptr) {
    std::optional<WString> w = Utf8ToUtf16(path, SIZE_MAX);
    if (!w) hr = kBadText;
    else hr = CallSetFolderPath(folder, token, flags, w->c_str());
  }
  kit::Trace("Win32U_SHSetFolderPath", args, Hr(hr));
  return hr;
}

// The path with its leading part replaced by an environment reference (%USERPROFILE%\...)
// as a new string; null when no variable matches, the text can't be converted, or by fault.
char* Win32U_PathUnExpandEnvStrings(const char* path) {
  int64_t r = 0;
  if (kit::Fault("Win32U_PathUnExpandEnvStrings", &r)) {
    kit::Trace("Win32U_PathUnExpandEnvStrings", Quote(path), "(null) [fault]");
    return nullptr;
  }
  char* result = nullptr;
  std::optional<WString> w = Utf8ToUtf16(path, SIZE_MAX);
  WCHAR buf[MAX_PATH + 1] = {};
  if (w && PathUnExpandEnvStringsW(w->c_str(), buf, MAX_PATH)) {
    if (std::optional<std::string> u = Utf16ToUtf8(buf, MAX_PATH)) result = MallocCopy(*u);
  }
  kit::Trace("Win32U_PathUnExpandEnvStrings", Quote(path), Quote(result));
  return result;
}

}  // extern "C"

namespace oltools::test {

int32_t SetUserShellFolderDirectly(int csidl, const std::string& path) {
  std::optional<WString> w = Utf8ToUtf16(path.c_str(), SIZE_MAX);
  return w ? SetUserShellFolder(csidl, w->c_str()) : kBadText;
}

}  // namespace oltools::test
