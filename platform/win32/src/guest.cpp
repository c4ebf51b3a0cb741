// The guest model: the registry tree, the fresh profile that a reset makes, the session
// environment and the mapping of guest paths into the host folder that holds the drives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "casefold/caseFold.h"
#include "internal.h"

namespace win32emu {
namespace fs = std::filesystem;

namespace {

// Holds the state the emulated calls work on: a registry tree, the session environment and the way
// guest paths reach host files. A reset puts the settings back to defaults, records the host root
// and then seeds environment, hives and profile folders from those settings, in that order, since
// each stage reads the one before. File operations first turn a guest path into a host path with
// HostPath, then walk to it through directory descriptors with OpenHostEntry, so host links are
// refused at both stages. Shared state sits in one Guest behind a recursive mutex, which lets
// these functions call each other while it is held.
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Splits a registry path at backslashes; empty parts (doubled or trailing) are skipped.
std::vector<std::u16string_view> KeyParts(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // The bound is inclusive, so an empty path makes one pass that adds nothing. After the last part
  // start becomes size() + 1, which ends the loop. The parts are views into the caller's text and
  // must not outlive it.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

// ----- Helpers shared by the emulation ---------------------------------------------------
namespace detail {

// The text is 38 characters, braces and hyphens included, so with its NUL it fits the 40-byte
// buffer.
std::string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string GuidText16(const GUID& g) { return kit::Utf8ToUtf16Lossy(GuidText(g)); }

// Produces registry string data: UTF-16 with the low byte first, closed by a two-byte NUL that
// counts in the size. "A" becomes 41 00 00 00.
std::vector<uint8_t> StringBytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::u16string StringFromBytes(const std::vector<uint8_t>& data) {
  std::u16string out;
  // Reads whole pairs only, so an odd last byte is ignored: five bytes give at most two
  // characters. Data without a closing NUL is accepted, and anything after the first NUL is
  // dropped.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

// Expands %NAME% references in one pass from left to right; text that comes from a variable's
// value is not expanded again. A variable set to an empty value counts as unknown, because
// EnvironmentValue returns the same for both.
std::u16string ExpandEnvironment(std::u16string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      out += text[i++];
      continue;
    }
    size_t close = text.find(u'%', i + 1);
    // A lone '%' has no partner, so the rest of the text is copied unchanged.
    if (close == std::u16string_view::npos) {
      out += text.substr(i);
      break;
    }
    std::u16string_view name = text.substr(i + 1, close - i - 1);
    std::u16string value = name.empty() ? std::u16string() : EnvironmentValue(name);
    if (!value.empty()) {
      out += value;
      i = close + 1;
    } else {
      // Unknown: keep the text; the closing '%' may open the next reference.
      out += u'%';
      out += name;
      // Resuming on the closing '%' rather than after it gives that sign a second chance. With x
      // unset and USERNAME set to Ann, "%x%USERNAME%" gives "%xAnn". The position still moves
      // forward each time, so the loop ends.
      i = close;
    }
  }
  return out;
}

// Gives the stored text with its %NAME% references unexpanded. If the key or value is missing it
// returns false and leaves *text untouched.
bool ReadUserShellFolder(std::u16string_view valueName, std::u16string* text) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  RegKey* key = g.CurrentUserHive().Walk(kUserShellFoldersKey);
  RegValue* v = key ? key->Value(valueName) : nullptr;
  if (!v) return false;
  *text = StringFromBytes(v->data);
  return true;
}

void WriteUserShellFolder(std::u16string_view valueName, std::u16string_view text) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  // Walk with create set makes the missing keys and does not return null, so the result can be
  // used directly. An existing value of another type becomes REG_EXPAND_SZ.
  g.CurrentUserHive().Walk(kUserShellFoldersKey, true)->SetValue(valueName, REG_EXPAND_SZ,
                                                                 StringBytes(text));
}

bool FolderExists(std::u16string_view windowsPath) {
  std::string host = HostPath(windowsPath);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a folder does not count as a folder. A
  // missing entry gives false without throwing.
  return !host.empty() && fs::is_directory(fs::symlink_status(host, ec));
}

// Closes the descriptor held so far before taking the new one, so the two must be different. A
// negative fd leaves the object empty.
void UniqueFd::Reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Walks from the drives' folder to the parent of hostPath and hands back that open parent plus the
// last name. For root "/g" and "/g/C/Users/Ann" it opens C, then Users, and returns the name
// "Ann". The last component is neither opened nor checked, so callers must use calls that don't
// follow links on it. On failure *entry is unchanged.
bool OpenHostEntry(const std::string& hostPath, bool makeFolders, HostEntry* entry) {
  std::string root;
  {
    Guest& g = TheGuest();
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    root = g.fsRoot;
  }
  // The slash is part of the comparison, so with root "/g" a path such as "/game/C" is refused,
  // and so is the root itself.
  if (root.empty() || hostPath.compare(0, root.size() + 1, root + "/") != 0) {
    errno = ENOENT;
    return false;
  }
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  std::string_view rest = std::string_view(hostPath).substr(root.size() + 1);
  for (size_t cut; (cut = rest.find('/')) != std::string_view::npos; rest.remove_prefix(cut + 1)) {
    const std::string name(rest.substr(0, cut));
    // O_NOFOLLOW applies to the single name opened in each step, which is why the path is walked
    // part by part: given the whole path, it would guard only the last component.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir.Get(), name.c_str(), kFlags);
    // EEXIST means someone else made the folder after the first open failed. That is fine, as the
    // second open still insists on a real folder.
    if (fd < 0 && errno == ENOENT && makeFolders &&
        (::mkdirat(dir.Get(), name.c_str(), 0777) == 0 || errno == EEXIST)) {
      fd = ::openat(dir.Get(), name.c_str(), kFlags);
    }
    if (fd < 0) return false;
    // The old parent is closed only now, after the child has been opened relative to it.
    dir.Reset(fd);
  }
  entry->dir = std::move(dir);
  entry->name = std::string(rest);
  return true;
}

}  // namespace detail

