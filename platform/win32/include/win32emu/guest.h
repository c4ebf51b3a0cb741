// The emulated Windows guest: one machine with one logged-on user, as the Win32 emulation
// sees it. Test-only and tool-only controls live here; plugin code never includes this.
//
// Ownership of sections (one stand-in area each):
//   registry, profile, environment, COM apartment, shell folders, known folders: registry.cpp,
//     com.cpp, shell.cpp
//   files, common desktop, shell links, message box, threads, log-off: files.cpp, link.cpp,
//     prompt.cpp; mutexes: mutex.cpp
//   network provider, drives: network.cpp
//   persistence (load/save of a guest folder): tools/olagent (guest simulator)
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win32emu/windows.h"

namespace win32emu {

// Which account's hive HKEY_CURRENT_USER is: the logged-on user's in "olusr", the system
// account's in "olsvc".
enum class Account { User, System };

// ----- Registry -------------------------------------------------------------------------------
// Windows' limits on the tree: a key name of at most 255 characters, a value name of at most
// 16383 (UTF-16 units), and at most 512 levels of keys below a hive's root.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
inline constexpr size_t kMaxKeyDepth = 512;

struct RegValue {
  std::u16string name;  // "" is the default value
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;  // raw bytes, any length
};

struct RegKey;

// The subkeys of a key in the order they were created, indexed by their case-folded names,
// so that finding one among many siblings takes constant time. A key's name is not changed
// once it is added. Tearing a tree down walks it with a list of its own, not the stack, so
// a tree of any depth goes.
class SubKeys {
 public:
  using Ptr = std::unique_ptr<RegKey>;
  SubKeys() = default;
  YU_API SubKeys(SubKeys&& o) noexcept;
  YU_API SubKeys& operator=(SubKeys&& o) noexcept;
  YU_API ~SubKeys();

  std::vector<Ptr>::const_iterator begin() const { return items_.begin(); }
  std::vector<Ptr>::const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Ptr& operator[](size_t i) const { return items_[i]; }
  const Ptr& back() const { return items_.back(); }

  // The subkey of that name (compared as the registry compares names), or null.
  YU_API RegKey* Find(std::u16string_view name) const;
  // Appends a key whose name no sibling has.
  YU_API void push_back(Ptr key);
  YU_API bool Remove(std::u16string_view name);
  YU_API void clear();

 private:
  std::vector<Ptr> items_;
  std::unordered_map<std::u16string, RegKey*> index_;
};

// The values of a key in the order they were first written, indexed by their case-folded
// names as subkeys are, so that finding one among thousands takes constant time and
// RegEnumValueW still lists them in order. A value's name is not changed once it is added.
class Values {
 public:
  using Ptr = std::unique_ptr<RegValue>;
  // Walks the values themselves, in their order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RegValue;
    using difference_type = std::ptrdiff_t;
    using pointer = const RegValue*;
    using reference = const RegValue&;
    const_iterator() = default;
    explicit const_iterator(std::vector<Ptr>::const_iterator it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++it_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }

   private:
    std::vector<Ptr>::const_iterator it_;
  };

  Values() = default;
  YU_API Values(const Values& o);
  YU_API Values& operator=(const Values& o);
  Values(Values&&) = default;
  Values& operator=(Values&&) = default;

  const_iterator begin() const { return Ready(), const_iterator(items_.begin()); }
  const_iterator end() const { return Ready(), const_iterator(items_.end()); }
  size_t size() const { return Ready(), items_.size(); }
  bool empty() const { return Ready(), items_.empty(); }
  const RegValue& operator[](size_t i) const { return Ready(), *items_[i]; }

  // Values still in the text they were saved as: `read` adds them to the list the first time
  // anything asks for them, and until then a save can write the text again as it stands.
  // `keep` owns the memory the text lives in.
  using TextReader = void (*)(std::string_view text, Values& into);
  YU_API void Defer(std::string_view text, TextReader read, std::shared_ptr<const void> keep);
  bool Deferred() const { return keep_ != nullptr; }
  std::string_view DeferredText() const { return deferred_; }

  // The value of that name (compared as the registry compares names), or null.
  YU_API RegValue* Find(std::u16string_view name) const;
  // Appends a value whose name no other value of the key has.
  YU_API RegValue& Add(RegValue value);
  YU_API bool Remove(std::u16string_view name);
  YU_API void clear();

 private:
  void Ready() const {
    if (keep_) ReadIn();
  }
  YU_API void ReadIn() const;

  std::vector<Ptr> items_;
  std::unordered_map<std::u16string, RegValue*> index_;
  // The deferred text and its reader; keep_ is null once the values are read in (a moved-from
  // list holds none).
  std::string_view deferred_;
  TextReader read_ = nullptr;
  std::shared_ptr<const void> keep_;
};

