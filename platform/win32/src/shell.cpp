// Shell folders by CSIDL, backed by the current user's "User Shell Folders" values, and
// PathUnExpandEnvStringsW over the session environment.
#include <cstring>
#include <string>

#include "casefold/caseFold.h"
#include "internal.h"

namespace win32emu {
namespace {

constexpr LONG kErrorFilenameExcedRange = 206;  // ERROR_FILENAME_EXCED_RANGE
constexpr char16_t kCommonDesktopValue[] = u"Common Desktop";
constexpr char16_t kMachineShellFoldersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The folders the guest knows by CSIDL. A null value name has no "User Shell Folders" value
// (the profile) or lives elsewhere (the common desktop).
struct ShellFolder {
  int csidl;
  const char16_t* valueName;
};

constexpr ShellFolder kFolders[] = {
    {CSIDL_DESKTOP, u"Desktop"},        {CSIDL_DESKTOPDIRECTORY, u"Desktop"},
    {CSIDL_PERSONAL, u"Personal"},      {CSIDL_MYMUSIC, u"My Music"},
    {CSIDL_MYPICTURES, u"My Pictures"}, {CSIDL_MYVIDEO, u"My Video"},
    {CSIDL_APPDATA, u"AppData"},        {CSIDL_PROFILE, nullptr},
    {CSIDL_COMMON_DESKTOPDIRECTORY, nullptr},
};

const ShellFolder* FindFolder(int csidl) {
  for (const auto& f : kFolders) {
    if (f.csidl == csidl) return &f;
  }
  return nullptr;
}

std::u16string DefaultPath(std::u16string_view valueName, bool current);

// The value expanded when it exists, else the default.
std::u16string CurrentPath(std::u16string_view valueName) {
  std::u16string text;
  if (detail::ReadUserShellFolder(valueName, &text)) return detail::ExpandEnvironment(text);
  return DefaultPath(valueName, true);
}

// Where a folder lies without a value of its own. On XP the media folders sit inside
// Documents: inside the current one when `current`, inside its default otherwise.
std::u16string DefaultPath(std::u16string_view valueName, bool current) {
  const bool xp = TheGuest().settings.layout == Layout::WinXP;
  const std::u16string profile = ProfilePath();
  struct Default {
    const char16_t* name;
    const char16_t* later;
    const char16_t* xp;  // below Documents when it starts with '>'
  };
  static constexpr Default kDefaults[] = {
      {u"Desktop", u"\\Desktop", u"\\Desktop"},
      {u"Personal", u"\\Documents", u"\\My Documents"},
      {u"My Pictures", u"\\Pictures", u">\\My Pictures"},
      {u"My Music", u"\\Music", u">\\My Music"},
      {u"My Video", u"\\Videos", u">\\My Videos"},
      {u"AppData", u"\\AppData\\Roaming", u"\\Application Data"},
      {u"{374DE290-123F-4565-9164-39C4925E467B}", u"\\Downloads", u"\\Downloads"},
  };
  for (const auto& d : kDefaults) {
    if (!casefold::Equal(d.name, valueName)) continue;
    if (!xp) return profile + d.later;
    if (d.xp[0] != u'>') return profile + d.xp;
    const std::u16string documents =
        current ? CurrentPath(u"Personal") : DefaultPath(u"Personal", false);
    return documents + (d.xp + 1);
  }
  return {};
}

std::u16string CommonDesktop() {
  Guest& g = TheGuest();
  RegKey* key = g.hklm.Walk(kMachineShellFoldersKey);
  RegValue* v = key ? key->Value(kCommonDesktopValue) : nullptr;
  return v ? detail::ExpandEnvironment(detail::StringFromBytes(v->data)) : g.settings.commonDesktop;
}

bool AtBoundary(std::u16string_view path, size_t at) {
  return at == path.size() || path[at] == u'\\' || (at > 0 && path[at - 1] == u'\\');
}

}  // namespace

std::u16string detail::UserShellFolderPath(std::u16string_view valueName) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  return CurrentPath(valueName);
}

std::u16string detail::UserShellFolderDefaultPath(std::u16string_view valueName) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  return DefaultPath(valueName, false);
}

}  // namespace win32emu

using namespace win32emu;