std::vector<uint8_t> StringBytes(std::u16string_view text) { return detail::StringBytes(text); }
std::u16string StringFromBytes(const std::vector<uint8_t>& data) { return detail::StringFromBytes(data); }

// ----- Registry tree ------------------------------------------------------------------------
using casefold::Folded;

// The index holds plain pointers to keys that live on the heap, so they stay valid when the list
// moves. Both containers of the source are emptied to keep them in step.
SubKeys::SubKeys(SubKeys&& o) noexcept : items_(std::move(o.items_)), index_(std::move(o.index_)) {
  o.items_.clear();
  o.index_.clear();
}

SubKeys& SubKeys::operator=(SubKeys&& o) noexcept {
  if (this == &o) return *this;
  // Old keys are taken apart by clear() first, so a deep tree is not destroyed by nested
  // destructors.
  clear();
  items_ = std::move(o.items_);
  index_ = std::move(o.index_);
  o.items_.clear();
  o.index_.clear();
  return *this;
}

SubKeys::~SubKeys() { clear(); }

RegKey* SubKeys::Find(std::u16string_view name) const {
  auto it = index_.find(Folded(name));
  return it == index_.end() ? nullptr : it->second;
}

void SubKeys::push_back(Ptr key) {
  // The index entry is made first because it reads the key, which the next line moves away.
  // ChildOrAdd looks the name up before adding, so that a name differing only in case is not
  // entered twice.
  index_.emplace(Folded(key->name), key.get());
  items_.push_back(std::move(key));
}

// Destroys the key with everything below it, so pointers to it or its subkeys end here. The
// remaining keys keep their order.
bool SubKeys::Remove(std::u16string_view name) {
  auto it = index_.find(Folded(name));
  if (it == index_.end()) return false;
  RegKey* key = it->second;
  index_.erase(it);
  items_.erase(std::find_if(items_.begin(), items_.end(), [&](const Ptr& k) { return k.get() == key; }));
  return true;
}

