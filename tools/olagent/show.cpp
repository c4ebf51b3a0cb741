/*
 * Builds a plain-text report of the guest's state. ShowGuest collects lines in one string, section
 * by section. The shell-folder section asks the shell as the guest's user inside a COM apartment
 * opened for it, and sets the registry value, the shell's answer and the backup side by side.
 * After that the account is put back and the guest's mutex is held while the remaining sections
 * read the hives, connections, desktop links and settings. A missing value shows as "-", and a
 * failed shell call as its error code, so one gap doesn't stop the report.
 */
#include "show.h"

#include <cstdio>
#include <filesystem>

#include "regfile.h"
#include "regtree.h"
#include "text.h"
#include "win32emu/windows.h"

namespace olagent {

namespace {

using win32emu::Guest;
using win32emu::RegKey;

constexpr char16_t kUserShellFolders[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char16_t kUsabilityKey[] = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
constexpr char16_t kBackupKey[] = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\Shell Folder Backup";
constexpr char16_t kMruKey[] = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare";

// One row ties a folder's tag to the registry value name and to the way the shell is asked for it.
// The same valueName is looked up in both User Shell Folders and the backup key.
struct Folder {
  const char* tag;
  const char16_t* valueName;
  int csidl;  // -1: known folder (Downloads)
};
// The report lists the folders in this order.
const Folder kFolders[] = {
    {"desktop", u"Desktop", CSIDL_DESKTOPDIRECTORY},
    {"pictures", u"My Pictures", CSIDL_MYPICTURES},
    {"documents", u"Personal", CSIDL_PERSONAL},
    {"music", u"My Music", CSIDL_MYMUSIC},
    {"downloads", u"{374DE290-123F-4565-9164-39C4925E467B}", -1},
    {"movies", u"My Video", CSIDL_MYVIDEO},
};

// An empty name asks for the key's unnamed default value. A missing key and a missing value both
// give "-".
std::string ValueAt(const RegKey& hive, std::u16string_view key, std::u16string_view name) {
  const RegKey* k = FindPath(hive, key);
  const win32emu::RegValue* v = k ? FindValue(*k, name) : nullptr;
  return v ? DescribeValue(*v) : "-";
}

// HRESULT is signed, so the cast gives %x its 32-bit pattern: E_FAIL comes out as "fails
// 0x80004005".
std::string HResult(HRESULT hr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "fails 0x%x", static_cast<uint32_t>(hr));
  return buf;
}

// What the shell reports for a folder, as the plugin would read it.
std::string Reported(const Folder& f) {
  if (f.csidl >= 0) {
    WCHAR path[MAX_PATH + 1] = {};
    // CSIDL_FLAG_DONT_VERIFY makes the shell report the configured path even when that folder
    // doesn't exist, which is what a check of a redirection needs to see.
    HRESULT hr = SHGetFolderPathW(nullptr, f.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path);
    return FAILED(hr) ? HResult(hr) : "\"" + U8(path) + "\"";
  }
  // Downloads has no CSIDL, so it is asked for through the COM known-folder manager. This needs
  // the apartment that ShowGuest opens before the loop.
  IKnownFolderManager* manager = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKnownFolderManager,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr) || !manager) return HResult(hr);
  IKnownFolder* folder = nullptr;
  hr = manager->GetFolder(FOLDERID_Downloads, &folder);
  std::string r;
  if (FAILED(hr) || !folder) {
    r = HResult(hr);
  } else {
    PWSTR path = nullptr;
    hr = folder->GetPath(KF_FLAG_DONT_VERIFY, &path);
    r = FAILED(hr) || !path ? HResult(hr) : "\"" + U8(path) + "\"";
    // GetPath hands over memory that the caller frees. CoTaskMemFree accepts null, so the failure
    // path needs no branch, and r already holds its own copy of the text.
    CoTaskMemFree(path);
    folder->Release();
  }
  manager->Release();
  return r;
}

