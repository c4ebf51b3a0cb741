// The network provider (MPR) and the logical drives of the emulated guest.
//
// The guest has local drives (Settings::localDrives), the logon session's current
// connections (Guest::connections) and the user's remembered connections, which live where
// Windows keeps them: the current user's hive, "Network\<letter>". What can be reached
// follows the guest's shared-folders redirector. The decisions where Windows leaves room are
// listed in win32emu/network.h.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "internal.h"
#include "win32emu/network.h"

namespace win32emu {
namespace {

constexpr DWORD kErrorBadDevType = 66;  // ERROR_BAD_DEV_TYPE
constexpr DWORD kDisplayTypeShare = 3;  // RESOURCEDISPLAYTYPE_SHARE
constexpr DWORD kProviderType = 0x00430000;
constexpr DWORD kDeferFlags = 4;

// Kept per thread, so one thread's calls don't show in the depth another thread reads.
thread_local int tCallDepth = 0;

// Marks one emulated call for its whole length (see NetworkCallDepth).
struct CallScope {
  // The constructor and destructor must pair exactly. A copy would run the destructor a second
  // time and leave the depth one too low, hence the deleted copies below.
  CallScope() { ++tCallDepth; }
  ~CallScope() { --tCallDepth; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// What the provider last reported through ERROR_EXTENDED_ERROR on this thread.
struct ExtendedError {
  DWORD code = 0;
  std::u16string text;
  std::u16string provider;
};
thread_local ExtendedError tExtended;

// An absent string and an empty one differ: absent becomes a null pointer in the caller's record,
// while empty becomes a pointer to a lone terminator.
struct EnumEntry {
  std::optional<std::u16string> local;
  std::optional<std::u16string> remote;
  std::optional<std::u16string> provider;
};

// A snapshot taken when the enumeration is opened. Connections made or dropped later don't alter
// it, so next stays a valid index into entries across calls.
struct Enumeration {
  DWORD scope = 0;
  std::vector<EnumEntry> entries;
  size_t next = 0;
  // Counts the reads that passed the parameter checks, so that Settings::netZeroCountRead can pick
  // one of them by number.
  int reads = 0;
};

// Open enumeration handles; a handle is the address of its Enumeration.
std::set<Enumeration*>& Enumerations() {
  // Allocated once and not destroyed, so the set can still be used while other statics are being
  // torn down at exit.
  static auto* open = new std::set<Enumeration*>;
  return *open;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Covers ASCII and Latin-1 and maps one unit to one unit, so a text keeps its length. 0xF7 is the
// division sign, which sits among the lower-case letters but has no upper case. 0xFF has its
// capital outside Latin-1, at 0x178. Whatever lies outside these ranges, such as 0xDF, comes back
// unchanged.
char16_t UpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The upper-case drive letter of a local device name "X:", or 0 for anything else.
char16_t DriveLetterOf(const WCHAR* name) {
  // The tests run left to right and stop at the first failure, so a shorter string isn't read past
  // its terminator: name[1] is looked at only once name[0] is a letter, and name[2] only once
  // name[1] is a colon. "Z:\" gives 0, because its third unit isn't the terminator.
  if (name == nullptr || !IsLetter(name[0]) || name[1] != u':' || name[2] != 0) return 0;
  return UpperChar(name[0]);
}

char16_t DriveLetterOf(const std::u16string& name) { return DriveLetterOf(name.c_str()); }

// Takes an upper-case letter A to Z: 'A' gives 1, 'C' gives 4, 'Z' gives 0x2000000. Other input, a
// lower-case letter included, would give a wrong bit or shift too far.
DWORD Bit(char16_t upperLetter) { return 1u << (upperLetter - u'A'); }

std::string Str(const std::u16string& s) { return detail::W(s.c_str()); }
std::string Str(const std::optional<std::u16string>& s) { return s ? Str(*s) : "null"; }
std::string Code(DWORD code) { return std::to_string(code); }

// Lowest byte first, the order in which Windows stores a REG_DWORD: 0x00430000 becomes 00 00 43
// 00.
std::vector<uint8_t> DwordBytes(DWORD v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// With create false the result is null when the user has no such key, so the readers below test
// for null before they use it.
RegKey* NetworkKey(bool create) { return TheGuest().CurrentUserHive().Walk(u"Network", create); }

RegKey* RememberedKey(char16_t letter) {
  RegKey* network = NetworkKey(false);
  return network ? network->Child(std::u16string(1, letter)) : nullptr;
}

// The value's type isn't checked; its bytes are read as text whatever it was stored as. A missing
// value gives no text, which callers keep apart from an empty one.
std::optional<std::u16string> ValueText(RegKey& key, std::u16string_view name) {
  RegValue* v = key.Value(name);
  if (v == nullptr) return std::nullopt;
  return StringFromBytes(v->data);
}

// Writes over the values of a key that is already there, so remembering a letter again replaces
// its target. A null user is stored as an empty UserName, which keeps the value present.
void Remember(char16_t letter, const std::u16string& remote, const WCHAR* user) {
  RegKey* network = NetworkKey(true);
  if (network == nullptr) return;
  RegKey* key = network->ChildOrAdd(std::u16string(1, letter));
  if (key == nullptr) return;
  const Settings& s = TheGuest().settings;
  key->SetValue(u"RemotePath", REG_SZ, StringBytes(remote));
  key->SetValue(u"UserName", REG_SZ, StringBytes(user ? std::u16string(user) : std::u16string()));
  key->SetValue(u"ProviderName", REG_SZ, StringBytes(s.netProviderName));
  key->SetValue(u"ProviderType", REG_DWORD, DwordBytes(kProviderType));
  key->SetValue(u"ConnectionType", REG_DWORD, DwordBytes(1));
  key->SetValue(u"DeferFlags", REG_DWORD, DwordBytes(kDeferFlags));
}

void Forget(char16_t letter) {
  RegKey* network = NetworkKey(false);
  if (network != nullptr) network->RemoveChild(std::u16string(1, letter));
}

// Skips entries with connected false, which a log-off or a failed reconnection leaves in the list.
// The pointer leads into the connection list itself, so it must be used before entries are added
// or removed, and while the guest's lock is held.
Connection* ConnectedEntry(char16_t letter) {
  for (Connection& c : TheGuest().connections) {
    if (c.connected && DriveLetterOf(c.local) == letter) return &c;
  }
  return nullptr;
}

// Removes the letter's entries whether connected or not. Calling it before adding an entry keeps
// the list to one entry a letter, because ConnectedEntry doesn't report a stale, disconnected one.
void DropSessionEntries(char16_t letter) {
  auto& list = TheGuest().connections;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Connection& c) { return DriveLetterOf(c.local) == letter; }),
             list.end());
}

bool IsLocalDrive(char16_t letter) { return (TheGuest().settings.localDrives & Bit(letter)) != 0; }

// Takes off one backslash at most: "\\host\dir\" loses its last unit, while a doubled ending keeps
// one.
std::u16string WithoutTrailingBackslash(std::u16string s) {
  if (!s.empty() && s.back() == u'\\') s.pop_back();
  return s;
}

// 0 when the remote name can be connected now, else the error Windows gives.
DWORD Reachability(const std::u16string& remoteName) {
  const Settings& s = TheGuest().settings;
  if (remoteName.empty()) return ERROR_BAD_NET_NAME;
  // With the redirector stopped no remote name is reachable, so this comes before the name is
  // compared with anything.
  if (!s.redirectorRunning) return ERROR_BAD_NETPATH;
  std::u16string root = WithoutTrailingBackslash(kit::Utf8ToUtf16Lossy(s.queryRoot.text));
  std::u16string remote = WithoutTrailingBackslash(remoteName);
  if (root.empty()) return ERROR_BAD_NET_NAME;
  if (EqualNoCase(remote, root)) return 0;
  // The length test comes first because it makes the index after it valid. With the root
  // "\\host\dir" (10 units), "\\host\dir\docs" has its backslash at index 10 and leaves "docs";
  // "\\host\dirx" is refused, as it merely begins with the same letters.
  if (remote.size() <= root.size() + 1 || remote[root.size()] != u'\\' ||
      !EqualNoCase(std::u16string_view(remote).substr(0, root.size()), root)) {
    return ERROR_BAD_NET_NAME;
  }
  // The whole remainder is compared with the listed shares, so "docs\sub" isn't reachable just
  // because "docs" is listed.
  std::u16string_view share = std::u16string_view(remote).substr(root.size() + 1);
  for (const std::u16string& listed : s.shares) {
    if (EqualNoCase(share, listed)) return 0;
  }
  return ERROR_BAD_NET_NAME;
}

// The remote name as the provider keeps it.
std::u16string Stored(const std::u16string& remote) {
  if (!TheGuest().settings.netNormalizeRemoteNames) return remote;
  std::u16string out = WithoutTrailingBackslash(remote);
  // Starts behind the two leading backslashes and stops at the next one, so just the server part
  // changes: "\\host\Docs\" is kept as "\\HOST\Docs".
  for (size_t i = 2; i < out.size() && out[i] != u'\\'; ++i) out[i] = UpperChar(out[i]);
  return out;
}

// Fault-injected answers: the armed code, remembered for WNetGetLastErrorW when it is
// ERROR_EXTENDED_ERROR.
DWORD Answer(DWORD code) {
  // Other codes leave the earlier report in place, so WNetGetLastErrorW goes on giving the last
  // extended error of this thread.
  if (code == ERROR_EXTENDED_ERROR) {
    const Settings& s = TheGuest().settings;
    tExtended = {s.netExtendedCode, s.netExtendedText, s.netProviderName};
  }
  return code;
}

std::vector<EnumEntry> RememberedEntries() {
  std::vector<EnumEntry> out;
  if (RegKey* network = NetworkKey(false)) {
    for (const auto& key : network->subkeys) {
      out.push_back({key->name + u":", ValueText(*key, u"RemotePath"),
                     ValueText(*key, u"ProviderName")});
    }
  }
  for (const Settings::NetEnumEntry& extra : TheGuest().settings.netEnumExtras) {
    EnumEntry e;
    if (extra.hasLocal) e.local = extra.local;
    if (extra.hasRemote) e.remote = extra.remote;
    e.provider = TheGuest().settings.netProviderName;
    // The position counts within the list as built so far, earlier extras included, so the order
    // of the extras matters. With two remembered keys, position 1 lands between them, and position
    // 9 is cut to the list's length and appends.
    out.insert(out.begin() + static_cast<ptrdiff_t>(std::min(extra.position, out.size())), e);
  }
  return out;
}

std::vector<EnumEntry> ConnectedEntries() {
  std::vector<EnumEntry> out;
  for (const Connection& c : TheGuest().connections) {
    if (c.connected) out.push_back({c.local, c.remote, TheGuest().settings.netProviderName});
  }
  return out;
}

// Counts the terminator: "Z:" takes 3 units, an empty string 1 and an absent one 0. Place writes
// by the same count, and the two must stay in step.
size_t Units(const std::optional<std::u16string>& s) { return s ? s->size() + 1 : 0; }

// The full cost of an entry in the caller's buffer, record and strings together. WNetEnumResourceW
// relies on it to prove that its copying stays within the buffer.
size_t EntryBytes(const EnumEntry& e) {
  return sizeof(NETRESOURCEW) + sizeof(WCHAR) * (Units(e.local) + Units(e.remote) + Units(e.provider));
}

// Copies a string into the buffer at *cursor and returns where it went (null for none).
WCHAR* Place(const std::optional<std::u16string>& s, WCHAR** cursor) {
  // Does no bounds check of its own: the caller must have reserved the room by EntryBytes. The
  // cursor moves past the terminator, so the next string follows without a gap.
  if (!s) return nullptr;
  WCHAR* at = *cursor;
  std::memcpy(at, s->c_str(), sizeof(WCHAR) * (s->size() + 1));
  *cursor += s->size() + 1;
  return at;
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// What follows the two separators of a path that starts with them, or none for a device
// path ("\\.\x", "\\?\C:\x"); "\\?\UNC\server\..." gives "server\...".
std::optional<std::u16string_view> AfterUncStart(std::u16string_view path) {
  if (path.size() < 2 || !IsPathSeparator(path[0]) || !IsPathSeparator(path[1])) return std::nullopt;
  std::u16string_view rest = path.substr(2);
  // The "?" or "." must stand alone as a part: "\\?\x" is a device path, while "\\?x\y" is taken
  // as a server named "?x".
  bool device = !rest.empty() && (rest[0] == u'?' || rest[0] == u'.') && (rest.size() == 1 || IsPathSeparator(rest[1]));
  if (!device) return rest;
  // Here rest still holds the "?\" in front, so "UNC" sits at index 2 and its separator at 5:
  // "?\UNC\server\a" yields "server\a" from index 6. A bare "\\?\UNC" is accepted and yields an
  // empty remainder, which UncParts then refuses for want of a server.
  if (rest.size() >= 5 && rest[0] == u'?' && EqualNoCase(rest.substr(2, 3), u"UNC") &&
      (rest.size() == 5 || IsPathSeparator(rest[5]))) {
    return rest.substr(std::min<size_t>(6, rest.size()));
  }
  return std::nullopt;
}

// The parts of a UNC path ("\\server\share\a"), with "." parts dropped and ".." going up no
// further than the share; false when it isn't one or names no server or no share.
bool UncParts(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  // The parts are views into the caller's text, not copies, so that text must outlive them.
  std::optional<std::u16string_view> after = AfterUncStart(path);
  if (!after) return false;
  std::u16string_view rest = *after;
  parts->clear();
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !IsPathSeparator(rest[end])) ++end;
    std::u16string_view part = rest.substr(0, end);
    // The last part has no separator behind it, so end + 1 would pass the end of the text; the
    // minimum keeps remove_prefix within its bounds.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A doubled separator is refused while the server or share is still to come, as in "\\srv\\a".
    // Further down it is skipped, so "\\srv\share\\a" equals "\\srv\share\a".
    if (part.empty() && parts->size() < 2) return false;  // no server name, or no share name
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // The first two parts can't be popped: "\\srv\share\a\..\..\b" ends as srv, share, b.
      if (parts->size() > 2) parts->pop_back();
      continue;
    }
    parts->push_back(part);
  }
  return parts->size() >= 2;
}

}  // namespace

