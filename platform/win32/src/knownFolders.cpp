// The known-folder manager and its folder objects. A known folder's location is the same
// "User Shell Folders" value that the shell reads: Downloads under its GUID name, Documents
// under "Personal". Objects are reference counted for real and counted live as "COM"; every
// method is traced and can be made to fail under its own name ("IKnownFolder::SetPath").
#include <atomic>
#include <cstring>
#include <thread>

#include "internal.h"

namespace win32emu {
namespace {

constexpr HRESULT kWrongThread = static_cast<HRESULT>(0x8001010Eu);  // RPC_E_WRONG_THREAD

struct FolderInfo {
  const KNOWNFOLDERID* id;
  const char16_t* valueName;
  KF_REDIRECTION_CAPABILITIES Settings::*caps;
};

const FolderInfo* FindFolder(REFKNOWNFOLDERID id) {
  static const FolderInfo kFolders[] = {
      {&FOLDERID_Downloads, u"{374DE290-123F-4565-9164-39C4925E467B}",
       &Settings::downloadsRedirectionCaps},
      {&FOLDERID_Documents, u"Personal", &Settings::documentsRedirectionCaps},
  };
  for (const auto& f : kFolders) {
    if (*f.id == id) return &f;
  }
  return nullptr;
}

// Reference counting, QueryInterface for IUnknown and the object's own interface, the live
// count and the apartment rule: an object made in a single-threaded apartment answers only
// the thread that made it.
template <class I>
class ComObject : public I {
 public:
  ComObject(const char* name, const IID& iid)
      : name_(name), iid_(iid), owner_(std::this_thread::get_id()),
        sta_(detail::ComApartmentIsSingleThreaded()) {
    kit::Live("COM", +1);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const std::string call = name_ + "::QueryInterface";
    auto done = [&](HRESULT hr) {
      kit::Trace(call.c_str(), detail::GuidText(riid), Hr(hr));
      return hr;
    };
    if (!ppv) return done(E_POINTER);
    *ppv = nullptr;
    if (HRESULT hr = Enter(call); hr != S_OK) return done(hr);
    if (riid != IID_IUnknown && riid != iid_) return done(E_NOINTERFACE);
    AddRef();
    *ppv = static_cast<I*>(this);
    return done(S_OK);
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    kit::Trace((name_ + "::Release").c_str(), "", std::to_string(left));
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~ComObject() override { kit::Live("COM", -1); }

  // Asks for an armed fault of the method, then checks the calling thread.
  HRESULT Enter(const std::string& call) {
    int64_t r = 0;
    if (kit::Fault(call.c_str(), &r)) return static_cast<HRESULT>(r);
    if (sta_ && std::this_thread::get_id() != owner_) return kWrongThread;
    return S_OK;
  }

  const std::string name_;

 private:
  const IID iid_;
  const std::thread::id owner_;
  const bool sta_;
  std::atomic<ULONG> refs_{1};
};

class KnownFolder final : public ComObject<IKnownFolder> {
 public:
  explicit KnownFolder(const FolderInfo& info) : ComObject("IKnownFolder", IID_IKnownFolder), info_(info) {}

  HRESULT STDMETHODCALLTYPE GetId(KNOWNFOLDERID* pkfid) override {
    auto done = [&](HRESULT hr) {
      kit::Trace("IKnownFolder::GetId", "", Hr(hr));
      return hr;
    };
    if (HRESULT hr = Enter("IKnownFolder::GetId"); hr != S_OK) return done(hr);
    if (!pkfid) return done(E_POINTER);
    *pkfid = *info_.id;
    return done(S_OK);
  }