struct RegKey {
  std::u16string name;
  Values values;   // in the order they were first written
  SubKeys subkeys;               // in the order they were created

  // Key and value names compare case-insensitively and keep the case they were made with.
  YU_API RegKey* Child(std::u16string_view name) const;
  YU_API RegKey* ChildOrAdd(std::u16string_view name);
  YU_API bool RemoveChild(std::u16string_view name);
  YU_API RegValue* Value(std::u16string_view name);
  YU_API const RegValue* Value(std::u16string_view name) const;
  YU_API RegValue& SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data);
  YU_API bool RemoveValue(std::u16string_view name);
  // Walks a backslash-separated path; null when a part is missing (or create it).
  YU_API RegKey* Walk(std::u16string_view path, bool create = false);
};

// ----- Settings a person or test chooses for a guest -------------------------------------------
enum class Layout {
  WinXP,  // My Music, My Pictures, My Video default to folders inside the current Documents
  Later,  // each folder defaults to its own folder under the profile
};

// One source of the shared-folders root in the share helper.
struct RootSource {
  bool available = true;
  std::string text = "\\\\yeltsrv\\Shared Folders";
  bool handOutOnFalse = false;  // a false answer still hands out `text` (it must be freed)
};

struct Settings {
  int32_t osType = 10;  // Hostinfo_GetOSType code (see the support library's table)
  std::u16string userName = u"user";
  std::u16string userSid = u"S-1-5-21-3623811015-3361044348-30300820-1001";  // under HKEY_USERS
  std::u16string computerName = u"YUGUEST";
  DWORD profileType = 0;       // PT_* flags
  bool profileTypeFails = false;
  Layout layout = Layout::Later;
  // Environment of the user's session; also what PathUnExpandEnvStringsW knows. Filled by
  // SeedDefaultRegistry from userName, computerName and layout (names compare
  // case-insensitively).
  std::vector<std::pair<std::u16string, std::u16string>> environment;
  // What IKnownFolder::GetRedirectionCapabilities answers; a policy can deny redirection.
  KF_REDIRECTION_CAPABILITIES downloadsRedirectionCaps = KF_REDIRECTION_CAPABILITIES_ALLOW_ALL;
  KF_REDIRECTION_CAPABILITIES documentsRedirectionCaps = KF_REDIRECTION_CAPABILITIES_ALLOW_ALL;
  DWORD localDrives = 1u << 2;  // C:
  bool redirectorRunning = true;
  std::vector<std::u16string> shares;  // share names the redirector offers below the root
  RootSource queryRoot;
  RootSource registryRoot;
  int messageBoxAnswer = IDOK;  // IDOK, IDCANCEL, or 0 (the box can't be shown)
  std::u16string commonDesktop = u"C:\\Users\\Public\\Desktop";

  // ----- Network provider (network.cpp) -------------------------------------------------------
  // Remote names that can be connected: the shared-folders root (queryRoot.text) and
  // "<root>\<one of shares>", compared without regard to letter case, while
  // redirectorRunning. Remembered connections live in the current user's hive under
  // "Network\<letter>"; current ones in Guest::connections.
  //
  // An entry that the remembered-connection enumeration lists besides the hive's, for its
  // edge cases: no local name, no remote name, odd local names ("Y", "YY:").
  struct NetEnumEntry {
    bool hasLocal = true;
    std::u16string local;
    bool hasRemote = true;
    std::u16string remote;
    size_t position = SIZE_MAX;  // place among the listed entries (0: first); past the end: last
  };
  std::vector<NetEnumEntry> netEnumExtras;
  int netZeroCountRead = 0;  // the n-th read of an enumeration (1-based) answers 0, count 0
  std::u16string netOpenFiles;  // letters with open files: a cancel without force gives 2401
  // What WNetGetLastErrorW reports after a call answered ERROR_EXTENDED_ERROR.
  DWORD netExtendedCode = 59;
  std::u16string netExtendedText = u"The shared folders redirector did not answer.";
  std::u16string netProviderName = u"Yelt Shared Folders";
  // The provider stores remote names its own way: server in upper case, no trailing "\".
  bool netNormalizeRemoteNames = false;
  // ----- end of network provider --------------------------------------------------------------
};

// A connection of the user's logon session (remembered ones are also in the user's hive,
// under "Network\<letter>").
struct Connection {
  std::u16string local;   // "X:"
  std::u16string remote;  // "\\server\share"
  bool connected = true;
};

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  UINT style = 0;
  bool hadOwner = false;
  bool onMainThread = false;
  int answer = 0;
  // The _beginthreadex handle of the thread that showed it (0: a thread started otherwise).
  uintptr_t thread = 0;
  // The answer is stored and, for a box of a _beginthreadex thread, that thread has ended:
  // until then what the answer leads to (a log-off, say) may still be under way.
  bool settled = false;
};