namespace detail {

// Tells the form alone: "\\srv" counts as a UNC path here although UncParts refuses it for naming
// no share.
bool IsUncPath(std::u16string_view path) { return AfterUncStart(path).has_value(); }

DWORD UncFileAnswer(std::u16string_view path, bool* isFolder) {
  *isFolder = false;
  std::vector<std::u16string_view> parts;
  if (!UncParts(path, &parts)) return ERROR_BAD_NETPATH;
  const Settings& s = TheGuest().settings;
  if (!s.redirectorRunning) return ERROR_BAD_NETPATH;
  std::u16string root = kit::Utf8ToUtf16Lossy(s.queryRoot.text);
  std::vector<std::u16string_view> rootParts;
  // The checks go from the server to the share, because each has its own error: an unknown server
  // is a bad network path, an unknown share on the right server a bad network name.
  if (!UncParts(root, &rootParts) || !EqualNoCase(parts[0], rootParts[0])) return ERROR_BAD_NETPATH;
  if (!EqualNoCase(parts[1], rootParts[1])) return ERROR_BAD_NET_NAME;
  // The folders there are: the root and the folders above it on its share, and each listed
  // share below the root. The shares hold nothing the guest can see.
  auto folder = [&](size_t depth) {
    bool onTheWay = depth <= rootParts.size();
    for (size_t i = 2; i < std::min(depth, rootParts.size()); ++i) {
      if (!EqualNoCase(parts[i], rootParts[i])) return false;
    }
    if (onTheWay) return true;
    if (depth != rootParts.size() + 1) return false;
    for (const std::u16string& listed : s.shares) {
      if (EqualNoCase(parts[depth - 1], listed)) return true;
    }
    return false;
  };
  if (folder(parts.size())) return (*isFolder = true), ERROR_SUCCESS;
  // Nothing has the full name, so the parent decides. With the root "\\host\dir" and the share
  // "docs", "\\host\dir\docs\a.txt" gives ERROR_FILE_NOT_FOUND, and "\\host\dir\nope\a.txt" gives
  // ERROR_PATH_NOT_FOUND. A path of two parts has been answered as a folder already, so the depth
  // here is at least 2.
  return folder(parts.size() - 1) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::vector<std::u16string> UncFolderEntries(std::u16string_view path) {
  std::vector<std::u16string> names;
  bool isFolder = false;
  if (UncFileAnswer(path, &isFolder) != ERROR_SUCCESS || !isFolder) return names;
  std::vector<std::u16string_view> parts, rootParts;
  // Needs a variable of its own, because rootParts points into it; a temporary would be gone
  // before the parts are read.
  std::u16string root = kit::Utf8ToUtf16Lossy(TheGuest().settings.queryRoot.text);
  UncParts(path, &parts);
  UncParts(root, &rootParts);
  // Above the root, the one thing to see is the next folder on the way to it: with the root
  // "\\host\a\b", listing "\\host\a" gives "b". At the root the shares are listed, and within a
  // share the result stays empty.
  if (parts.size() < rootParts.size()) {
    names.emplace_back(rootParts[parts.size()]);
  } else if (parts.size() == rootParts.size()) {
    for (const std::u16string& listed : TheGuest().settings.shares) names.push_back(listed);
  }
  return names;
}

}  // namespace detail

// The calling thread's depth: 0 outside the emulated calls of this provider, higher while one is
// running or nested in another.
int NetworkCallDepth() { return tCallDepth; }

void LogOffNetwork() {
  CallScope scope;
  Lock lock(TheGuest().mu);
  auto& list = TheGuest().connections;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const Connection& c) {
                              char16_t letter = DriveLetterOf(c.local);
                              // An entry outlives the log-off if its letter is remembered in the
                              // registry. It then stays in the list as disconnected; the registry
                              // itself isn't touched, which is what lets LogOnNetwork restore the
                              // drive.
                              return letter == 0 || RememberedKey(letter) == nullptr;
                            }),
             list.end());
  for (Connection& c : list) c.connected = false;
  kit::Trace("LogOffNetwork", "", Code(0));
}

