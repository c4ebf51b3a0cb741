// The guest's files: path joining, existence, deletion, and the attributes and foreign
// handles that decide whether a file may go.
//
// PathAppendW behaves as shlwapi's does: the second part loses its leading backslashes
// (unless it is a UNC path) and is joined with exactly one backslash; "." and ".." parts are
// canonicalised away (".." never climbs above a drive root or a UNC server); a second part
// that is absolute by itself (a UNC path, or one with a drive letter) replaces the first.
// A result that would not fit in MAX_PATH code units with its NUL fails: FALSE, and the
// buffer is left holding "".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <vector>

#include "internal.h"
#include "win32emu/files.h"

namespace win32emu {
namespace {

using detail::W;
namespace fs = std::filesystem;

FileRecords& Records() {
  static FileRecords* records = new FileRecords;  // never destroyed: used up to exit
  return *records;
}

bool IsSep(char16_t c) { return c == u'\\'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool HasDrive(std::u16string_view p) { return p.size() >= 2 && IsLetter(p[0]) && p[1] == u':'; }
bool IsUnc(std::u16string_view p) { return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]); }

// Removes "." and ".." parts. The root ("X:\", "X:", "\", the UNC server "\\srv\") stays.
std::u16string Canonicalize(std::u16string_view path) {
  std::u16string root;
  size_t pos = 0;
  bool serverFixed = false;
  if (IsUnc(path)) {
    root = u"\\\\";
    pos = 2;
    serverFixed = true;
  } else if (HasDrive(path)) {
    root = path.substr(0, 2);
    pos = 2;
    if (pos < path.size() && IsSep(path[pos])) {
      root += u'\\';
      ++pos;
    }
  } else if (!path.empty() && IsSep(path[0])) {
    root = u"\\";
    pos = 1;
  }
  std::vector<std::u16string_view> parts;
  size_t keep = 0;  // parts that ".." may not remove (the UNC server)
  while (pos <= path.size()) {
    size_t end = path.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (parts.size() > keep) parts.pop_back();
      continue;
    }
    parts.push_back(part);
    if (serverFixed && parts.size() == 1) keep = 1;
  }
  std::u16string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += parts[i];
  }
  if (!parts.empty() && IsSep(path.back())) out += u'\\';
  return out;
}

std::u16string Combine(std::u16string_view base, std::u16string_view more) {
  if (IsUnc(more)) return Canonicalize(more);
  while (!more.empty() && IsSep(more[0])) more.remove_prefix(1);
  if (HasDrive(more)) return Canonicalize(more);
  if (more.empty()) return Canonicalize(base);
  std::u16string joined(base);
  if (!joined.empty() && !IsSep(joined.back())) joined += u'\\';
  joined += more;
  return Canonicalize(joined);
}

std::string Err(DWORD code) { return "0 (err " + std::to_string(code) + ")"; }

}  // namespace

FileRecords& Files() {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  FileRecords& r = Records();
  if (r.fsRoot != TheGuest().fsRoot) {
    r = FileRecords{};
    r.fsRoot = TheGuest().fsRoot;
  }
  return r;
}

std::u16string FileKey(std::u16string_view windowsPath) {
  std::u16string key(windowsPath);
  for (char16_t& c : key) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c == u'/') c = u'\\';
  }
  return key;
}

DWORD FileAttributes(std::u16string_view windowsPath) {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  auto& attrs = Files().attributes;
  auto it = attrs.find(FileKey(windowsPath));
  return it == attrs.end() || it->second == 0 ? kFileAttributeNormal : it->second;
}

void SetFileAttributes(std::u16string_view windowsPath, DWORD attributes) {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  auto& attrs = Files().attributes;
  attributes &= ~kFileAttributeNormal;
  if (attributes == 0) {
    attrs.erase(FileKey(windowsPath));
  } else {
    attrs[FileKey(windowsPath)] = attributes;
  }
}

void HoldFileOpen(std::u16string_view windowsPath) {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  int& held = Files().heldOpen[FileKey(windowsPath)];
  if (held < std::numeric_limits<int>::max()) ++held;  // saturates, as the count is saved
}

void ReleaseHeldFile(std::u16string_view windowsPath) {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  auto& held = Files().heldOpen;
  auto it = held.find(FileKey(windowsPath));
  if (it != held.end() && --it->second <= 0) held.erase(it);
}

void ResetFiles() {
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  FileRecords& r = Files();
  r.attributes.clear();
  r.heldOpen.clear();
}