// Each key leaves the list with no subkeys of its own: they are moved to the list first, so
// no destructor ever reaches below the key it destroys.
void SubKeys::clear() {
  index_.clear();
  std::vector<Ptr> pending = std::move(items_);
  items_.clear();
  while (!pending.empty()) {
    // For a chain A, B, C, A is popped, B moves to the pending list and A dies empty at the end of
    // the pass; then B does the same with C. Stack use therefore doesn't grow with the depth of
    // the tree.
    Ptr key = std::move(pending.back());
    pending.pop_back();
    for (Ptr& sub : key->subkeys.items_) pending.push_back(std::move(sub));
    key->subkeys.items_.clear();
    key->subkeys.index_.clear();
  }
}

Values::Values(const Values& o) {
  o.Ready();
  for (const Ptr& v : o.items_) Add(*v);
}

Values& Values::operator=(const Values& o) {
  if (this == &o) return *this;
  // The full copy is made before the old values are given up, so a failed allocation leaves this
  // object as it was.
  Values copy(o);
  *this = std::move(copy);
  return *this;
}

RegValue* Values::Find(std::u16string_view name) const {
  Ready();
  auto it = index_.find(Folded(name));
  return it == index_.end() ? nullptr : it->second;
}

RegValue& Values::Add(RegValue value) {
  Ready();
  items_.push_back(std::make_unique<RegValue>(std::move(value)));
  RegValue* added = items_.back().get();
  index_.emplace(Folded(added->name), added);
  return *added;
}

bool Values::Remove(std::u16string_view name) {
  Ready();
  auto it = index_.find(Folded(name));
  if (it == index_.end()) return false;
  RegValue* value = it->second;
  index_.erase(it);
  items_.erase(std::find_if(items_.begin(), items_.end(), [&](const Ptr& v) { return v.get() == value; }));
  return true;
}

void Values::clear() {
  index_.clear();
  items_.clear();
  deferred_ = {};
  read_ = nullptr;
  keep_.reset();
}

void Values::Defer(std::string_view text, TextReader read, std::shared_ptr<const void> keep) {
  clear();
  deferred_ = text;
  read_ = read;
  keep_ = std::move(keep);
}

// Read in under whatever guards the list (the guest's lock): the list is the same list
// before and after, only no longer deferred.
void Values::ReadIn() const {
  auto* self = const_cast<Values*>(this);
  std::string_view text = deferred_;
  TextReader read = read_;
  std::shared_ptr<const void> keep = std::move(self->keep_);
  self->keep_.reset();
  self->deferred_ = {};
  self->read_ = nullptr;
  read(text, *self);
}

RegKey* RegKey::Child(std::u16string_view childName) const { return subkeys.Find(childName); }

// An existing key keeps its first spelling; a new one takes the caller's.
RegKey* RegKey::ChildOrAdd(std::u16string_view childName) {
  if (RegKey* k = Child(childName)) return k;
  auto k = std::make_unique<RegKey>();
  k->name = std::u16string(childName);
  RegKey* added = k.get();
  subkeys.push_back(std::move(k));
  return added;
}

bool RegKey::RemoveChild(std::u16string_view childName) { return subkeys.Remove(childName); }

RegValue* RegKey::Value(std::u16string_view valueName) {
  return const_cast<RegValue*>(std::as_const(*this).Value(valueName));
}

const RegValue* RegKey::Value(std::u16string_view valueName) const { return values.Find(valueName); }

// An existing value keeps the spelling it was first written with, and its place.
RegValue& RegKey::SetValue(std::u16string_view valueName, DWORD type, std::vector<uint8_t> data) {
  if (RegValue* v = Value(valueName)) {
    v->type = type;
    v->data = std::move(data);
    return *v;
  }
  return values.Add(RegValue{std::u16string(valueName), type, std::move(data)});
}

bool RegKey::RemoveValue(std::u16string_view valueName) { return values.Remove(valueName); }