void LogOnNetwork() {
  CallScope scope;
  Lock lock(TheGuest().mu);
  if (RegKey* network = NetworkKey(false)) {
    for (const auto& key : network->subkeys) {
      char16_t letter = key->name.size() == 1 ? DriveLetterOf(key->name + u":") : 0;
      std::optional<std::u16string> remote = ValueText(*key, u"RemotePath");
      // Skips keys that aren't a drive letter or have no RemotePath, and letters already in use by
      // a local drive or a live connection.
      if (letter == 0 || !remote || IsLocalDrive(letter) || ConnectedEntry(letter)) continue;
      DropSessionEntries(letter);
      // A remembered drive that can't be reached is added all the same, with connected false. It
      // then counts as remembered but unavailable, and a later log-on tries it again.
      TheGuest().connections.push_back(
          {std::u16string(1, letter) + u":", *remote, Reachability(*remote) == 0});
    }
  }
  kit::Trace("LogOnNetwork", "", Code(0));
}

// Sets the state directly, without the checks of WNetAddConnection2W: reachability, local drives
// and name normalization play no part. The two flags are independent; remembered without
// connected, on a letter not in use, gives a drive for which WNetGetConnectionW answers
// ERROR_CONNECTION_UNAVAIL.
void SeedConnection(char16_t letter, const std::u16string& remote, bool remembered,
                    bool connected) {
  Lock lock(TheGuest().mu);
  char16_t upper = UpperChar(letter);
  if (remembered) Remember(upper, remote, nullptr);
  if (connected) {
    DropSessionEntries(upper);
    TheGuest().connections.push_back({std::u16string(1, upper) + u":", remote, true});
  }
}

