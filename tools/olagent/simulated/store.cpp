#include "store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "manifest.h"
#include "output.h"
#include "regfile.h"
#include "win32emu/files.h"
#include "text.h"

namespace olagent {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kSessionFile = "session.json";
constexpr const char* kFilesFile = "files.json";
struct HiveFile {
  const char* file;
  Hive hive;
};
const HiveFile kHiveFiles[] = {{"hklm.reg", Hive::Machine}, {"user.reg", Hive::User}, {"system.reg", Hive::System}};

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A descriptor open for reading, closed on every path.
class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// One read of the file's whole length: a guest's registry may be some megabytes.
bool ReadFile(const std::string& path, std::string* out, std::string* why) {
  ReadFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
    *why = Errno("can't read", path);
    return false;
  }
  // A byte more than its size, so that the read which finds its end needs no more room.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (true) {
    if (got == data.size()) data.resize(2 * got);  // a file that grew since fstat
    ssize_t n = ::read(fd.Get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = Errno("can't read", path);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  *out = std::move(data);
  return true;
}

// Writes a new file and flushes it to the disk; any short write (a full disk) is an error.
bool WriteNewFile(const std::string& path, const std::string& data, std::string* why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = Errno("can't create", path);
    return false;
  }
  if (int err = WriteAll(fd, data); err != 0) {
    errno = err;
    *why = Errno("can't write", path);
    ::close(fd);
    return false;
  }
  if (::fsync(fd) != 0) {
    *why = Errno("can't flush", path);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    *why = Errno("can't close", path);
    return false;
  }
  return true;
}

