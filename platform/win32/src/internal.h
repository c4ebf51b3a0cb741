// Shared internals of the Win32 emulation (not part of its interface).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/kit.h"
#include "win32emu/guest.h"
#include "win32emu/windows.h"

namespace win32emu::detail {

// Creates the shell link object (CLSID_ShellLink) for CoCreateInstance.
HRESULT CreateShellLinkObject(REFIID riid, void** ppv);
// Creates the known-folder manager (CLSID_KnownFolderManager) for CoCreateInstance.
HRESULT CreateKnownFolderManager(REFIID riid, void** ppv);
// True when COM was initialised on the calling thread.
bool ComInitializedOnThisThread();
// True when the calling thread's apartment is single-threaded (its objects answer only
// that thread).
bool ComApartmentIsSingleThreaded();
// Forgets every thread's COM initialisation (ResetGuest).
void ResetCom();
// Forgets every open registry handle (ResetGuest); their live counts go with kit's reset.
void ResetRegistryHandles();
// A new value for a kernel object's handle (threads, mutexes): never one that is open.
uintptr_t NewKernelHandle();
// Closes a mutex handle (CloseHandle); false when h is none.
bool CloseMutexHandle(uintptr_t h);
// Forgets every mutex and its handles (ResetGuest).
void ResetMutexes();

// The frame of one emulated call, as every entry point opens it: the guest's lock held for
// the call's length, the call's name and argument text kept for its one trace line, and the
// fault check. Done traces an answer (its text, then any detail) and hands it back, so that
// each way out of the call is one `return call.Done(...)`.
template <class R>
class Call {
 public:
  using Text = std::string (*)(R);
  Call(const char* name, std::string args, Text text)
      : lock_(TheGuest().mu), name_(name), args_(std::move(args)), text_(text) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // True when a fault is armed for this use of the call; *answer then holds the armed value.
  bool Faulted(R* answer) {
    int64_t r = 0;
    if (!kit::Fault(name_, &r)) return false;
    *answer = static_cast<R>(r);
    return true;
  }
  R Done(R result, const std::string& detail = std::string()) const {
    kit::Trace(name_, args_, text_(result) + detail);
    return result;
  }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  const char* name_;
  std::string args_;
  Text text_;
};

// Trace texts.
// A BOOL answer: "1" or "0".
inline std::string Flag(BOOL ok) { return ok ? "1" : "0"; }
inline std::string W(const WCHAR* s) {
  if (s == nullptr) return "null";
  std::string out(1, '"');
  out.append(kit::Utf16ToUtf8Lossy(s));
  out.push_back('"');
  return out;
}
inline std::string W(std::u16string_view s) { return W(std::u16string(s).c_str()); }
// "{4DF0C730-DF9D-4AE3-9153-AA6B82E9795A}": the registry form of a GUID.
std::string GuidText(const GUID& g);
std::u16string GuidText16(const GUID& g);

// REG_SZ-style bytes of a text, with its NUL counted.
std::vector<uint8_t> StringBytes(std::u16string_view text);
// The text of string-typed value data, up to the first NUL (or all of it).
std::u16string StringFromBytes(const std::vector<uint8_t>& data);

// %NAME% references replaced by the session environment; unknown names stay as written.
std::u16string ExpandEnvironment(std::u16string_view text);

// The current user's "User Shell Folders" value as text, unexpanded; false when absent.
bool ReadUserShellFolder(std::u16string_view valueName, std::u16string* text);
// Writes it as REG_EXPAND_SZ with the text exactly as given.
void WriteUserShellFolder(std::u16string_view valueName, std::u16string_view text);

// A shell folder of the current user by its "User Shell Folders" value name: the value
// expanded, else the layout's default ("Personal", "My Music", the Downloads GUID, ...).
std::u16string UserShellFolderPath(std::u16string_view valueName);
// The layout's default location of a "User Shell Folders" value, whatever the value holds.
std::u16string UserShellFolderDefaultPath(std::u16string_view valueName);

// True when the Windows path names an existing folder of the guest's file system.
bool FolderExists(std::u16string_view windowsPath);

// How the shared-folders redirector answers a file call on a UNC path, from the network
// model (Settings::redirectorRunning, queryRoot, shares): ERROR_SUCCESS with *isFolder for
// the root, the folders above it on its share and each listed share below it (the shares
// hold nothing else the guest can see); ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for
// anything else on the root's share; ERROR_BAD_NET_NAME for another share of its server;
// ERROR_BAD_NETPATH for another server, while the redirector is stopped, and for a path that
// isn't a UNC path. Caller holds TheGuest().mu.
DWORD UncFileAnswer(std::u16string_view path, bool* isFolder);
// The folders a UNC folder holds (none when it doesn't answer as a folder).
std::vector<std::u16string> UncFolderEntries(std::u16string_view path);
// Whether a path is one for the redirector: it starts with two separators and isn't a
// device path ("\\.\x", "\\?\C:\x"); "\\?\UNC\..." is.
bool IsUncPath(std::u16string_view path);

// An open file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    Reset(o.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The host folder that holds the last entry of a host path that HostPath made, opened by
// walking down from the drives' folder without following a symbolic link, and that entry's
// name in it. Calls that change the guest's files work on the pair, so that no link, even
// one made after HostPath looked, leads them out of the guest.
struct HostEntry {
  UniqueFd dir;
  std::string name;
};
// False (errno set) when a folder on the way is missing, not a folder, or a link. With
// `makeFolders`, missing folders on the way are made.
bool OpenHostEntry(const std::string& hostPath, bool makeFolders, HostEntry* entry);

}  // namespace win32emu::detail

namespace win32emu {

// An HRESULT as the trace shows it.
inline std::string Hr(HRESULT hr) { return kit::Hex(static_cast<uint32_t>(hr)); }

}  // namespace win32emu
