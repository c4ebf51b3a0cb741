// The integration suite's guest on Windows: the real registry and file system of the user
// that runs the suite. Under Wine that is the prefix that scripts/wine-test made for this
// run; the fixture puts back, before every case, what the cases change.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winnetwk.h>

#include <cstdlib>
#include <map>
#include <set>

#include "integrationGuest.h"
#include "winOwners.h"

namespace {

// Under Wine ntdll exports wine_get_version; Windows has no such export.
bool RunningOnWine() {
  // Every Windows process has ntdll loaded, so looking it up is enough and no reference has to be
  // released.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Turns the suite's UTF-8 text into the string type that the Win32 calls and the containers here
// use.
std::wstring Wide(const std::string& text) {
  WString w = W(text);
  return std::wstring(w.begin(), w.end());
}

// Asks without CSIDL_FLAG_DONT_VERIFY, so a missing folder gives "" like any other failure.
std::string CommonDesktop() {
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path))) return "";
  return U8(path);
}

// Bare file names without the folder; the set is empty when the folder can't be listed.
std::set<std::wstring> FilesIn(const std::string& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    // Leaving out directories, "." and ".." among them, means the clean-up in SetUp has just plain
    // files to delete.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(found.cFileName);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

// Works on the real profile, so isolation rests on a snapshot: the first SetUp records the shell
// folder values and the common desktop's files, and each SetUp restores that state.
class WineGuest : public TestGuest {
 public:
  const char* Name() const override { return onWine_ ? "wine" : "windows"; }

  void SetUp() override {
    // Must come before anything is deleted or restored, and happens once, or a later case's
    // changes would become the state to go back to.
    if (!snapshotTaken_) TakeSnapshot();
    // The plugin's own records, remembered connections and the share helper's settings go.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orlavi, Inc.");
    // SetSharesRoots writes below this key at the end of SetUp, so the deletion has to come
    // earlier. A missing tree is no error.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orlavi, Inc.");
    ForgetTestConnections();
    // The shell folders go back to what the profile had before the first case.
    UniqueHkey usf;
    // Creates the key if a case removed it, so the restore has somewhere to write.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, Wide(kUsfKey).c_str(), 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, usf.Put(), nullptr));
    // The names are collected before any deletion, because deleting while enumerating would shift
    // the indexes and skip values.
    for (const std::wstring& name : ValueNames(usf.Get())) {
      if (!usfSnapshot_.count(name)) RegDeleteValueW(usf.Get(), name.c_str());
    }
    // Type and bytes go back exactly as read, so a REG_EXPAND_SZ value keeps its references.
    for (const auto& [name, value] : usfSnapshot_) {
      RegSetValueExW(usf.Get(), name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    }
    // Nothing of ours stays on the common desktop.
    for (const std::wstring& name : FilesIn(desktop_)) {
      // Goes by the snapshot alone: any plain file that was not there at the first SetUp is
      // deleted, whoever made it.
      if (!desktopSnapshot_.count(name)) DeleteFileW((Wide(desktop_) + L"\\" + name).c_str());
    }
    SetSharesRoots(kDefaultRoot, kDefaultRoot);
  }

  // Nothing to do here, as the next SetUp cleans up. What the last case changed therefore stays
  // after the run.
  void TearDown() override {}

  void SetSharesRoots(const std::string& queryRoot, const std::string& registryRoot) override {
    WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlavi, Inc.\\Orlavi Tools\\Yelt", "QueryRoot", REG_SZ, queryRoot);
    WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlavi, Inc.\\Orlavi Tools\\Yelt", "RegistryRoot", REG_SZ, registryRoot);
  }

  // No value is returned for a missing key or a missing name, which tests can treat as an ordinary
  // answer.
  std::optional<RawValue> ReadRaw(HKEY hive, const std::string& key, const std::string& name) override {
    UniqueHkey k;
    if (RegOpenKeyExW(hive, Wide(key).c_str(), 0, KEY_QUERY_VALUE, k.Put()) != ERROR_SUCCESS) return std::nullopt;
    std::wstring valueName = Wide(name);
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query asks just for the size, which the buffer below needs.
    if (RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    RawValue raw{type, std::vector<uint8_t>(bytes)};
    // The value was there a moment ago, so a failure now is reported as a test failure and not as
    // "missing".
    if (RegQueryValueExW(k.Get(), valueName.c_str(), nullptr, &type, raw.data.data(), &bytes) != ERROR_SUCCESS) {
      ADD_FAILURE() << "value " << key << "\\" << name << " can't be read";
      return std::nullopt;
    }
    // The second query may return fewer bytes than the first announced.
    raw.data.resize(bytes);
    return raw;
  }

  void WriteText(HKEY hive, const std::string& key, const std::string& name, DWORD type,
                 const std::string& text) override {
    UniqueHkey k;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(hive, Wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.Put(), nullptr))
        << key;
    // The size passed below counts bytes with the NUL: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    std::wstring data = Wide(text);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k.Get(), Wide(name).c_str(), 0, type,
                                            reinterpret_cast<const BYTE*>(data.c_str()),
                                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))))
        << key << "\\" << name;
  }

  void RemoveValue(HKEY hive, const std::string& key, const std::string& name) override {
    UniqueHkey k;
    // A missing key or value is ignored, since the value is then already gone.
    if (RegOpenKeyExW(hive, Wide(key).c_str(), 0, KEY_SET_VALUE, k.Put()) == ERROR_SUCCESS) {
      RegDeleteValueW(k.Get(), Wide(name).c_str());
    }
  }

  // True for a directory as well as for a file.
  bool FileExists(const std::string& windowsPath) override {
    return GetFileAttributesW(Wide(windowsPath).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  void WriteFile(const std::string& windowsPath, const std::string& bytes) override {
    // CREATE_ALWAYS replaces an existing file, so nothing of its old content remains.
    HANDLE h = CreateFileW(Wide(windowsPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << windowsPath << " GLE " << GetLastError();
    // WriteFile needs this count because no OVERLAPPED structure is passed.
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }

  // Windows' own shell link class reads the file back.
  LinkContents ReadLink(const std::string& windowsPath) override {
    LinkContents contents;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    // Relies on the caller having started COM on this thread.
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid());
    if (FAILED(hr)) {
      ADD_FAILURE() << "CoCreateInstance(CLSID_ShellLink): 0x" << std::hex << static_cast<uint32_t>(hr);
      return contents;
    }
    hr = link->QueryInterface(IID_IPersistFile, file.PutVoid());
    // Load runs only if the interface was obtained, so the single check below covers both steps.
    if (SUCCEEDED(hr)) hr = file->Load(Wide(windowsPath).c_str(), STGM_READ);
    if (FAILED(hr)) {
      ADD_FAILURE() << "loading " << windowsPath << ": 0x" << std::hex << static_cast<uint32_t>(hr);
      return contents;
    }
    WCHAR text[MAX_PATH] = {};
    // SLGP_RAWPATH gives the target as stored, with environment references unexpanded.
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) contents.target = U8(text);
    // Clears the target, so it can't turn up as the description.
    text[0] = 0;
    if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) contents.description = U8(text);
    return contents;
  }

  bool CopyOut(const std::string& windowsPath, const std::string& hostPath) override {
    // FALSE lets the copy replace an existing file.
    return CopyFileW(Wide(windowsPath).c_str(), Wide(hostPath).c_str(), FALSE) != FALSE;
  }

  // Text explains how Wine differs for d; no value means that the Windows behaviour is to be
  // expected, which is the answer for everything outside Wine.
  std::optional<std::string> Diverges(Divergence d) override {
    if (!onWine_) return std::nullopt;
    switch (d) {
      case Divergence::kKnownFolderRedirectionDenied:
        return "Wine divergence: IKnownFolder::GetRedirectionCapabilities answers DENY_ALL (0xFFF00) for "
               "every folder, so the known-folder manager refuses every redirection";
      case Divergence::kMyVideoValueIgnored:
        return "Wine divergence: CSIDL_MYVIDEO is read from the \"My Videos\" value; the \"My Video\" value "
               "that Windows reads is ignored";
      // The one case that is probed at run time, as it depends on how the prefix was set up.
      case Divergence::kNoNetworkProvider:
        // scripts/wine-test installs a test provider; without one the router answers 1222.
        if (HasNetworkProvider()) return std::nullopt;
        return "Wine divergence: no network provider, every WNet call answers 1222 (ERROR_NO_NETWORK)";
      case Divergence::kRegistryFoldsFewerLetters:
        return "Wine divergence: registry names keep U+0131 (dotless i) apart from 'I' and 'i', and U+03C2 "
               "(final sigma) apart from U+03A3, which Unicode's simple upper case folds alike";
      case Divergence::kFolderValueKeepsReferences:
        return "Wine divergence: SHGetFolderPathW reads a \"User Shell Folders\" value such as "
               "\"\\\\otherhost\\%USERNAME%\\Docs\" (REG_EXPAND_SZ) back unexpanded; Windows expands it";
      case Divergence::kGetConnectionIgnoresProviders:
        return "Wine divergence: WNetGetConnectionW never asks the network providers (a connected letter "
               "gives 1200, ERROR_BAD_DEVICE)";
    }
    return std::nullopt;
  }

 private:
  // Whether the router has a provider: without one, even the walk of remembered connections
  // fails with ERROR_NO_NETWORK.
  static bool HasNetworkProvider() {
    HANDLE walk = nullptr;
    DWORD rc = WNetOpenEnumW(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, nullptr, &walk);
    if (rc == ERROR_SUCCESS) WNetCloseEnum(walk);
    // Any other error still means that a provider is there.
    return rc != ERROR_NO_NETWORK;
  }

  // The remembered connections that earlier cases made to the test root go, through the
  // router (which also tells the provider) and, for an entry it no longer knows as connected
  // (it then keeps the key), by hand. "Network" itself stays: the router needs it.
  void ForgetTestConnections() {
    UniqueHkey network;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Network", 0, KEY_ALL_ACCESS, network.Put()) != ERROR_SUCCESS) return;
    // Gathered first, because the loop below deletes subkeys and would disturb the enumeration.
    std::vector<std::wstring> letters;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      // Goes in as the buffer size with the NUL and comes back as the length without it, so it is
      // set anew on each turn.
      DWORD len = 256;
      if (RegEnumKeyExW(network.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      letters.emplace_back(name, len);
    }
    const std::wstring root = Wide(kDefaultRoot);
    for (const std::wstring& letter : letters) {
      std::optional<std::string> remote =
          ReadText(HKEY_CURRENT_USER, "Network\\" + U8(letter.c_str()), "RemotePath");
      // An entry without a remote path counts as empty text.
      std::wstring path = remote ? Wide(*remote) : std::wstring();
      // The length is checked first because the comparison reads root.size() characters of path.
      // Case is ignored, and connections to other places are kept.
      if (path.size() < root.size() ||
          CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                               static_cast<int>(root.size()), TRUE) != CSTR_EQUAL) {
        continue;
      }
      // CONNECT_UPDATE_PROFILE also forgets the remembered entry, and TRUE cancels despite open
      // files. The result is ignored because the key is deleted next in any case.
      WNetCancelConnection2W((letter + L":").c_str(), CONNECT_UPDATE_PROFILE, TRUE);
      RegDeleteTreeW(network.Get(), letter.c_str());
    }
  }

  static std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD len = 256;
      if (RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, len);
    }
    return names;
  }

  void TakeSnapshot() {
    snapshotTaken_ = true;
    UniqueHkey usf;
    // Opens without creating, so taking the snapshot changes nothing; a missing key leaves the
    // snapshot empty.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kUsfKey).c_str(), 0, KEY_QUERY_VALUE,
                      usf.Put()) == ERROR_SUCCESS) {
      for (const std::wstring& name : ValueNames(usf.Get())) {
        if (auto raw = ReadRaw(HKEY_CURRENT_USER, kUsfKey, U8(name.c_str()))) {
          usfSnapshot_[name] = *raw;
        }
      }
    }
    desktop_ = CommonDesktop();
    desktopSnapshot_ = FilesIn(desktop_);
  }

  bool onWine_ = RunningOnWine();
  bool snapshotTaken_ = false;
  // Each value's type and raw bytes by name, as found by the first SetUp.
  std::map<std::wstring, RawValue> usfSnapshot_;
  std::string desktop_;
  std::set<std::wstring> desktopSnapshot_;
};

}  // namespace

// One instance, made at the first call and kept until the process ends, so the snapshot carries
// over from case to case.
TestGuest& TheTestGuest() {
  static WineGuest guest;
  return guest;
}