bool SyncDir(const std::string& path, std::string* why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *why = Errno("can't flush the folder", path);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

// Generations count up to 18 digits and then start again at 1, so that every name a save
// writes is one that a load reads back.
constexpr int64_t kLastGeneration = 999'999'999'999'999'999;

// "state.12" → 12; 0 for any other name.
int64_t GenerationOf(const std::string& name) {
  if (name.rfind("state.", 0) != 0 || name.size() <= 6) return 0;
  std::string digits = name.substr(6);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return 0;
  return std::stoll(digits);
}

// A path as a shell reads it back as one word: as it is when it holds only plain characters,
// else in single quotes.
std::string ShellWord(const std::string& path) {
  if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+,:=@%-") ==
      std::string::npos) {
    return path;
  }
  std::string r = "'";
  for (char c : path) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

void MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

json SessionToJson(const win32emu::Guest& g, bool loggedOn) {
  json conns = json::array();
  for (const auto& c : g.connections) {
    conns.push_back({{"local", U8(c.local)}, {"remote", U8(c.remote)}, {"connected", c.connected}});
  }
  return json{{"loggedOn", loggedOn}, {"logoffs", g.logoffs}, {"connections", conns}};
}

bool SessionFromJson(const json& j, win32emu::Guest* g, bool* loggedOn, std::string* why) {
  if (!j.is_object()) {
    *why = "expected a JSON object";
    return false;
  }
  std::vector<win32emu::Connection> conns;
  int logoffs = 0;
  bool on = true;
  for (const auto& [k, v] : j.items()) {
    if (k == "loggedOn" && v.is_boolean()) {
      on = v.get<bool>();
    } else if (k == "logoffs" && v.is_number()) {
      if (!v.is_number_unsigned() || v.get<uint64_t>() > INT_MAX) {
        *why = "\"logoffs\" must be a count from 0 to " + std::to_string(INT_MAX);
        return false;
      }
      logoffs = v.get<int>();
    } else if (k == "connections" && v.is_array()) {
      for (const auto& c : v) {
        if (!c.is_object() || !c.contains("local") || !c["local"].is_string() || !c.contains("remote") ||
            !c["remote"].is_string() || !c.contains("connected") || !c["connected"].is_boolean()) {
          *why = "\"connections\" must hold objects {\"local\", \"remote\", \"connected\"}";
          return false;
        }
        conns.push_back({U16(c["local"].get<std::string>()), U16(c["remote"].get<std::string>()),
                         c["connected"].get<bool>()});
      }
    } else {
      *why = "\"" + k + "\" is unknown or has the wrong type";
      return false;
    }
  }
  g->connections = std::move(conns);
  g->logoffs = logoffs;
  *loggedOn = on;
  return true;
}

// What the guest's files have beyond their bytes: attributes and handles held by others.
json FilesToJson() {
  json attrs = json::object();
  json held = json::object();
  const win32emu::FileRecords& r = win32emu::Files();
  for (const auto& [path, a] : r.attributes) attrs[U8(path)] = a;
  for (const auto& [path, n] : r.heldOpen) held[U8(path)] = n;
  return json{{"attributes", attrs}, {"heldOpen", held}};
}

bool FilesFromJson(const json& j, std::string* why) {
  if (!j.is_object()) {
    *why = "expected a JSON object";
    return false;
  }
  win32emu::FileRecords& r = win32emu::Files();
  for (const auto& [k, v] : j.items()) {
    if (!v.is_object() || (k != "attributes" && k != "heldOpen")) {
      *why = "\"" + k + "\" is unknown or not an object";
      return false;
    }
    std::map<std::u16string, std::string> seen;  // each file's record as the guest keys it → the path as saved
    for (const auto& [path, n] : v.items()) {
      auto [it, fresh] = seen.emplace(win32emu::FileKey(U16(path)), path);
      if (!fresh) {
        *why = "\"" + k + "\" holds " + Quoted(it->second) + " and " + Quoted(path) +
               ": they differ only in letter case, and Windows names one file by both";
        return false;
      }
      // Attributes are a DWORD's bits, and held handles an int's count.
      const uint64_t most = k == "attributes" ? UINT32_MAX : INT_MAX;
      if (!n.is_number_unsigned() || n.get<uint64_t>() > most) {
        *why = "\"" + k + "\" must map paths to numbers from 0 to " + std::to_string(most);
        return false;
      }
      if (k == "attributes" && (n.get<uint64_t>() & ~uint64_t{win32emu::kFileAttributesHeld}) != 0) {
        char held[16];
        std::snprintf(held, sizeof held, "0x%x", static_cast<unsigned>(win32emu::kFileAttributesHeld));
        *why = "\"attributes\" of " + Quoted(path) + " is " + std::to_string(n.get<uint64_t>()) +
               ": a file's record holds only the read-only, hidden, system, archive and normal bits (" + held + ")";
        return false;
      }
      if (k == "attributes") r.attributes[win32emu::FileKey(U16(path))] = n.get<DWORD>();
      else r.heldOpen[win32emu::FileKey(U16(path))] = n.get<int>();
    }
  }
  return true;
}

}  // namespace

std::string DefaultGuestDir() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/olagent/guest";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/olagent/guest";
}

GuestStore::~GuestStore() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool GuestStore::Lock(Access access, std::string* why) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    *why = "can't create the guest folder " + dir_ + ": " + ec.message();
    return false;
  }
  std::string path = dir_ + "/lock";
  lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0 && errno == EROFS) {
    if (access == Access::Write) {
      *why = "the guest in " + dir_ + " is on a read-only file system: a run that may change it couldn't "
             "save it, so none starts (olagent show and olagent guest export-reg still read it)";
      return false;
    }
    // Nothing can change a guest on a read-only file system: reading needs no lock there,
    // and an existing lock file still takes a shared one.
    lockFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd_ < 0 && errno == ENOENT) return true;
  }
  if (lockFd_ < 0) {
    *why = Errno("can't open the lock file", path);
    return false;
  }
  int op = access == Access::Write ? LOCK_EX : LOCK_SH;
  if (::flock(lockFd_, op | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    *why = Errno("can't lock", path);
    return false;
  }
  // Another run holds the guest: wait for it, as a second agent start would.
  std::fprintf(stderr, "olagent: the guest %s is in use by another run; waiting for it to finish\n", dir_.c_str());
  while (::flock(lockFd_, op) != 0) {
    if (errno != EINTR) {
      *why = Errno("can't lock", path);
      return false;
    }
  }
  return true;
}