// No value means either that the letter has no key or that its key lacks RemotePath.
std::optional<std::u16string> RememberedRemote(char16_t letter) {
  Lock lock(TheGuest().mu);
  RegKey* key = RememberedKey(UpperChar(letter));
  return key ? ValueText(*key, u"RemotePath") : std::nullopt;
}

std::optional<std::u16string> ConnectedRemote(char16_t letter) {
  Lock lock(TheGuest().mu);
  Connection* c = ConnectedEntry(UpperChar(letter));
  // Copies the name while the lock is held, so the result doesn't depend on the list afterwards.
  return c ? std::optional<std::u16string>(c->remote) : std::nullopt;
}

}  // namespace win32emu

using namespace win32emu;

extern "C" {

DWORD WINAPI WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage,
                           LPNETRESOURCEW lpNetResource, LPHANDLE lphEnum) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  std::string args = "scope=" + std::to_string(dwScope) + ", type=" + std::to_string(dwType) +
                     ", usage=" + std::to_string(dwUsage) +
                     ", container=" + (lpNetResource ? "given" : "null");
  int64_t r = 0;
  if (kit::Fault("WNetOpenEnumW", &r)) {
    if (lphEnum) *lphEnum = nullptr;
    DWORD code = Answer(static_cast<DWORD>(r));
    kit::Trace("WNetOpenEnumW", args, Code(code));
    return code;
  }
  DWORD code = ERROR_SUCCESS;
  // Of the scopes, only the remembered and the connected drives are supported. The usage and the
  // container are traced but don't affect the result.
  if (lphEnum == nullptr || (dwScope != RESOURCE_REMEMBERED && dwScope != RESOURCE_CONNECTED)) {
    code = ERROR_INVALID_PARAMETER;
  } else {
    auto e = std::make_unique<Enumeration>();
    e->scope = dwScope;
    // Another resource type isn't an error: the handle opens with no entries, and reading it runs
    // into ERROR_NO_MORE_ITEMS.
    if (dwType == RESOURCETYPE_DISK || dwType == RESOURCETYPE_ANY) {
      e->entries = dwScope == RESOURCE_REMEMBERED ? RememberedEntries() : ConnectedEntries();
    }
    *lphEnum = e.get();
    // The set takes over ownership from the unique_ptr, and WNetCloseEnum deletes the object.
    Enumerations().insert(e.release());
    kit::Live("WNetEnum", +1);
  }
  kit::Trace("WNetOpenEnumW", args, Code(code));
  return code;
}