// Pads but doesn't cut: a text longer than n stays whole and merely shifts its column.
std::string Pad(std::string s, size_t n) {
  if (s.size() < n) s.resize(n, ' ');
  return s;
}

}  // namespace

std::string ShowGuest(GuestStore& store) {
  Guest& g = win32emu::TheGuest();
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };

  line("Guest " + store.Dir());
  line("  user " + Quoted(U8(g.settings.userName)) + ", session " + (store.loggedOn ? "logged on" : "logged off") +
       ", log-offs so far: " + std::to_string(g.logoffs));

  // The shell is asked as the logged-on user, in an apartment of our own.
  win32emu::Account account = g.account;
  // The shell's answers depend on the calling account, so it is switched here and put back after
  // the last folder.
  g.account = win32emu::Account::User;
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  line("");
  line("Shell folders (user)");
  for (const Folder& f : kFolders) {
    line("  " + std::string(f.tag) + " (" + U8(f.valueName) + ")");
    line("    User Shell Folders: " + ValueAt(g.userHive, kUserShellFolders, f.valueName));
    line(std::string("    ") + (f.csidl >= 0 ? "SHGetFolderPathW:   " : "known folder:       ") + Reported(f));
    line("    backup:             " + ValueAt(g.userHive, kBackupKey, f.valueName));
  }
  // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize; a failed one must
  // have none.
  if (SUCCEEDED(co)) CoUninitialize();
  g.account = account;

  std::lock_guard<std::recursive_mutex> lock(g.mu);
  line("");
  line("Yelt Usability");
  // Both names are six characters wide, so the two rows line up.
  for (auto [name, hive] : {std::pair<const char*, const RegKey*>{"user  ", &g.userHive}, {"system", &g.systemHive}}) {
    line(std::string("  ") + name + "  MRU RootShare: " + ValueAt(*hive, kMruKey, u"") +
         "  mappedDriveLetter: " + ValueAt(*hive, kUsabilityKey, u"mappedDriveLetter") +
         "  RdrCount: " + ValueAt(*hive, kUsabilityKey, u"RdrCount"));
  }

  line("");
  line("Connections (user)");
  if (g.connections.empty()) line("  current: none");
  for (const auto& c : g.connections) {
    line("  current:    " + Pad(U8(c.local), 3) + " " + U8(c.remote) + (c.connected ? "" : "  (not connected)"));
  }
  // Windows keeps remembered drives here, one subkey per drive letter: "Z" with its RemotePath is
  // shown as "Z:", padded to three characters.
  const RegKey* network = FindChild(g.userHive, u"Network");
  if (!network || network->subkeys.empty()) line("  remembered: none");
  if (network) {
    for (const auto& k : network->subkeys) {
      line("  remembered: " + Pad(U8(k->name) + ":", 3) + " " + ValueAt(*k, u"", u"RemotePath"));
    }
  }

  line("");
  std::string desktop = U8(g.settings.commonDesktop);
  line("Desktop links (" + desktop + ")");
  std::string host = win32emu::HostPath(g.settings.commonDesktop);
  int links = 0;
  std::error_code ec;
  if (!host.empty()) {
    // With ec, a folder that can't be opened gives an empty range instead of an exception, and the
    // section then says "none".
    for (const auto& e : std::filesystem::directory_iterator(host, ec)) {
      std::string name = e.path().filename().string();
      // The length test comes first because size() - 4 would wrap around for a shorter name.
      if (name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), ".lnk")) {
        line("  " + name + "  (" + std::to_string(e.is_regular_file(ec) ? e.file_size(ec) : 0) + " bytes)");
        ++links;
      }
    }
  }
  if (links == 0) line("  none");

  line("");
  line("Settings (olagent guest set NAME VALUE)");
  for (const auto& [name, value] : ListSettings(g, store.tool)) line("  " + Pad(name, 28) + " " + value);
  return out;
}

}  // namespace olagent
