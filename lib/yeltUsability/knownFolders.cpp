// Reading and setting a known folder's location through the known-folder manager. Each call
// makes its own manager and releases it, and the folder, before it returns.
#include "knownFolders.h"

#include "oltools/oltools.h"
#include "winOwners.h"

namespace yu {

namespace {

// HRESULTs print as unsigned hexadecimal.
unsigned Hex(HRESULT hr) { return static_cast<uint32_t>(hr); }

// Allow bits are the low byte, deny bits the next twelve; bits above those play no part.
bool MayRedirect(KF_REDIRECTION_CAPABILITIES caps) {
  return (caps & KF_REDIRECTION_CAPABILITIES_ALLOW_ALL) != 0 && (caps & KF_REDIRECTION_CAPABILITIES_DENY_ALL) == 0;
}

// A call that answered a success code without handing out its object has failed all the
// same; E_FAIL stands for it then, since its own code would read as success.
HRESULT Failure(HRESULT hr) { return FAILED(hr) ? hr : E_FAIL; }

// Creates the manager and asks it for the folder; logs the failing step under `op` with the
// call's own HRESULT.
HRESULT OpenKnownFolder(const char* op, REFKNOWNFOLDERID folderId,
                        ComPtr<IKnownFolderManager>& manager, ComPtr<IKnownFolder>& folder) {
  HRESULT hr = CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_ALL, IID_IKnownFolderManager,
                                manager.PutVoid());
  if (FAILED(hr) || !manager) {
    Debug("%s: Failed to create KnownFolderManager instance, hr = 0x%x\n", op, Hex(hr));
    return Failure(hr);
  }
  hr = manager->GetFolder(folderId, folder.Put());
  if (FAILED(hr) || !folder) {
    Debug("%s: Failed to get folder, hr = 0x%x\n", op, Hex(hr));
    return Failure(hr);
  }
  return hr;
}

}  // namespace


// The folder's path as a new UTF-8 string in *path, written only once GetPath has succeeded
// (null when it can't be converted). Answers GetPath's own HRESULT on success.
HRESULT YUWin32GetPathForFolderId(REFKNOWNFOLDERID folderId, DWORD flags, char** path) {
  // Declared before the manager, so that the manager is released first, then the folder.
  ComPtr<IKnownFolder> folder;
  ComPtr<IKnownFolderManager> manager;
  HRESULT hr = OpenKnownFolder(__func__, folderId, manager, folder);
  if (FAILED(hr)) return hr;
  UniqueCoMem wide;
  hr = folder->GetPath(flags, wide.Put());
  if (FAILED(hr) || !wide) {
    Debug("%s: Failed to get path, hr = 0x%x\n", __func__, Hex(hr));
    return Failure(hr);
  }
  *path = Unicode_AllocWithLength(wide.Get(), -1, OLTOOLS_ENCODING_UTF16LE);
  if (*path == nullptr) {
    Debug("%s: Failed to convert UTF16 string to UTF8\n", __func__);
    return E_OUTOFMEMORY;
  }
  return hr;
}

namespace {

// Opens the folder and asks whether its redirection capabilities allow a new path; logs the
// failing step under `op`. S_OK, or the failing call's HRESULT, or E_INVALIDARG (not allowed).
HRESULT OpenRedirectable(const char* op, REFKNOWNFOLDERID folderId, ComPtr<IKnownFolderManager>& manager,
                         ComPtr<IKnownFolder>& folder) {
  HRESULT hr = OpenKnownFolder(op, folderId, manager, folder);
  if (FAILED(hr)) return hr;
  KF_REDIRECTION_CAPABILITIES caps = 0;
  hr = folder->GetRedirectionCapabilities(&caps);
  if (FAILED(hr)) {
    Debug("%s: Failed get redirection capabilities, hr = 0x%x\n", op, Hex(hr));
    return hr;
  }
  if (!MayRedirect(caps)) {
    Debug("%s: Redirection denied/not allowed\n", op);
    return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

// What YUWin32SetPathForFolderId asks before it sets a path, without setting one: S_OK when
// the folder's redirection capabilities allow it, else the HRESULT the set would answer.
HRESULT YUWin32CanSetPathForFolderId(REFKNOWNFOLDERID folderId) {
  ComPtr<IKnownFolder> folder;
  ComPtr<IKnownFolderManager> manager;
  return OpenRedirectable(__func__, folderId, manager, folder);
}

// Sets the folder's path when its redirection capabilities allow it. Answers SetPath's
// HRESULT, or E_INVALIDARG (not allowed) / E_OUTOFMEMORY (path can't be converted) of its own.
HRESULT YUWin32SetPathForFolderId(REFKNOWNFOLDERID folderId, DWORD flags, const char* path) {
  // Declared before the manager, so that the manager is released first, then the folder.
  ComPtr<IKnownFolder> folder;
  ComPtr<IKnownFolderManager> manager;
  HRESULT hr = OpenRedirectable(__func__, folderId, manager, folder);
  if (FAILED(hr)) return hr;
  UniqueWStr wide(static_cast<WCHAR*>(Unicode_GetAllocBytes(path, OLTOOLS_ENCODING_UTF16LE)));
  if (!wide) {
    Debug("%s: Out of memory allocating UTF16 string\n", __func__);
    return E_OUTOFMEMORY;
  }
  hr = folder->SetPath(flags, wide.Get());
  if (FAILED(hr)) Debug("%s: Failed to set folder path, hr = 0x%x\n", __func__, Hex(hr));
  return hr;
}

}  // namespace yu