bool GuestStore::Open(const std::string& dir, Access access, bool* created, std::string* why) {
  dir_ = fs::absolute(dir).lexically_normal().string();
  if (!dir_.empty() && dir_.back() == '/' && dir_.size() > 1) dir_.pop_back();
  *created = false;
  if (!Lock(access, why)) return false;
  std::string state = dir_ + "/state";
  struct stat st {};
  if (::lstat(state.c_str(), &st) == 0) return LoadOrSayWayOut(why);
  if (errno != ENOENT) {
    *why = Errno("can't read", state);
    return false;
  }
  // No guest yet. Only an empty folder (or one left by a first save that never committed)
  // becomes a guest: any other folder is not ours to fill.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    std::string name = e.path().filename().string();
    if (name == "lock" || name == "drives" || name.rfind("state.", 0) == 0) continue;
    *why = "the folder " + dir_ + " holds other files (" + name + ") but no guest (no \"state\"); choose another --guest folder";
    return false;
  }
  if (access == Access::Read) {
    // Reading needs the guest made first, which takes the folder for writing.
    ::close(lockFd_);
    lockFd_ = -1;
    if (!Lock(Access::Write, why)) return false;
    if (::lstat(state.c_str(), &st) == 0) return LoadOrSayWayOut(why);
  }
  if (!CreateDefault(why)) return false;
  *created = true;
  return true;
}

bool GuestStore::LoadOrSayWayOut(std::string* why) {
  if (Load(why)) return true;
  *why += "; move " + dir_ + " aside (`mv " + ShellWord(dir_) + " " + ShellWord(dir_ + ".damaged") +
          "`) and run again for a fresh default guest";
  return false;
}

bool GuestStore::Reset(const std::string& dir, std::string* why, std::string* kept) {
  kept->clear();
  dir_ = fs::absolute(dir).lexically_normal().string();
  if (!Lock(Access::Write, why)) return false;
  struct stat st {};
  std::string state = dir_ + "/state";
  if (::lstat(state.c_str(), &st) != 0) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      std::string name = e.path().filename().string();
      if (name == "lock" || name == "drives" || name.rfind("state.", 0) == 0) continue;
      *why = "the folder " + dir_ + " holds other files (" + name + ") but no guest; it is not reset";
      return false;
    }
  } else {
    char target[256] = {};
    ssize_t n = ::readlink(state.c_str(), target, sizeof target - 1);
    generation_ = n > 0 ? GenerationOf(target) : 0;
    if (generation_ != 0) generationName_ = target;
    // A generation that doesn't load is kept beside the new one, under a name no load or
    // save takes for a generation of its own.
    std::string damage;
    if (generation_ != 0 && !Load(&damage)) {
      std::string aside = dir_ + "/" + generationName_ + ".damaged";
      for (int i = 2; ::lstat(aside.c_str(), &st) == 0; ++i) {
        aside = dir_ + "/" + generationName_ + ".damaged." + std::to_string(i);
      }
      if (::rename((dir_ + "/" + generationName_).c_str(), aside.c_str()) != 0) {
        *why = Errno("can't keep the damaged guest's files aside as", aside) + "; nothing is reset";
        return false;
      }
      generationName_.clear();
      *kept = "the guest in " + dir_ + " did not load (" + damage + "): its files are kept in " + aside;
    }
  }
  return CreateDefault(why);
}

bool GuestStore::CreateDefault(std::string* why) {
  std::string drives = dir_ + "/drives";
  std::error_code ec;
  fs::remove_all(drives, ec);
  MakeDirs(drives);
  // The model seeds the registry and makes the profile's folders and the common desktop.
  win32emu::ResetGuest(drives);
  win32emu::Guest& g = win32emu::TheGuest();
  {
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    for (int i = 0; i < 26; ++i) {
      if (g.settings.localDrives & (1u << i)) MakeDirs(drives + "/" + static_cast<char>('A' + i));
    }
  }
  tool = ToolSettings{};
  loggedOn = true;
  saved_.clear();
  sums_.clear();
  return Save(why);
}