namespace detail {

DWORD FileBlockedReason(std::u16string_view windowsPath) {
  FileRecords& r = Files();
  std::u16string key = FileKey(windowsPath);
  // The foreign handle is met first: deleting opens the file, and that open is refused.
  if (r.heldOpen.count(key) != 0) return ERROR_SHARING_VIOLATION;
  auto it = r.attributes.find(key);
  if (it != r.attributes.end() && (it->second & kFileAttributeReadOnly) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

void ForgetFile(std::u16string_view windowsPath) {
  FileRecords& r = Files();
  std::u16string key = FileKey(windowsPath);
  r.attributes.erase(key);
  r.heldOpen.erase(key);
}

}  // namespace detail
}  // namespace win32emu

using win32emu::TheGuest;
using win32emu::detail::W;

extern "C" {

BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
  std::string args = W(pszPath) + ", " + W(pszMore);
  int64_t r = 0;
  if (kit::Fault("PathAppendW", &r)) {
    if (pszPath) pszPath[0] = 0;
    kit::Trace("PathAppendW", args, "0");
    return FALSE;
  }
  if (!pszPath || !pszMore) {
    kit::Trace("PathAppendW", args, "0");
    return FALSE;
  }
  std::u16string out = win32emu::Combine(pszPath, pszMore);
  if (out.size() >= MAX_PATH) {
    pszPath[0] = 0;
    kit::Trace("PathAppendW", args, "0");
    return FALSE;
  }
  out.copy(pszPath, out.size());
  pszPath[out.size()] = 0;
  kit::Trace("PathAppendW", args, "1 " + W(pszPath));
  return TRUE;
}

BOOL WINAPI PathFileExistsW(LPCWSTR pszPath) {
  std::string args = W(pszPath);
  int64_t r = 0;
  if (kit::Fault("PathFileExistsW", &r)) {
    SetLastError(static_cast<DWORD>(r != 0 ? r : ERROR_FILE_NOT_FOUND));
    kit::Trace("PathFileExistsW", args, "0");
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  bool exists = false;
  DWORD error = ERROR_FILE_NOT_FOUND;
  if (pszPath && win32emu::detail::IsUncPath(pszPath)) {
    bool isFolder = false;
    error = win32emu::detail::UncFileAnswer(pszPath, &isFolder);
    exists = error == ERROR_SUCCESS;
  } else {
    std::string host = pszPath ? win32emu::HostPath(pszPath) : std::string();
    std::error_code ec;
    exists = !host.empty() && std::filesystem::exists(std::filesystem::symlink_status(host, ec));
  }
  if (!exists) SetLastError(error);
  kit::Trace("PathFileExistsW", args, exists ? "1" : "0");
  return exists ? TRUE : FALSE;
}

// Fails as Windows does: ERROR_FILE_NOT_FOUND for a missing file, ERROR_PATH_NOT_FOUND for a
// missing folder or a path the guest can't reach (through a link on the host), ERROR_ACCESS_DENIED for a read-only file or a folder, and
// ERROR_SHARING_VIOLATION while another process holds the file open. A UNC path is answered
// by the redirector (its error, or a folder).
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string args = W(lpFileName);
  auto fail = [&](DWORD code) {
    SetLastError(code);
    kit::Trace("DeleteFileW", args, win32emu::Err(code));
    return FALSE;
  };
  int64_t r = 0;
  if (kit::Fault("DeleteFileW", &r)) return fail(static_cast<DWORD>(r != 0 ? r : ERROR_ACCESS_DENIED));
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  if (win32emu::detail::IsUncPath(lpFileName)) {
    // What answers on a share is a folder, never a file the guest may delete.
    bool isFolder = false;
    DWORD answer = win32emu::detail::UncFileAnswer(lpFileName, &isFolder);
    return fail(answer == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : answer);
  }
  std::string host = win32emu::HostPath(lpFileName);
  win32emu::detail::HostEntry entry;
  if (host.empty() || !win32emu::detail::OpenHostEntry(host, false, &entry)) {
    return fail(ERROR_PATH_NOT_FOUND);
  }
  struct stat st {};
  if (::fstatat(entry.dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(ERROR_FILE_NOT_FOUND);
  }
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (DWORD why = win32emu::detail::FileBlockedReason(lpFileName); why != ERROR_SUCCESS) {
    return fail(why);
  }
  if (::unlinkat(entry.dir.Get(), entry.name.c_str(), 0) != 0) return fail(ERROR_ACCESS_DENIED);
  win32emu::detail::ForgetFile(lpFileName);
  kit::Trace("DeleteFileW", args, "1");
  return TRUE;
}

}  // extern "C"