class Guest {
 public:
  Settings settings;

  RegKey hklm;
  RegKey userHive;    // HKEY_USERS\<settings.userSid>
  RegKey systemHive;  // HKEY_USERS\S-1-5-18
  Account account = Account::User;
  YU_API RegKey& CurrentUserHive();
  // Test hook: runs inside RegQueryValueExW before the value is looked up, with the value
  // name asked for ("" for the default value), so a test can change the value between a
  // size query and the data query. The guest lock is held; edit the RegKey tree directly.
  std::function<void(std::u16string_view valueName)> beforeQueryValue;

  // The user's logon session: current connections, until a log-off.
  std::vector<Connection> connections;
  int logoffs = 0;  // ExitWindowsEx calls that logged the user off, saturating at INT_MAX
  // The same, from ResetGuest on, never saturating: what a run compares to see a log-off
  // happen also when `logoffs` stays at its most.
  uint64_t logoffEvents = 0;

  // Host directory that holds the guest's drives: <fsRoot>/C/... is C:\...
  std::string fsRoot;

  // Message boxes shown so far, and how they are answered. A handler, when set, answers
  // instead of settings.messageBoxAnswer (olagent asks at the terminal). Holding boxes
  // makes MessageBoxW block until ReleaseMessageBox.
  std::vector<MessageBoxRecord> boxes;
  std::function<int(const MessageBoxRecord&)> messageBoxHandler;

  std::recursive_mutex mu;  // the prompt thread and the main thread share the guest
};

YU_API Guest& TheGuest();

// A fresh default guest (registry seeded as a new user profile would be, settings at their
// defaults, no connections). fsRoot is kept; the caller makes it exist.
YU_API void ResetGuest(const std::string& fsRoot);

// Seeds the hives as Windows has them for a freshly made profile of settings.userName
// (environment, "User Shell Folders" defaults, profile paths). ResetGuest calls it. It
// starts from empty hives, fills settings.environment for settings.layout and makes the
// profile folders exist under fsRoot: after changing userName or layout, call it again.
YU_API void SeedDefaultRegistry();

// String value data as Windows stores it (UTF-16LE with its NUL counted), and the text of
// such data (up to the first NUL, or all of it; an odd last byte is dropped).
YU_API std::vector<uint8_t> StringBytes(std::u16string_view text);
YU_API std::u16string StringFromBytes(const std::vector<uint8_t>& data);

// Maps a Windows path to the host path inside fsRoot ("C:\Users\u" → fsRoot/C/Users/u).
// Empty when the path is not on a drive of the guest (UNC, relative, drive-relative), has a
// ".." component, or reaches a symbolic link on the host (the guest can't reach what a link
// leads to). Each component matches an existing host entry case-insensitively.
YU_API std::string HostPath(std::u16string_view windowsPath);

// Makes a folder of the guest exist (with its parents); false when it has no host path.
YU_API bool CreateGuestFolder(std::u16string_view windowsPath);

// "User Shell Folders" of the current user, as HKEY_CURRENT_USER names it.
inline constexpr char16_t kUserShellFoldersKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The profile folder of settings.userName for the layout ("C:\Users\user").
YU_API std::u16string ProfilePath();
// An environment variable of the session (case-insensitive name); empty when unset.
YU_API std::u16string EnvironmentValue(std::u16string_view name);

// The thread that counts as the container's main loop thread (MessageBoxW records whether
// it was called there).
YU_API void SetMainThread();

// Holds every MessageBoxW until released; WaitForMessageBox blocks until a box is open.
YU_API void HoldMessageBoxes(bool hold);
YU_API void WaitForMessageBox();
YU_API void ReleaseMessageBox(int answer);
// While on, _beginthreadex returns only once the thread it started waits in a held box or has
// ended: the schedule in which a new thread runs ahead of the one that started it.
YU_API void RunNewThreadsFirst(bool on);

// Named mutexes of the logon session (mutex.cpp). What another process of the session does
// with a name: nothing, hold it (a finite wait on it times out at once, an INFINITE one
// waits until the state changes), or it held it and ended without releasing it (the next
// wait answers WAIT_ABANDONED and owns the mutex). ResetGuest forgets every mutex.
enum class OtherProcessMutex { None, Holds, Abandoned };
YU_API void SetOtherProcessMutex(std::u16string_view name, OtherProcessMutex state);
// Whether a thread of this process owns the mutex of that name.
YU_API bool MutexOwnedHere(std::u16string_view name);

// Threads started with _beginthreadex that have not ended yet; WaitForThreads blocks until
// none is left (olagent waits for a prompt thread before it exits).
YU_API int RunningThreads();
YU_API void WaitForThreads();

}  // namespace win32emu