// The path is relative to this key, and an empty path returns the key itself. Without create, the
// first missing part gives null; with create, missing parts are added on the way. Doubled or
// trailing backslashes make no difference, so "Network\" finds "Network".
RegKey* RegKey::Walk(std::u16string_view path, bool create) {
  RegKey* k = this;
  for (std::u16string_view part : KeyParts(path)) {
    k = create ? k->ChildOrAdd(part) : k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

// ----- The guest -------------------------------------------------------------------------
RegKey& Guest::CurrentUserHive() { return account == Account::User ? userHive : systemHive; }

Guest& TheGuest() {
  static Guest* g = new Guest;  // never destroyed: threads may still reach it during exit
  return *g;
}

// Built from the current settings on every call, while the USERPROFILE variable is filled in only
// when the registry is seeded. After a change of user name or layout the two agree again once
// SeedDefaultRegistry has run.
std::u16string ProfilePath() {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  const std::u16string base =
      g.settings.layout == Layout::WinXP ? u"C:\\Documents and Settings\\" : u"C:\\Users\\";
  return base + g.settings.userName;
}

std::u16string EnvironmentValue(std::u16string_view name) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  for (const auto& [n, v] : g.settings.environment) {
    if (casefold::Equal(n, name)) return v;
  }
  return {};
}

void ResetGuest(const std::string& fsRoot) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  // Defaults must be back before the seeding below, which takes layout, user name, SID and
  // computer name from them.
  g.settings = Settings{};
  g.account = Account::User;
  g.connections.clear();
  g.logoffs = 0;
  g.logoffEvents = 0;
  g.boxes.clear();
  g.messageBoxHandler = nullptr;
  g.beforeQueryValue = nullptr;
  // Must be set before seeding, because the profile folders are created through HostPath, which
  // reads it. Files() also compares its own root with this one and starts new records when they
  // differ.
  g.fsRoot = fsRoot;
  detail::ResetCom();
  detail::ResetRegistryHandles();
  detail::ResetMutexes();
  SeedDefaultRegistry();
}