bool GuestStore::Load(std::string* why) {
  std::string state = dir_ + "/state";
  char target[256] = {};
  ssize_t n = ::readlink(state.c_str(), target, sizeof target - 1);
  if (n <= 0 || GenerationOf(target) == 0) {
    *why = state + ": expected a symlink to state.N (the current generation of the guest)";
    return false;
  }
  generation_ = GenerationOf(target);
  generationName_ = target;
  std::string gen = dir_ + "/" + target + "/";

  Files files;
  for (const char* name : {kSettingsFile, kSessionFile, kFilesFile, kHiveFiles[0].file, kHiveFiles[1].file, kHiveFiles[2].file}) {
    std::string bytes;
    if (!ReadFile(gen + name, &bytes, why)) return false;
    files[name] = std::make_shared<const std::string>(std::move(bytes));
  }
  // A guest saved before generations had a manifest has none; it loads as it is.
  std::string manifest;
  struct stat st {};
  bool hasManifest = ::lstat((gen + kManifestFile).c_str(), &st) == 0;
  if (!hasManifest && errno != ENOENT) {
    *why = Errno("can't read", gen + kManifestFile);
    return false;
  }
  if (hasManifest && !ReadFile(gen + kManifestFile, &manifest, why)) return false;
  std::map<std::string, std::string_view> views;
  for (const auto& [name, bytes] : files) views[name] = *bytes;
  // Files that are what was saved need no second look; any other reading tells what is
  // wrong, in the order a person would mend it: a file that doesn't parse, then the manifest.
  std::string bad;
  std::string reason;
  std::map<std::string, FileSum> sums;
  const bool vouched = hasManifest && CheckManifest(manifest, views, &bad, &reason, &sums);

  // A fresh model without touching the drives (the seed would make the default folders
  // again), then the folder's own state over it.
  MakeDirs(dir_ + "/drives");
  win32emu::ResetGuest("");
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  g.fsRoot = dir_ + "/drives";

  json settings = json::parse(*files[kSettingsFile], nullptr, false);
  if (settings.is_discarded()) {
    *why = gen + kSettingsFile + ": not valid JSON";
    return false;
  }
  if (!SettingsFromJson(settings, &g.settings, &tool, &reason)) {
    *why = gen + kSettingsFile + ": " + reason;
    return false;
  }
  json session = json::parse(*files[kSessionFile], nullptr, false);
  if (session.is_discarded()) {
    *why = gen + kSessionFile + ": not valid JSON";
    return false;
  }
  if (!SessionFromJson(session, &g, &loggedOn, &reason)) {
    *why = gen + kSessionFile + ": " + reason;
    return false;
  }
  json filesJson = json::parse(*files[kFilesFile], nullptr, false);
  if (filesJson.is_discarded()) {
    *why = gen + kFilesFile + ": not valid JSON";
    return false;
  }
  if (!FilesFromJson(filesJson, &reason)) {
    *why = gen + kFilesFile + ": " + reason;
    return false;
  }
  g.userHive.name = g.settings.userSid;
  if (vouched && LoadSavedHives(files)) {
    hasManifest_ = true;
    sums_ = std::move(sums);
    saved_ = std::move(files);
    return true;
  }
  ClearHives();
  for (const auto& h : kHiveFiles) {
    if (!ImportReg(*files[h.file], g, &reason, Spellings::Refused)) {
      *why = gen + h.file + ": " + reason;
      return false;
    }
  }
  // Checked after parsing, so that a file that doesn't parse says what is wrong with it; a
  // file that parses but isn't what was saved (cut at a line's end, or edited) stops here.
  if (hasManifest && !vouched) {
    *why = gen + bad + ": " + reason;
    return false;
  }
  hasManifest_ = hasManifest;
  sums_.clear();
  // What the next save compares with: the guest as loaded, in our own form.
  saved_ = Image();
  return true;
}

void GuestStore::ClearHives() {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  for (const auto& h : kHiveFiles) {
    win32emu::RegKey& root = HiveKey(g, h.hive);
    root.values.clear();
    root.subkeys.clear();
  }
}

