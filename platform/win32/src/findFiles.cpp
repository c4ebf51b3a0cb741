// Listing a folder of the guest: FindFirstFileW, FindNextFileW, FindClose.
//
// As on Windows, the last part of the path is a pattern (* any run, ? any one character,
// matched without case), a folder other than a drive's root lists "." and ".." too, and a
// find handle is INVALID_HANDLE_VALUE on failure. The entries are read when the handle is
// opened, sorted by name without case as NTFS gives them. The folder is opened by walking
// down without following a host link, and an entry that is a link on the host is not a
// file of the guest: it is left out. A UNC folder is listed from the network model: its
// folders (see detail::UncFileAnswer), or the redirector's error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "internal.h"
#include "win32emu/files.h"

namespace win32emu {
namespace {

using detail::W;

struct Found {
  std::u16string name;
  DWORD attributes = 0;
  uint64_t size = 0;
};

struct FindState {
  std::vector<Found> entries;
  size_t next = 0;
};

// Open find handles; a handle is the address of its FindState.
std::set<FindState*>& Finds() {
  static auto* open = new std::set<FindState*>;  // never destroyed: used up to exit
  return *open;
}

// Whether `name` matches `pattern` (* and ?), case folded as Windows names files.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || detail::FoldCase(pattern[p]) == detail::FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Reads the folder's entries that match; false with the Windows error when the folder
// can't be listed.
bool ListFolder(std::u16string_view folder, std::u16string_view pattern, std::vector<Found>* out, DWORD* error) {
  if (detail::IsUncPath(folder)) {
    bool isFolder = false;
    DWORD answer = detail::UncFileAnswer(folder, &isFolder);
    if (answer != ERROR_SUCCESS || !isFolder) {
      *error = answer == ERROR_FILE_NOT_FOUND || answer == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : answer;
      return false;
    }
    std::vector<std::u16string> names = {u".", u".."};
    for (std::u16string& name : detail::UncFolderEntries(folder)) names.push_back(std::move(name));
    for (const std::u16string& name : names) {
      if (Matches(pattern, name)) out->push_back({name, FILE_ATTRIBUTE_DIRECTORY, 0});
    }
    std::sort(out->begin(), out->end(), [](const Found& a, const Found& b) { return FileKey(a.name) < FileKey(b.name); });
    return true;
  }
  std::string host = HostPath(folder);
  detail::HostEntry entry;
  if (host.empty() || !detail::OpenHostEntry(host, false, &entry)) return (*error = ERROR_PATH_NOT_FOUND), false;
  detail::UniqueFd fd(::openat(entry.dir.Get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return (*error = ERROR_PATH_NOT_FOUND), false;
  int dirFd = fd.Get();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.Release()), &::closedir);
  if (!dir) {
    ::close(dirFd);
    return (*error = ERROR_ACCESS_DENIED), false;
  }
  // A drive's root ("C:" or "C:\") has no "." and "..".
  std::u16string_view rest = folder.substr(std::min<size_t>(2, folder.size()));
  bool isRoot = std::all_of(rest.begin(), rest.end(), IsSeparator);
  std::u16string prefix = std::u16string(folder);
  if (prefix.empty() || !IsSeparator(prefix.back())) prefix += u'\\';
  while (const dirent* d = ::readdir(dir.get())) {
    std::string name = d->d_name;
    bool dots = name == "." || name == "..";
    if (dots && isRoot) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    std::u16string wide = kit::Utf8ToUtf16Lossy(name);
    if (wide.size() >= MAX_PATH || !Matches(pattern, wide)) continue;
    Found f;
    f.name = wide;
    if (S_ISDIR(st.st_mode)) {
      f.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      f.attributes = FileAttributes(prefix + wide);
      f.size = static_cast<uint64_t>(st.st_size);
    }
    out->push_back(std::move(f));
  }
  std::sort(out->begin(), out->end(), [](const Found& a, const Found& b) {
    return FileKey(a.name) < FileKey(b.name);
  });
  return true;
}

void Fill(const Found& f, WIN32_FIND_DATAW* data) {
  *data = {};
  data->dwFileAttributes = f.attributes;
  data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(f.size);
  f.name.copy(data->cFileName, f.name.size());
}

}  // namespace
}  // namespace win32emu

using namespace win32emu;

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  std::string args = W(lpFileName);
  auto fail = [&](DWORD code) {
    SetLastError(code);
    kit::Trace("FindFirstFileW", args, "INVALID_HANDLE_VALUE (err " + std::to_string(code) + ")");
    return INVALID_HANDLE_VALUE;
  };
  int64_t r = 0;
  if (kit::Fault("FindFirstFileW", &r)) return fail(static_cast<DWORD>(r != 0 ? r : ERROR_ACCESS_DENIED));
  if (lpFileName == nullptr || lpFindFileData == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::u16string_view path(lpFileName);
  size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos || cut + 1 == path.size()) return fail(ERROR_PATH_NOT_FOUND);
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  auto state = std::make_unique<FindState>();
  DWORD error = ERROR_SUCCESS;
  if (!ListFolder(path.substr(0, cut), path.substr(cut + 1), &state->entries, &error)) return fail(error);
  if (state->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
  Fill(state->entries[state->next++], lpFindFileData);
  HANDLE h = state.get();
  Finds().insert(state.release());
  kit::Live("FindFile", +1);
  kit::Trace("FindFirstFileW", args, kit::Hex(reinterpret_cast<uintptr_t>(h)) + " " + W(lpFindFileData->cFileName));
  return h;
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto fail = [&](DWORD code) {
    SetLastError(code);
    kit::Trace("FindNextFileW", "", "0 (err " + std::to_string(code) + ")");
    return FALSE;
  };
  int64_t r = 0;
  if (kit::Fault("FindNextFileW", &r)) return fail(static_cast<DWORD>(r != 0 ? r : ERROR_ACCESS_DENIED));
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  auto it = Finds().find(static_cast<FindState*>(hFindFile));
  if (it == Finds().end()) return fail(ERROR_INVALID_HANDLE);
  if (lpFindFileData == nullptr) return fail(ERROR_INVALID_PARAMETER);
  FindState& s = **it;
  if (s.next >= s.entries.size()) return fail(ERROR_NO_MORE_FILES);
  Fill(s.entries[s.next++], lpFindFileData);
  kit::Trace("FindNextFileW", "", "1 " + W(lpFindFileData->cFileName));
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  int64_t r = 0;
  bool faulted = kit::Fault("FindClose", &r);
  std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
  auto it = Finds().find(static_cast<FindState*>(hFindFile));
  if (it == Finds().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    kit::Trace("FindClose", "", "0 (err 6)");
    return FALSE;
  }
  // The handle goes even when the call reports a failure, as a handle Windows closes does.
  delete *it;
  Finds().erase(it);
  kit::Live("FindFile", -1);
  if (faulted) {
    SetLastError(static_cast<DWORD>(r != 0 ? r : ERROR_INVALID_HANDLE));
    kit::Trace("FindClose", "", "0 (err " + std::to_string(r != 0 ? r : ERROR_INVALID_HANDLE) + ")");
    return FALSE;
  }
  kit::Trace("FindClose", "", "1");
  return TRUE;
}

}  // extern "C"