extern "C" {

// The folder's recorded location (CSIDL_FLAG_DONT_VERIFY: whether or not it exists; without
// it a missing folder is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)). SHGFP_TYPE_DEFAULT gives
// the layout's default. A location that does not fit MAX_PATH fails with
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE). On failure the buffer holds "".
HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD dwFlags, LPWSTR pszPath) {
  detail::Call<HRESULT> call("SHGetFolderPathW", kit::Hex(static_cast<uint32_t>(csidl)) + ", " + kit::Hex(dwFlags), Hr);
  std::u16string path;
  auto done = [&](HRESULT hr) {
    if (FAILED(hr) && pszPath) pszPath[0] = 0;
    return call.Done(hr, SUCCEEDED(hr) ? " " + detail::W(path) : "");
  };
  if (HRESULT f; call.Faulted(&f)) return call.Done(f);  // the buffer as it was
  Guest& g = TheGuest();
  if (!pszPath || (dwFlags != SHGFP_TYPE_CURRENT && dwFlags != SHGFP_TYPE_DEFAULT)) {
    return done(E_INVALIDARG);
  }
  const ShellFolder* f = FindFolder(csidl & ~CSIDL_FLAG_MASK);
  if (!f) return done(E_INVALIDARG);
  const bool current = dwFlags == SHGFP_TYPE_CURRENT;
  if (f->csidl == CSIDL_PROFILE) {
    path = ProfilePath();
  } else if (f->csidl == CSIDL_COMMON_DESKTOPDIRECTORY) {
    path = current ? CommonDesktop() : g.settings.commonDesktop;
  } else {
    path = current ? CurrentPath(f->valueName) : DefaultPath(f->valueName, false);
  }
  if (path.size() >= MAX_PATH) return done(HRESULT_FROM_WIN32(kErrorFilenameExcedRange));
  if (csidl & CSIDL_FLAG_CREATE) CreateGuestFolder(path);
  if ((csidl & CSIDL_FLAG_DONT_VERIFY) == 0 && !detail::FolderExists(path)) {
    return done(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return done(S_OK);
}

// Records a folder's new location: its "User Shell Folders" value (HKLM "Common Desktop"
// for the common desktop), REG_EXPAND_SZ, holding the text exactly as given with its NUL,
// environment references or not. Nothing is created or moved. A location that does not fit
// MAX_PATH with its NUL is refused with HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), as
// SHGetFolderPathW would refuse to read it back, and nothing is written.
HRESULT WINAPI SHSetFolderPathW(int csidl, HANDLE hToken, DWORD dwFlags, LPCWSTR pszPath) {
  detail::Call<HRESULT> call("SHSetFolderPathW", kit::Hex(static_cast<uint32_t>(csidl)) + ", " +
                                                    (hToken ? "token" : "null") + ", " + kit::Hex(dwFlags) +
                                                    ", " + detail::W(pszPath),
                              Hr);
  auto done = [&](HRESULT hr) { return call.Done(hr); };
  if (HRESULT f; call.Faulted(&f)) return done(f);
  Guest& g = TheGuest();
  if (hToken || dwFlags != 0 || !pszPath) return done(E_INVALIDARG);
  const ShellFolder* f = FindFolder(csidl & ~CSIDL_FLAG_MASK);
  if (!f) return done(E_INVALIDARG);
  if (std::char_traits<char16_t>::length(pszPath) >= MAX_PATH) {
    return done(HRESULT_FROM_WIN32(kErrorFilenameExcedRange));
  }
  if (f->csidl == CSIDL_COMMON_DESKTOPDIRECTORY) {
    g.hklm.Walk(kMachineShellFoldersKey, true)
        ->SetValue(kCommonDesktopValue, REG_EXPAND_SZ, detail::StringBytes(pszPath));
    return done(S_OK);
  }
  if (!f->valueName) return done(E_INVALIDARG);
  detail::WriteUserShellFolder(f->valueName, pszPath);
  return done(S_OK);
}

// Puts one environment reference in for the leading part of a path. The variables are the
// ones Windows documents; the longest matching value wins, letter case ignored. The value
// must end at a backslash or at the end of the path: "C:\Users\userx" is not
// "%USERPROFILE%x". FALSE, with the buffer untouched, when nothing matches or the result
// does not fit.
BOOL WINAPI PathUnExpandEnvStringsW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf) {
  detail::Call<BOOL> call("PathUnExpandEnvStringsW", detail::W(pszPath) + ", " + std::to_string(cchBuf), detail::Flag);
  std::u16string out;
  auto done = [&](BOOL ok) { return call.Done(ok, ok ? " " + detail::W(out) : ""); };
  if (BOOL f; call.Faulted(&f)) return done(FALSE);
  if (!pszPath || !pszBuf) return done(FALSE);
  static constexpr const char16_t* kNames[] = {u"ALLUSERSPROFILE", u"APPDATA",    u"COMPUTERNAME",
                                               u"ProgramFiles",    u"SystemRoot", u"SystemDrive",
                                               u"USERPROFILE"};
  const std::u16string_view path = pszPath;
  const char16_t* best = nullptr;
  size_t bestLen = 0;
  for (const char16_t* name : kNames) {
    const std::u16string value = EnvironmentValue(name);
    if (value.empty() || value.size() <= bestLen) continue;
    if (!casefold::StartsWith(path, value) || !AtBoundary(path, value.size())) continue;
    best = name;
    bestLen = value.size();
  }
  if (!best) return done(FALSE);
  out = u"%" + std::u16string(best) + u"%" + std::u16string(path.substr(bestLen));
  if (out.size() + 1 > cchBuf) {
    out.clear();
    return done(FALSE);
  }
  std::memcpy(pszBuf, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  return done(TRUE);
}

}  // extern "C"