bool GuestStore::LoadSavedHives(const Files& files) {
  ClearHives();
  for (const auto& h : kHiveFiles) {
    if (!LoadSavedHive(files.at(h.file), win32emu::TheGuest())) return false;
  }
  return true;
}

GuestStore::Files GuestStore::Image() {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  Files image;
  auto put = [&](const char* name, std::string text) { image[name] = std::make_shared<const std::string>(std::move(text)); };
  put(kSettingsFile, SettingsToJson(g.settings, tool).dump(2) + "\n");
  put(kSessionFile, SessionToJson(g, loggedOn).dump(2) + "\n");
  put(kFilesFile, FilesToJson().dump(2) + "\n");
  for (const auto& h : kHiveFiles) put(h.file, ExportReg(g, {ExportItem{KeyRef{h.hive, {}}, &HiveKey(g, h.hive)}}));
  return image;
}

bool GuestStore::Unchanged(const Files& image) const {
  if (saved_.size() != image.size()) return false;
  for (const auto& [name, bytes] : image) {
    auto it = saved_.find(name);
    if (it == saved_.end() || *it->second != *bytes) return false;
  }
  return true;
}

bool GuestStore::Save(std::string* why) {
  Files image = Image();
  // A generation without a manifest gets one at the first save that may write.
  if (hasManifest_ && Unchanged(image)) return true;
  if (!Commit(image, why)) return false;
  saved_ = std::move(image);
  return true;
}

bool GuestStore::Commit(const Files& image, std::string* why) {
  std::error_code ec;
  // Generations that a crashed save left behind are dropped first.
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    std::string name = e.path().filename().string();
    if ((GenerationOf(name) != 0 && name != generationName_) || name == "state.tmp") fs::remove_all(e.path(), ec);
  }
  int64_t next = generation_ >= kLastGeneration ? 1 : generation_ + 1;
  std::string genName = "state." + std::to_string(next);
  std::string gen = dir_ + "/" + genName;
  if (::mkdir(gen.c_str(), 0700) != 0) {
    *why = Errno("can't create", gen);
    return false;
  }
  std::map<std::string, FileSum> sums;
  for (const auto& [name, content] : image) {
    // A file this save leaves as it was is the current generation's own, linked.
    auto before = saved_.find(name);
    auto sum = sums_.find(name);
    if (before != saved_.end() && sum != sums_.end() && *before->second == *content &&
        ::link((dir_ + "/" + generationName_ + "/" + name).c_str(), (gen + "/" + name).c_str()) == 0) {
      sums[name] = sum->second;
      continue;
    }
    if (!WriteNewFile(gen + "/" + name, *content, why)) {
      fs::remove_all(gen, ec);
      return false;
    }
    sums[name] = SumOf(*content);
  }
  // Last, once the files it describes are on the disk.
  if (!WriteNewFile(gen + "/" + kManifestFile, ManifestOf(sums), why)) {
    fs::remove_all(gen, ec);
    return false;
  }
  if (!SyncDir(gen, why)) {
    fs::remove_all(gen, ec);
    return false;
  }
  // Test hook: a crash after the new generation is written and before it is committed.
  if (const char* crash = std::getenv("YU_GUEST_CRASH_BEFORE_COMMIT"); crash && std::strcmp(crash, "1") == 0) {
    ::kill(::getpid(), SIGKILL);
  }
  std::string tmpLink = dir_ + "/state.tmp";
  ::unlink(tmpLink.c_str());
  if (::symlink(genName.c_str(), tmpLink.c_str()) != 0) {
    *why = Errno("can't create", tmpLink);
    fs::remove_all(gen, ec);
    return false;
  }
  std::string state = dir_ + "/state";
  if (::rename(tmpLink.c_str(), state.c_str()) != 0) {
    *why = Errno("can't commit", state);
    ::unlink(tmpLink.c_str());
    fs::remove_all(gen, ec);
    return false;
  }
  if (!SyncDir(dir_, why)) return false;
  if (!generationName_.empty()) fs::remove_all(dir_ + "/" + generationName_, ec);
  generation_ = next;
  generationName_ = genName;
  hasManifest_ = true;
  sums_ = std::move(sums);
  return true;
}

}  // namespace olagent
