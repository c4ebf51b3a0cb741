// The shell link class (CLSID_ShellLink): IShellLinkW and IPersistFile on one object with one
// reference count. Each interface is a face of its own, so that a Release is traced under
// the name of the interface it was called through and a test can check the order.
//
// IPersistFile::Save writes a Shell Link file in the published binary layout: the header,
// a LinkInfo block (the network location of a UNC target, or the volume and local path of a
// drive target), the description as NAME_STRING, and the terminal block. Windows and
// lnkinfo read it. The fault "IPersistFile::Save" makes Save answer the armed HRESULT
// (S_FALSE, E_ACCESSDENIED, ...) without writing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "internal.h"
#include "win32emu/files.h"

namespace win32emu::detail {
namespace {

// --- The file format -------------------------------------------------------------------------

constexpr uint32_t kHeaderSize = 0x4C;
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kHasLinkInfo = 0x00000002;
constexpr uint32_t kHasName = 0x00000004;
constexpr uint32_t kHasRelativePath = 0x00000008;
constexpr uint32_t kIsUnicode = 0x00000080;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr uint32_t kLinkInfoHeaderWithUnicode = 0x24;  // carries the two Unicode offsets
constexpr uint32_t kNetworkLinkHeader = 0x1C;          // carries the two Unicode offsets
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kVolumeSerial = 0x59454C54;

class Bytes {
 public:
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void Raw(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) data_.push_back(b[i]);  // hosts are little-endian
  }
  // A NUL-terminated string in the system code page: ASCII, others as '?'.
  void Ansi(const std::u16string& s) {
    for (char16_t c : s) data_.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
    data_.push_back(0);
  }
  void Wide(const std::u16string& s, bool nul) {
    for (char16_t c : s) U16(c);
    if (nul) U16(0);
  }
  void Append(const Bytes& o) { data_.insert(data_.end(), o.data_.begin(), o.data_.end()); }
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

uint32_t AnsiSize(const std::u16string& s) { return static_cast<uint32_t>(s.size() + 1); }
uint32_t WideSize(const std::u16string& s) { return static_cast<uint32_t>(2 * (s.size() + 1)); }

bool IsUncPath(const std::u16string& p) { return p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\'; }
bool IsDrivePath(const std::u16string& p) {
  return p.size() >= 2 && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) &&
         p[1] == u':';
}

// LinkInfo of a UNC target: NetName is "\\server\share", CommonPathSuffix the rest.
Bytes NetworkLinkInfo(const std::u16string& target) {
  size_t serverEnd = target.find(u'\\', 2);
  size_t shareEnd = serverEnd == std::u16string::npos ? serverEnd : target.find(u'\\', serverEnd + 1);
  std::u16string netName = target.substr(0, shareEnd);
  std::u16string suffix = shareEnd == std::u16string::npos ? u"" : target.substr(shareEnd + 1);

  Bytes net;
  uint32_t netSize = kNetworkLinkHeader + AnsiSize(netName) + WideSize(netName);
  net.U32(netSize);
  net.U32(0);                   // CommonNetworkRelativeLinkFlags: no device, no provider type
  net.U32(kNetworkLinkHeader);  // NetNameOffset
  net.U32(0);                   // DeviceNameOffset
  net.U32(0);                   // NetworkProviderType
  net.U32(kNetworkLinkHeader + AnsiSize(netName));  // NetNameOffsetUnicode
  net.U32(0);                                       // DeviceNameOffsetUnicode
  net.Ansi(netName);
  net.Wide(netName, true);

  uint32_t netOffset = kLinkInfoHeaderWithUnicode;
  uint32_t suffixOffset = netOffset + netSize;
  uint32_t suffixUnicodeOffset = suffixOffset + AnsiSize(suffix);
  Bytes info;
  info.U32(suffixUnicodeOffset + WideSize(suffix));  // LinkInfoSize
  info.U32(kLinkInfoHeaderWithUnicode);
  info.U32(kCommonNetworkRelativeLinkAndPathSuffix);
  info.U32(0);  // VolumeIDOffset
  info.U32(0);  // LocalBasePathOffset
  info.U32(netOffset);
  info.U32(suffixOffset);
  info.U32(0);  // LocalBasePathOffsetUnicode
  info.U32(suffixUnicodeOffset);
  info.Append(net);
  info.Ansi(suffix);
  info.Wide(suffix, true);
  return info;
}

// LinkInfo of a drive target: a fixed volume without a label, and the path as LocalBasePath.
Bytes LocalLinkInfo(const std::u16string& target) {
  Bytes volume;
  volume.U32(0x10 + 1);  // VolumeIDSize: the fields and the empty label
  volume.U32(kDriveFixed);
  volume.U32(kVolumeSerial);
  volume.U32(0x10);  // VolumeLabelOffset
  volume.Ansi(u"");

  std::u16string suffix;
  uint32_t volumeOffset = kLinkInfoHeaderWithUnicode;
  uint32_t baseOffset = volumeOffset + volume.Size();
  uint32_t suffixOffset = baseOffset + AnsiSize(target);
  uint32_t baseUnicodeOffset = suffixOffset + AnsiSize(suffix);
  uint32_t suffixUnicodeOffset = baseUnicodeOffset + WideSize(target);
  Bytes info;
  info.U32(suffixUnicodeOffset + WideSize(suffix));
  info.U32(kLinkInfoHeaderWithUnicode);
  info.U32(kVolumeIdAndLocalBasePath);
  info.U32(volumeOffset);
  info.U32(baseOffset);
  info.U32(0);  // CommonNetworkRelativeLinkOffset
  info.U32(suffixOffset);
  info.U32(baseUnicodeOffset);
  info.U32(suffixUnicodeOffset);
  info.Append(volume);
  info.Ansi(target);
  info.Ansi(suffix);
  info.Wide(target, true);
  info.Wide(suffix, true);
  return info;
}

void CountedString(Bytes& out, const std::u16string& s) {
  out.U16(static_cast<uint16_t>(s.size()));
  out.Wide(s, false);
}

// The whole file. A target that is neither UNC nor on a drive is kept as a relative path.
Bytes LinkFile(const std::u16string* target, const std::u16string* description) {
  bool network = target && IsUncPath(*target);
  bool local = target && !network && IsDrivePath(*target);
  bool relative = target && !network && !local;
  uint32_t flags = kIsUnicode;
  if (network || local) flags |= kHasLinkInfo;
  if (description) flags |= kHasName;
  if (relative) flags |= kHasRelativePath;

  Bytes out;
  out.U32(kHeaderSize);
  out.Raw(kLinkClsid, sizeof kLinkClsid);
  out.U32(flags);
  out.U32(0);  // FileAttributes of the target: not known
  for (int i = 0; i < 6; ++i) out.U32(0);  // creation, access and write times
  out.U32(0);  // FileSize
  out.U32(0);  // IconIndex
  out.U32(kShowNormal);
  out.U16(0);  // HotKey
  out.U16(0);  // Reserved1
  out.U32(0);  // Reserved2
  out.U32(0);  // Reserved3
  if (network) out.Append(NetworkLinkInfo(*target));
  if (local) out.Append(LocalLinkInfo(*target));
  if (description) CountedString(out, *description);
  if (relative) CountedString(out, *target);
  out.U32(0);  // TerminalBlock
  return out;
}

std::string Hr(HRESULT hr) { return kit::Hex(static_cast<uint32_t>(hr)); }

// --- The object ------------------------------------------------------------------------------

class ShellLink;

class LinkFace final : public IShellLinkW {
 public:
  explicit LinkFace(ShellLink* o) : o_(o) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR pszName) override;
  HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR pszFile) override;