// A fresh profile. The two layouts differ in where the media folders live:
//  - later Windows: "User Shell Folders" holds Desktop, Personal, My Pictures, My Music,
//    My Video and Downloads (its GUID name), each its own folder under %USERPROFILE%;
//  - Windows XP: only Desktop and Personal ("%USERPROFILE%\My Documents") have values.
//    My Music, My Pictures and My Video have none and so follow the *current* Documents
//    ("<Personal>\My Music", "\My Pictures", "\My Videos"): moving Documents moves them,
//    unless a value pins them. Downloads has no value either and defaults to
//    "%USERPROFILE%\Downloads".
// The system account's hive gets no shell folder values.
void SeedDefaultRegistry() {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  const bool xp = g.settings.layout == Layout::WinXP;
  const std::u16string profile = ProfilePath();
  const std::u16string systemRoot = xp ? u"C:\\WINDOWS" : u"C:\\Windows";

  g.settings.environment = {
      {u"ALLUSERSPROFILE", xp ? u"C:\\Documents and Settings\\All Users" : u"C:\\ProgramData"},
      {u"APPDATA", profile + (xp ? u"\\Application Data" : u"\\AppData\\Roaming")},
      {u"COMPUTERNAME", g.settings.computerName},
      {u"HOMEDRIVE", u"C:"},
      {u"HOMEPATH", profile.substr(2)},
      {u"ProgramFiles", u"C:\\Program Files"},
      {u"SystemDrive", u"C:"},
      {u"SystemRoot", systemRoot},
      {u"USERNAME", g.settings.userName},
      {u"USERPROFILE", profile},
      {u"windir", systemRoot},
  };

  // Replacing a hive drops its whole subtree, so RegKey pointers below it from before this point
  // are no longer valid.
  g.hklm = RegKey{};
  g.hklm.name = u"HKEY_LOCAL_MACHINE";
  g.userHive = RegKey{};
  g.userHive.name = g.settings.userSid;
  g.systemHive = RegKey{};
  g.systemHive.name = u"S-1-5-18";
  g.hklm.Walk(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", true);

  RegKey* usf = g.userHive.Walk(kUserShellFoldersKey, true);
  auto seed = [&](const char16_t* name, const std::u16string& text) {
    usf->SetValue(name, REG_EXPAND_SZ, detail::StringBytes(text));
  };
  seed(u"Desktop", u"%USERPROFILE%\\Desktop");
  if (xp) {
    seed(u"Personal", u"%USERPROFILE%\\My Documents");
  } else {
    seed(u"Personal", u"%USERPROFILE%\\Documents");
    seed(u"My Pictures", u"%USERPROFILE%\\Pictures");
    seed(u"My Music", u"%USERPROFILE%\\Music");
    seed(u"My Video", u"%USERPROFILE%\\Videos");
    seed(u"{374DE290-123F-4565-9164-39C4925E467B}", u"%USERPROFILE%\\Downloads");
  }
  g.userHive.Walk(u"Network", true);
  g.systemHive.Walk(u"Software", true);

  // Without a host folder the guest has a registry and an environment but no files.
  if (g.fsRoot.empty()) return;
  const std::vector<std::u16string> folders =
      xp ? std::vector<std::u16string>{u"\\Desktop", u"\\My Documents",
                                       u"\\My Documents\\My Music", u"\\My Documents\\My Pictures",
                                       u"\\My Documents\\My Videos", u"\\Application Data"}
         : std::vector<std::u16string>{u"\\Desktop", u"\\Documents", u"\\Pictures",
                                       u"\\Music", u"\\Videos", u"\\Downloads",
                                       u"\\AppData\\Roaming"};
  // Missing parents are made on the way, including the drive's own folder, so listing
  // "\AppData\Roaming" is enough to get AppData as well.
  for (const auto& f : folders) CreateGuestFolder(profile + f);
  CreateGuestFolder(g.settings.commonDesktop);
  CreateGuestFolder(systemRoot);
  CreateGuestFolder(u"C:\\Program Files");
}

// Guest paths are absolute drive paths; the drive folder is the upper-case letter. Each
// component takes the spelling of an existing host entry that matches it case-insensitively,
// as Windows' file system would find it. The guest's file system has no links: a component
// that is a symbolic link on the host (one that could lead out of the drives' folder) makes
// the path one that the guest can't reach.
std::string HostPath(std::u16string_view windowsPath) {
  std::string root;
  {
    Guest& g = TheGuest();
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    root = g.fsRoot;
  }
  if (root.empty() || windowsPath.size() < 2 || windowsPath[1] != u':') return {};
  const auto letter = static_cast<char16_t>(windowsPath[0] & ~0x20);  // ASCII letters only: 'ı' is no drive
  if (letter < u'A' || letter > u'Z') return {};
  if (windowsPath.size() > 2 && !IsSeparator(windowsPath[2])) return {};  // drive-relative

  std::string host = root + "/" + static_cast<char>(letter);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(host, ec))) return {};
  size_t start = 2;
  while (start < windowsPath.size()) {
    size_t end = start;
    while (end < windowsPath.size() && !IsSeparator(windowsPath[end])) ++end;
    std::u16string_view part = windowsPath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") return {};
    if (part.find(u'\0') != std::u16string_view::npos) return {};
    std::string name = kit::Utf16ToUtf8Lossy(std::u16string(part).c_str());
    for (fs::directory_iterator it(host, ec), last; !ec && it != last; it.increment(ec)) {
      std::string entry = it->path().filename().string();
      if (casefold::Equal(kit::Utf8ToUtf16Lossy(entry), part)) {
        name = entry;
        break;
      }
    }
    host += "/" + name;
    if (fs::is_symlink(fs::symlink_status(host, ec))) return {};
  }
  return host;
}

// Makes the folder and its missing parents; one that already exists counts as success.
bool CreateGuestFolder(std::u16string_view windowsPath) {
  std::string host = HostPath(windowsPath);
  detail::HostEntry entry;
  if (host.empty() || !detail::OpenHostEntry(host, /*makeFolders=*/true, &entry)) return false;
  // EEXIST says only that something has this name. The check below tells a folder from a file or a
  // link, which give false.
  if (::mkdirat(entry.dir.Get(), entry.name.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::fstatat(entry.dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace win32emu
