#include "report.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "folderState.h"
#include "folderTable.h"
#include "rescue.h"
#include "pluginKeys.h"
#include "text.h"
#include "winOwners.h"
#include "yuWindows.h"

namespace olagent {

namespace {

constexpr WCHAR kUserShellFolders[] = TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
// The plugin's own keys, as the plugin spells them.
constexpr auto kUsabilityKey = yu::Wide(yu::kPluginKey);
constexpr auto kBackupKey = yu::Wide(yu::kBackupKey);
constexpr auto kRedirectsKey = yu::Wide(yu::kRedirectsKey);
constexpr auto kMruKey = yu::Wide(yu::kMruKey);
// The service account's hive below HKEY_USERS.
constexpr WCHAR kSystemAccount[] = TEXT("S-1-5-18\\");

void CloseEnum(HANDLE h) noexcept { ::WNetCloseEnum(h); }
void CloseFind(HANDLE h) noexcept { ::FindClose(h); }
using UniqueNetEnum = UniqueRes<HANDLE, &CloseEnum>;

using UniqueFind = UniqueRes<HANDLE, &CloseFind>;

// Wide text of the machine as UTF-8 (WCHAR is 16 bits on both machines).
std::string Narrow(const WCHAR* s, size_t n) {
  std::u16string units(n, u'\0');
  for (size_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(s[i]);
  return U8(units);
}
// A value name of the folder table as Windows takes it; the table's names are ASCII.
WString Widened(const char* s) {
  WString wide;
  for (; *s != '\0'; ++s) wide += static_cast<WCHAR>(*s);
  return wide;
}

// Names and paths as the report prints them: a control character in one can't break its line.
std::string Narrow(const WCHAR* s) { return s ? Printable(Narrow(s, WLen(s))) : std::string(); }

std::string Error(const char* what, long code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s (error %ld)", what, code);
  return buf;
}

std::string HResult(HRESULT hr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "fails 0x%x", static_cast<unsigned>(hr));
  return buf;
}

std::string Pad(std::string s, size_t n) {
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

// A registry value as text; "-" when its key or the value is missing.
std::string ValueText(HKEY root, const WString& key, const WCHAR* name) {
  UniqueHkey k;
  LONG err = ::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, k.Put());
  if (err == ERROR_FILE_NOT_FOUND) return "-";
  if (err != ERROR_SUCCESS) return Error("unreadable", err);
  std::vector<BYTE> data(64);
  DWORD type = REG_NONE;
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(data.size());
    err = ::RegQueryValueExW(k.Get(), name, nullptr, &type, data.data(), &size);
    if (err == ERROR_MORE_DATA) {
      data.resize(std::max<size_t>(size, data.size() * 2));
      continue;
    }
    if (err == ERROR_FILE_NOT_FOUND) return "-";
    if (err != ERROR_SUCCESS) return Error("unreadable", err);
    // Never past the bytes the call said it returned.
    size = std::min<DWORD>(size, static_cast<DWORD>(data.size()));
    return DescribeRegData(type, std::string_view(reinterpret_cast<const char*>(data.data()), size));
  }
  return Error("unreadable", err);
}

// What the shell reports for a folder, as the plugin would read it; *location gets the path
// when it could be read.
std::string Reported(const yu::FolderRow& f, std::optional<WString>* location) {
  if (!f.IsKnownFolder()) {
    WCHAR path[MAX_PATH + 1] = {};
    HRESULT hr = ::SHGetFolderPathW(nullptr, f.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path);
    if (SUCCEEDED(hr)) *location = WString(path);
    return FAILED(hr) ? HResult(hr) : "\"" + Narrow(path) + "\"";
  }
  ComPtr<IKnownFolderManager> manager;
  HRESULT hr = ::CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKnownFolderManager,
                                  manager.PutVoid());
  if (FAILED(hr) || !manager) return HResult(hr);
  ComPtr<IKnownFolder> folder;
  hr = manager->GetFolder(*f.knownFolder, folder.Put());
  if (FAILED(hr) || !folder) return HResult(hr);
  UniqueCoMem path;
  hr = folder->GetPath(KF_FLAG_DONT_VERIFY, path.Put());
  if (FAILED(hr) || !path) return HResult(hr);
  *location = WString(path.Get());
  return "\"" + Narrow(path.Get()) + "\"";
}

struct Connection {
  std::string local;
  std::string remote;
};

// The disk connections of one scope (RESOURCE_CONNECTED or RESOURCE_REMEMBERED); false with
// *error when they can't be listed.
bool Connections(DWORD scope, std::vector<Connection>* out, DWORD* error) {
  UniqueNetEnum handle;
  DWORD err = ::WNetOpenEnumW(scope, RESOURCETYPE_DISK, 0, nullptr, handle.Put());
  if (err != NO_ERROR) return (*error = err), false;
  std::vector<BYTE> buffer(16 * 1024);
  // A provider may answer a read with no entries; a few of those in a row end the list.
  for (int empty = 0; empty < 8;) {
    DWORD count = 0xFFFFFFFF;
    DWORD size = static_cast<DWORD>(buffer.size());
    err = ::WNetEnumResourceW(handle.Get(), &count, buffer.data(), &size);
    if (err == ERROR_NO_MORE_ITEMS) return true;
    if (err == ERROR_MORE_DATA && size > buffer.size()) {
      buffer.resize(size);
      continue;
    }
    if (err != NO_ERROR) return (*error = err), false;
    empty = count == 0 ? empty + 1 : 0;
    const auto* records = reinterpret_cast<const NETRESOURCEW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      out->push_back({Narrow(records[i].lpLocalName), Narrow(records[i].lpRemoteName)});
    }
  }
  return true;
}