DWORD WINAPI WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer,
                               LPDWORD lpBufferSize) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  std::string args = "count=" + (lpcCount ? std::to_string(*lpcCount) : std::string("null")) +
                     ", size=" + (lpBufferSize ? std::to_string(*lpBufferSize) : std::string("null"));
  int64_t r = 0;
  if (kit::Fault("WNetEnumResourceW", &r)) {
    DWORD code = Answer(static_cast<DWORD>(r));
    kit::Trace("WNetEnumResourceW", args, Code(code));
    return code;
  }
  // The handle is looked up among the open ones before it is dereferenced, so a value that isn't
  // in the set gets an error instead of a memory access.
  auto it = Enumerations().find(static_cast<Enumeration*>(hEnum));
  if (it == Enumerations().end()) {
    kit::Trace("WNetEnumResourceW", args, Code(ERROR_INVALID_HANDLE));
    return ERROR_INVALID_HANDLE;
  }
  if (lpcCount == nullptr || lpBufferSize == nullptr || *lpcCount == 0) {
    kit::Trace("WNetEnumResourceW", args, Code(ERROR_INVALID_PARAMETER));
    return ERROR_INVALID_PARAMETER;
  }
  Enumeration& e = **it;
  ++e.reads;
  // The chosen read, counted from 1, succeeds with no entries. It returns before next moves, so
  // the following read still gets the entries that were due.
  if (e.reads == TheGuest().settings.netZeroCountRead) {
    *lpcCount = 0;
    kit::Trace("WNetEnumResourceW", args, "0 count=0");
    return ERROR_SUCCESS;
  }
  if (e.next >= e.entries.size()) {
    *lpcCount = 0;
    kit::Trace("WNetEnumResourceW", args, Code(ERROR_NO_MORE_ITEMS));
    return ERROR_NO_MORE_ITEMS;
  }
  // As many whole entries as the count allows and the buffer holds: the records first, then
  // their strings.
  size_t wanted = std::min<size_t>(*lpcCount, e.entries.size() - e.next);
  // A missing buffer counts as one of size 0, so the call ends in ERROR_MORE_DATA with the needed
  // size instead of writing through null.
  size_t size = lpBuffer ? *lpBufferSize : 0;
  size_t used = 0;
  size_t fit = 0;
  // With entries of 100 and 120 bytes and a buffer of 200, the first fits and the second would
  // make 220, so fit is 1 and the next read begins with the second.
  while (fit < wanted && used + EntryBytes(e.entries[e.next + fit]) <= size) {
    used += EntryBytes(e.entries[e.next + fit]);
    ++fit;
  }
  // Reports the size for the next entry alone, not for the rest of the list. Nothing is consumed,
  // so a retry with that size gets this entry.
  if (fit == 0) {
    *lpBufferSize = static_cast<DWORD>(EntryBytes(e.entries[e.next]));
    kit::Trace("WNetEnumResourceW", args,
               Code(ERROR_MORE_DATA) + " size=" + std::to_string(*lpBufferSize));
    return ERROR_MORE_DATA;
  }
  auto* records = static_cast<NETRESOURCEW*>(lpBuffer);
  // The strings begin behind the records really written, fit of them rather than wanted; together
  // they fill exactly the used bytes counted above. The pointers in the records lead into the
  // caller's buffer and last as long as it does.
  auto* strings = reinterpret_cast<WCHAR*>(records + fit);
  std::string result = "0 count=" + std::to_string(fit);
  for (size_t i = 0; i < fit; ++i) {
    const EnumEntry& src = e.entries[e.next + i];
    NETRESOURCEW& dst = records[i];
    dst.dwScope = e.scope;
    dst.dwType = RESOURCETYPE_DISK;
    dst.dwDisplayType = kDisplayTypeShare;
    dst.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    dst.lpLocalName = Place(src.local, &strings);
    dst.lpRemoteName = Place(src.remote, &strings);
    dst.lpComment = nullptr;
    dst.lpProvider = Place(src.provider, &strings);
    result += " local=" + Str(src.local) + " remote=" + Str(src.remote);
  }
  e.next += fit;
  *lpcCount = static_cast<DWORD>(fit);
  kit::Trace("WNetEnumResourceW", args, result);
  return ERROR_SUCCESS;
}