  // The recorded location in a CoTaskMemAlloc block. KF_FLAG_DONT_VERIFY: whether or not the
  // folder exists; without it a missing folder is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  // KF_FLAG_CREATE makes the folder when it can. KF_FLAG_DEFAULT_PATH: the layout's default
  // location instead of the recorded one.
  HRESULT STDMETHODCALLTYPE GetPath(DWORD dwFlags, LPWSTR* ppszPath) override {
    std::u16string path;
    auto done = [&](HRESULT hr) {
      kit::Trace("IKnownFolder::GetPath", kit::Hex(dwFlags),
                 Hr(hr) + (SUCCEEDED(hr) ? " " + detail::W(path) : ""));
      return hr;
    };
    if (ppszPath) *ppszPath = nullptr;
    if (HRESULT hr = Enter("IKnownFolder::GetPath"); hr != S_OK) return done(hr);
    if (!ppszPath) return done(E_POINTER);
    path = (dwFlags & KF_FLAG_DEFAULT_PATH) != 0 ? detail::UserShellFolderDefaultPath(info_.valueName)
                                                 : detail::UserShellFolderPath(info_.valueName);
    if (dwFlags & KF_FLAG_CREATE) CreateGuestFolder(path);
    if ((dwFlags & KF_FLAG_DONT_VERIFY) == 0 && !detail::FolderExists(path)) {
      return done(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    const size_t bytes = (path.size() + 1) * sizeof(WCHAR);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!out) return done(E_OUTOFMEMORY);
    std::memcpy(out, path.c_str(), bytes);
    *ppszPath = out;
    return done(S_OK);
  }

  // Records the new location as the folder's "User Shell Folders" value, REG_EXPAND_SZ,
  // with the text exactly as given. A folder whose capabilities refuse redirection answers
  // E_ACCESSDENIED and keeps its location.
  HRESULT STDMETHODCALLTYPE SetPath(DWORD dwFlags, LPCWSTR pszPath) override {
    auto done = [&](HRESULT hr) {
      kit::Trace("IKnownFolder::SetPath", kit::Hex(dwFlags) + ", " + detail::W(pszPath), Hr(hr));
      return hr;
    };
    if (HRESULT hr = Enter("IKnownFolder::SetPath"); hr != S_OK) return done(hr);
    if (!pszPath) return done(E_INVALIDARG);
    if (!Redirectable()) return done(E_ACCESSDENIED);
    detail::WriteUserShellFolder(info_.valueName, pszPath);
    return done(S_OK);
  }

  HRESULT STDMETHODCALLTYPE GetRedirectionCapabilities(KF_REDIRECTION_CAPABILITIES* pCapabilities) override {
    KF_REDIRECTION_CAPABILITIES caps = 0;
    auto done = [&](HRESULT hr) {
      kit::Trace("IKnownFolder::GetRedirectionCapabilities", "",
                 Hr(hr) + (SUCCEEDED(hr) ? " " + kit::Hex(caps) : ""));
      return hr;
    };
    if (HRESULT hr = Enter("IKnownFolder::GetRedirectionCapabilities"); hr != S_OK) return done(hr);
    if (!pCapabilities) return done(E_POINTER);
    caps = Caps();
    *pCapabilities = caps;
    return done(S_OK);
  }

 private:
  KF_REDIRECTION_CAPABILITIES Caps() const {
    Guest& g = TheGuest();
    std::lock_guard<std::recursive_mutex> lock(g.mu);
    return g.settings.*info_.caps;
  }
  bool Redirectable() const {
    const KF_REDIRECTION_CAPABILITIES caps = Caps();
    return (caps & KF_REDIRECTION_CAPABILITIES_ALLOW_ALL) != 0 &&
           (caps & KF_REDIRECTION_CAPABILITIES_DENY_ALL) == 0;
  }

  const FolderInfo& info_;
};

class KnownFolderManager final : public ComObject<IKnownFolderManager> {
 public:
  KnownFolderManager() : ComObject("IKnownFolderManager", IID_IKnownFolderManager) {}

  // Downloads and Documents; any other id is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  HRESULT STDMETHODCALLTYPE GetFolder(REFKNOWNFOLDERID rfid, IKnownFolder** ppkf) override {
    auto done = [&](HRESULT hr) {
      kit::Trace("IKnownFolderManager::GetFolder", detail::GuidText(rfid), Hr(hr));
      return hr;
    };
    if (ppkf) *ppkf = nullptr;
    if (HRESULT hr = Enter("IKnownFolderManager::GetFolder"); hr != S_OK) return done(hr);
    if (!ppkf) return done(E_POINTER);
    const FolderInfo* info = FindFolder(rfid);
    if (!info) return done(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    *ppkf = new KnownFolder(*info);
    return done(S_OK);
  }
};

}  // namespace

namespace detail {

// The new object's one reference is the caller's.
HRESULT CreateKnownFolderManager(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IKnownFolderManager) return E_NOINTERFACE;
  *ppv = static_cast<IKnownFolderManager*>(new KnownFolderManager);
  return S_OK;
}

}  // namespace detail
}  // namespace win32emu