void ConnectionLines(const char* label, DWORD scope, std::string* out) {
  std::vector<Connection> list;
  DWORD error = 0;
  std::string head = std::string("  ") + label + ":";
  if (!Connections(scope, &list, &error)) {
    *out += head + " " + Error("can't be listed", static_cast<long>(error)) + "\n";
    return;
  }
  if (list.empty()) *out += head + " none\n";
  for (const Connection& c : list) {
    *out += Pad(head, 14) + Pad(c.local, 3) + " " + c.remote + "\n";
  }
}

bool EndsWithLnk(const std::string& name) {
  return name.size() >= 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".lnk");
}

// The .lnk files in a folder, by name, with their sizes.
void LinkLines(const WCHAR* folder, std::string* out) {
  WString pattern = WString(folder) + TEXT("\\*");
  WIN32_FIND_DATAW found = {};
  UniqueFind find(NoneIfInvalid(::FindFirstFileW(pattern.c_str(), &found)));
  if (!find) {
    DWORD err = ::GetLastError();
    *out += err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                ? std::string("  none\n")
                : "  " + Error("can't be listed", static_cast<long>(err)) + "\n";
    return;
  }
  std::vector<std::pair<std::string, uint64_t>> links;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    std::string name = Narrow(found.cFileName);
    if (!EndsWithLnk(name)) continue;
    links.emplace_back(name, (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  } while (::FindNextFileW(find.Get(), &found));
  std::sort(links.begin(), links.end());
  if (links.empty()) *out += "  none\n";
  for (const auto& [name, size] : links) *out += "  " + name + "  (" + std::to_string(size) + " bytes)\n";
}

}  // namespace

std::string MachineReport() {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };

  // The shell is asked in an apartment of our own.
  HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  line("Shell folders (user)");
  // Every folder is read first, so that the shares of all of them are asked at once.
  std::vector<std::string> reported, backups;
  std::vector<FolderStates::Folder> folders;
  // Each folder's state follows the library's own decision: what the rescue would do.
  const bool started = StartLibrary();
  for (const yu::FolderRow& f : yu::kFolderTable) {
    std::optional<WString> location;
    reported.push_back(Reported(f, &location));
    backups.push_back(ValueText(HKEY_CURRENT_USER, kBackupKey.c_str(), Widened(f.valueName).c_str()));
    folders.push_back({location ? std::u16string(location->begin(), location->end()) : std::u16string(),
                       location.has_value(), backups.back() != "-", f.tag,
                       started ? WouldRescue(f.tag) : YU_RESCUE_FAILED});
  }
  FolderStates states(std::move(folders));
  for (size_t i = 0; i < yu::kFolderCount; ++i) {
    const yu::FolderRow& f = yu::kFolderTable[i];
    const WString valueName = Widened(f.valueName);
    line("  " + std::string(f.tag) + " (" + f.valueName + ")");
    line("    User Shell Folders: " + ValueText(HKEY_CURRENT_USER, kUserShellFolders, valueName.c_str()));
    line(std::string("    ") + (f.IsKnownFolder() ? "known folder:       " : "SHGetFolderPathW:   ") + reported[i]);
    line("    backup:             " + backups[i]);
    // Where the plugin put the folder while the backup is kept: every share path it set.
    line("    put there:          " + ValueText(HKEY_CURRENT_USER, kRedirectsKey.c_str(), valueName.c_str()));
    line("    state:              " + states.State(i));
  }

  line("");
  line("Yelt Usability");
  const std::pair<const char*, std::pair<HKEY, WString>> accounts[] = {
      {"user  ", {HKEY_CURRENT_USER, WString()}},
      {"system", {HKEY_USERS, WString(kSystemAccount)}},
  };
  for (const auto& [name, where] : accounts) {
    const auto& [root, prefix] = where;
    line(std::string("  ") + name + "  MRU RootShare: " + ValueText(root, prefix + kMruKey.c_str(), TEXT("")) +
         "  mappedDriveLetter: " + ValueText(root, prefix + kUsabilityKey.c_str(), TEXT("mappedDriveLetter")) +
         "  RdrCount: " + ValueText(root, prefix + kUsabilityKey.c_str(), TEXT("RdrCount")));
  }

  line("");
  line("Connections (user)");
  ConnectionLines("current", RESOURCE_CONNECTED, &out);
  ConnectionLines("remembered", RESOURCE_REMEMBERED, &out);

  line("");
  WCHAR desktop[MAX_PATH + 1] = {};
  HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY | CSIDL_FLAG_DONT_VERIFY, nullptr,
                                  SHGFP_TYPE_CURRENT, desktop);
  if (FAILED(hr)) {
    line("Desktop links (the common desktop: SHGetFolderPathW " + HResult(hr) + ")");
  } else {
    line("Desktop links (" + Narrow(desktop) + ")");
    LinkLines(desktop, &out);
  }
  if (SUCCEEDED(co)) ::CoUninitialize();
  return out;
}

}  // namespace olagent