 private:
  ShellLink* o_;
};

class PersistFace final : public IPersistFile {
 public:
  explicit PersistFace(ShellLink* o) : o_(o) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) override;

 private:
  ShellLink* o_;
};

constexpr HRESULT kWrongThread = static_cast<HRESULT>(0x8001010Eu);  // RPC_E_WRONG_THREAD

class ShellLink {
 public:
  ShellLink() : sta_(ComApartmentIsSingleThreaded()), thread_(std::this_thread::get_id()) {
    kit::Live("COM", +1);
  }
  ~ShellLink() { kit::Live("COM", -1); }

  // The face that answers riid, with a reference taken; E_NOINTERFACE for others.
  HRESULT Face(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellLinkW) {
      *ppv = static_cast<IShellLinkW*>(&link_);
    } else if (riid == IID_IPersistFile) {
      *ppv = static_cast<IPersistFile*>(&persist_);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // An object of a single-threaded apartment answers only the thread that made it.
  bool WrongThread() const { return sta_ && std::this_thread::get_id() != thread_; }

  HRESULT Query(const char* call, REFIID riid, void** ppv) {
    if (WrongThread()) {
      if (ppv) *ppv = nullptr;
      kit::Trace(call, GuidText(riid), Hr(kWrongThread));
      return kWrongThread;
    }
    int64_t r = 0;
    if (kit::Fault(call, &r)) {
      if (ppv) *ppv = nullptr;
      HRESULT hr = r != 0 ? static_cast<HRESULT>(r) : E_NOINTERFACE;
      kit::Trace(call, GuidText(riid), Hr(hr));
      return hr;
    }
    HRESULT hr = Face(riid, ppv);
    kit::Trace(call, GuidText(riid), Hr(hr));
    return hr;
  }

  ULONG AddRef() { return ++refs_; }

  ULONG Release(const char* call) {
    ULONG left = --refs_;
    kit::Trace(call, "", std::to_string(left));
    if (left == 0) delete this;
    return left;
  }

  HRESULT SetText(const char* call, LPCWSTR text, std::u16string& into, bool& isSet) {
    if (WrongThread()) {
      kit::Trace(call, W(text), Hr(kWrongThread));
      return kWrongThread;
    }
    int64_t r = 0;
    if (kit::Fault(call, &r)) {
      HRESULT hr = r != 0 ? static_cast<HRESULT>(r) : E_FAIL;
      kit::Trace(call, W(text), Hr(hr));
      return hr;
    }
    if (!text) {
      kit::Trace(call, W(text), Hr(E_INVALIDARG));
      return E_INVALIDARG;
    }
    into = text;
    isSet = true;
    kit::Trace(call, W(text), Hr(S_OK));
    return S_OK;
  }

  HRESULT SetDescription(LPCWSTR s) {
    return SetText("IShellLinkW::SetDescription", s, description_, hasDescription_);
  }
  HRESULT SetPath(LPCWSTR s) { return SetText("IShellLinkW::SetPath", s, path_, hasPath_); }

  HRESULT Save(LPCOLESTR file, BOOL remember) {
    std::string args = W(file) + ", " + std::to_string(remember);
    if (WrongThread()) {
      kit::Trace("IPersistFile::Save", args, Hr(kWrongThread));
      return kWrongThread;
    }
    int64_t r = 0;
    if (kit::Fault("IPersistFile::Save", &r)) {
      HRESULT hr = static_cast<HRESULT>(r);
      kit::Trace("IPersistFile::Save", args, Hr(hr));
      return hr;
    }
    HRESULT hr = Write(file);
    if (hr == S_OK && remember) curFile_ = file;
    kit::Trace("IPersistFile::Save", args, Hr(hr));
    return hr;
  }

 private:
  // The file is made in its folder as opened without following links, and never through a
  // link at its own name: a path that would leave the guest is one Save can't reach.
  HRESULT Write(LPCOLESTR file) {
    if (!file) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(TheGuest().mu);
    if (IsUncPath(file)) {
      // The shares take no file of the guest's: the redirector's error, or access denied.
      std::u16string_view path(file);
      bool isFolder = false;
      DWORD answer = UncFileAnswer(path.substr(0, path.find_last_of(u"\\/")), &isFolder);
      if (answer == ERROR_FILE_NOT_FOUND) answer = ERROR_PATH_NOT_FOUND;
      return answer == ERROR_SUCCESS ? E_ACCESSDENIED : HRESULT_FROM_WIN32(answer);
    }
    std::string host = HostPath(file);
    HostEntry entry;
    if (host.empty() || !OpenHostEntry(host, false, &entry)) {
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    struct stat st {};
    if (::fstatat(entry.dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return E_ACCESSDENIED;
    }
    if (DWORD why = FileBlockedReason(file); why != ERROR_SUCCESS) return HRESULT_FROM_WIN32(why);
    Bytes bytes = LinkFile(hasPath_ ? &path_ : nullptr, hasDescription_ ? &description_ : nullptr);
    UniqueFd out(::openat(entry.dir.Get(), entry.name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return errno == ELOOP ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : E_ACCESSDENIED;
    const uint8_t* data = bytes.Data().data();
    size_t left = bytes.Size();
    while (left > 0) {
      ssize_t n = ::write(out.Get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return E_ACCESSDENIED;
      data += n;
      left -= static_cast<size_t>(n);
    }
    return ::close(out.Release()) == 0 ? S_OK : E_ACCESSDENIED;
  }

  const bool sta_;
  const std::thread::id thread_;
  std::atomic<ULONG> refs_{0};
  LinkFace link_{this};
  PersistFace persist_{this};
  std::u16string path_;
  bool hasPath_ = false;
  std::u16string description_;
  bool hasDescription_ = false;
  std::u16string curFile_;  // the file saved with fRemember, as GetCurFile would give it
};

HRESULT LinkFace::QueryInterface(REFIID riid, void** ppv) {
  return o_->Query("IShellLinkW::QueryInterface", riid, ppv);
}
ULONG LinkFace::AddRef() { return o_->AddRef(); }
ULONG LinkFace::Release() { return o_->Release("IShellLinkW::Release"); }
HRESULT LinkFace::SetDescription(LPCWSTR s) { return o_->SetDescription(s); }
HRESULT LinkFace::SetPath(LPCWSTR s) { return o_->SetPath(s); }

HRESULT PersistFace::QueryInterface(REFIID riid, void** ppv) {
  return o_->Query("IPersistFile::QueryInterface", riid, ppv);
}
ULONG PersistFace::AddRef() { return o_->AddRef(); }
ULONG PersistFace::Release() { return o_->Release("IPersistFile::Release"); }
HRESULT PersistFace::Save(LPCOLESTR f, BOOL remember) { return o_->Save(f, remember); }

}  // namespace

HRESULT CreateShellLinkObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  auto* link = new ShellLink;
  HRESULT hr = link->Face(riid, ppv);
  if (FAILED(hr)) delete link;
  return hr;
}

}  // namespace win32emu::detail