DWORD WINAPI WNetCloseEnum(HANDLE hEnum) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  auto it = Enumerations().find(static_cast<Enumeration*>(hEnum));
  DWORD code = ERROR_SUCCESS;
  int64_t r = 0;
  // An armed code changes the answer, not the clean-up: a known handle is still destroyed and
  // leaves the live count. For an unknown handle an armed error takes precedence over
  // ERROR_INVALID_HANDLE.
  if (kit::Fault("WNetCloseEnum", &r)) code = Answer(static_cast<DWORD>(r));
  if (it == Enumerations().end()) {
    if (code == ERROR_SUCCESS) code = ERROR_INVALID_HANDLE;
  } else {
    delete *it;
    Enumerations().erase(it);
    kit::Live("WNetEnum", -1);
  }
  kit::Trace("WNetCloseEnum", "", Code(code));
  return code;
}

DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword,
                                 LPCWSTR lpUserName, DWORD dwFlags) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  std::string args = "null";
  if (lpNetResource) {
    const NETRESOURCEW& n = *lpNetResource;
    args = "{scope=" + std::to_string(n.dwScope) + ", type=" + std::to_string(n.dwType) +
           ", display=" + std::to_string(n.dwDisplayType) + ", usage=" + std::to_string(n.dwUsage) +
           ", local=" + detail::W(n.lpLocalName) + ", remote=" + detail::W(n.lpRemoteName) +
           ", comment=" + detail::W(n.lpComment) + ", provider=" + detail::W(n.lpProvider) + "}";
  }
  args += ", password=" + detail::W(lpPassword) + ", user=" + detail::W(lpUserName) +
          ", flags=" + kit::Hex(dwFlags);
  auto answer = [&](DWORD code) {
    kit::Trace("WNetAddConnection2W", args, Code(code));
    return code;
  };
  int64_t r = 0;
  if (kit::Fault("WNetAddConnection2W", &r)) return answer(Answer(static_cast<DWORD>(r)));
  if (lpNetResource == nullptr || lpNetResource->lpRemoteName == nullptr) {
    return answer(ERROR_INVALID_PARAMETER);
  }
  const NETRESOURCEW& n = *lpNetResource;
  if (n.dwType != RESOURCETYPE_DISK) return answer(kErrorBadDevType);
  // A null provider leaves the choice open and passes; a given one must match the configured name
  // exactly, case included.
  if (n.lpProvider != nullptr && TheGuest().settings.netProviderName != n.lpProvider) {
    return answer(ERROR_BAD_PROVIDER);
  }
  char16_t letter = DriveLetterOf(n.lpLocalName);
  // A null local name ends here too, so connections without a drive letter aren't made.
  if (letter == 0) return answer(ERROR_BAD_DEVICE);
  if (IsLocalDrive(letter) || ConnectedEntry(letter)) return answer(ERROR_ALREADY_ASSIGNED);
  bool remember = (dwFlags & CONNECT_UPDATE_PROFILE) != 0;
  // Matters just when the profile is to be updated. Without that flag a remembered but
  // disconnected letter can be connected for the session, and its registry entry stays as it was.
  if (remember && RememberedKey(letter)) return answer(ERROR_DEVICE_ALREADY_REMEMBERED);
  std::u16string remote = n.lpRemoteName;
  // The last check before anything is changed, so a refused call leaves both the session and the
  // registry as they were.
  if (DWORD reach = Reachability(remote); reach != 0) return answer(reach);
  std::u16string stored = Stored(remote);
  // Clears a disconnected leftover of this letter; a connected one was refused above. The session
  // and the registry then get the same stored spelling of the name.
  DropSessionEntries(letter);
  TheGuest().connections.push_back({std::u16string(1, letter) + u":", stored, true});
  if (remember) Remember(letter, stored, lpUserName);
  return answer(ERROR_SUCCESS);
}

DWORD WINAPI WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  std::string args = detail::W(lpName) + ", flags=" + kit::Hex(dwFlags) +
                     ", force=" + std::to_string(fForce);
  auto answer = [&](DWORD code) {
    kit::Trace("WNetCancelConnection2W", args, Code(code));
    return code;
  };
  int64_t r = 0;
  if (kit::Fault("WNetCancelConnection2W", &r)) return answer(Answer(static_cast<DWORD>(r)));
  if (lpName == nullptr) return answer(ERROR_INVALID_PARAMETER);
  char16_t letter = DriveLetterOf(lpName);
  if (letter == 0) return answer(ERROR_NOT_CONNECTED);
  bool forget = (dwFlags & CONNECT_UPDATE_PROFILE) != 0;
  if (ConnectedEntry(letter)) {
    // netOpenFiles is a string of upper-case drive letters, one for each drive that counts as
    // having open files. The check stands before any removal, so a refusal without force keeps the
    // connection and its registry entry.
    bool openFiles = TheGuest().settings.netOpenFiles.find(letter) != std::u16string::npos;
    if (openFiles && !fForce) return answer(ERROR_OPEN_FILES);
    DropSessionEntries(letter);
    if (forget) Forget(letter);
    return answer(ERROR_SUCCESS);
  }
  // A drive that is remembered but not connected can be cancelled only together with its profile
  // entry; without the flag the answer is ERROR_NOT_CONNECTED.
  if (RememberedKey(letter) && forget) {
    DropSessionEntries(letter);
    Forget(letter);
    return answer(ERROR_SUCCESS);
  }
  return answer(ERROR_NOT_CONNECTED);
}

DWORD WINAPI WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  std::string args = detail::W(lpLocalName) + ", length=" +
                     (lpnLength ? std::to_string(*lpnLength) : std::string("null"));
  auto answer = [&](DWORD code, const std::string& extra = "") {
    kit::Trace("WNetGetConnectionW", args, Code(code) + extra);
    return code;
  };
  int64_t r = 0;
  if (kit::Fault("WNetGetConnectionW", &r)) return answer(Answer(static_cast<DWORD>(r)));
  if (lpLocalName == nullptr || lpnLength == nullptr) return answer(ERROR_INVALID_PARAMETER);
  char16_t letter = DriveLetterOf(lpLocalName);
  if (letter == 0) return answer(ERROR_BAD_DEVICE);
  std::u16string remote;
  DWORD code = ERROR_SUCCESS;
  // The live connection wins over the remembered one, whose target may differ if the letter was
  // connected for this session alone.
  if (Connection* c = ConnectedEntry(letter)) {
    remote = c->remote;
  } else if (RegKey* key = RememberedKey(letter)) {
    remote = ValueText(*key, u"RemotePath").value_or(u"");
    code = ERROR_CONNECTION_UNAVAIL;
  } else {
    return answer(ERROR_NOT_CONNECTED);
  }
  DWORD needed = static_cast<DWORD>(remote.size() + 1);
  // The size counts the terminator: "\\host\dir" has 10 units and needs 11, so a buffer of 10 gets
  // ERROR_MORE_DATA and 11 in *lpnLength. This precedes ERROR_CONNECTION_UNAVAIL, which is
  // reported once the name fits and has been copied.
  if (lpRemoteName == nullptr || *lpnLength < needed) {
    *lpnLength = needed;
    return answer(ERROR_MORE_DATA, " length=" + std::to_string(needed));
  }
  std::memcpy(lpRemoteName, remote.c_str(), sizeof(WCHAR) * needed);
  return answer(code, " " + Str(remote));
}

DWORD WINAPI WNetGetLastErrorW(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD nErrorBufSize,
                               LPWSTR lpNameBuf, DWORD nNameBufSize) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  std::string args = "sizes=" + std::to_string(nErrorBufSize) + "," + std::to_string(nNameBufSize);
  int64_t r = 0;
  // The armed code is returned without going through Answer, so the stored report isn't replaced
  // by a failure to read it.
  if (kit::Fault("WNetGetLastErrorW", &r)) {
    kit::Trace("WNetGetLastErrorW", args, Code(static_cast<DWORD>(r)));
    return static_cast<DWORD>(r);
  }
  // A null buffer is accepted if its size is 0, for a caller who doesn't want that text.
  if (lpError == nullptr || (lpErrorBuf == nullptr && nErrorBufSize != 0) ||
      (lpNameBuf == nullptr && nNameBufSize != 0)) {
    kit::Trace("WNetGetLastErrorW", args, Code(ERROR_INVALID_PARAMETER));
    return ERROR_INVALID_PARAMETER;
  }
  // Texts that don't fit are cut short, NUL-terminated all the same.
  auto copy = [](const std::u16string& text, LPWSTR buf, DWORD size) {
    if (size == 0) return;
    // Size 0 has returned already, so size - 1 can't wrap around. A size of 4 with "abcdef" copies
    // "abc" and the terminator.
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buf, text.data(), sizeof(WCHAR) * n);
    buf[n] = 0;
  };
  *lpError = tExtended.code;
  // Reading doesn't clear the report, so a second call on this thread gives the same answer;
  // before a first extended error it is code 0 with empty texts.
  copy(tExtended.text, lpErrorBuf, nErrorBufSize);
  copy(tExtended.provider, lpNameBuf, nNameBufSize);
  kit::Trace("WNetGetLastErrorW", args, "0 code=" + std::to_string(tExtended.code));
  return ERROR_SUCCESS;
}

DWORD WINAPI GetLogicalDrives(void) {
  CallScope scope;
  Lock lock(TheGuest().mu);
  int64_t r = 0;
  if (kit::Fault("GetLogicalDrives", &r)) {
    SetLastError(static_cast<DWORD>(r));
    kit::Trace("GetLogicalDrives", "", "0");
    return 0;
  }
  // localDrives as set: a test may set bits 26 to 31, which stand for no letter.
  DWORD mask = TheGuest().settings.localDrives;
  for (const Connection& c : TheGuest().connections) {
    // Disconnected entries add no bit. Local drives of 4 (C:) and a connected Z: give 0x2000004.
    if (char16_t letter = DriveLetterOf(c.local); c.connected && letter != 0) mask |= Bit(letter);
  }
  kit::Trace("GetLogicalDrives", "", kit::Hex(mask));
  return mask;
}

DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
  CallScope scope;
  // Built before the buffer is changed in place, so the trace shows the text as it came in. It
  // reads cchLength units, since the text needn't be terminated.
  std::string args = (lpsz ? detail::W(std::u16string(lpsz, cchLength).c_str()) : "null") +
                     ", " + std::to_string(cchLength);
  int64_t r = 0;
  if (kit::Fault("CharUpperBuffW", &r)) {
    kit::Trace("CharUpperBuffW", args, Code(static_cast<DWORD>(r)));
    return static_cast<DWORD>(r);
  }
  if (lpsz == nullptr) {
    kit::Trace("CharUpperBuffW", args, "0");
    return 0;
  }
  // Runs over the full length without stopping at a NUL, so text behind an embedded terminator is
  // converted too.
  for (DWORD i = 0; i < cchLength; ++i) lpsz[i] = UpperChar(lpsz[i]);
  kit::Trace("CharUpperBuffW", args, Code(cchLength));
  return cchLength;
}

}  // extern "C"
