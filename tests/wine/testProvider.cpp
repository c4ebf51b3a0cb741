// A network provider for tests: it lets the system's own multiple provider router (mpr.dll)
// connect, remember, find and cancel drive letters of the shared-folders root where no real
// redirector exists (Wine). It implements the documented Network Provider API for disk
// connections only, in UTF-16, and redirects nothing: a "connection" is an entry of its table.
//
// Its settings and its table live under its service key, so that every process of the
// machine (each loads its own copy of the provider) sees the same connections:
//   HKLM\System\CurrentControlSet\Services\YeltTestNP\NetworkProvider
//     Root          REG_SZ  the shared-folders root, e.g. \\yeltsrv\Shared Folders
//   HKLM\System\CurrentControlSet\Services\YeltTestNP\Connections
//     "<X>:"        REG_SZ  the remote name the letter is connected to
// A remote name can be connected when it is the root or a share right below it, i.e. a
// folder that exists there; any other name is refused with WN_BAD_NETNAME.
#include <windows.h>
#include <winnetwk.h>
// npapi.h declares the entry points without C linkage of its own.
extern "C" {
#include <npapi.h>
}

#include <string>

#include "winOwners.h"

namespace {

const WCHAR kProviderKey[] = L"System\\CurrentControlSet\\Services\\YeltTestNP\\NetworkProvider";
const WCHAR kConnectionsKey[] = L"System\\CurrentControlSet\\Services\\YeltTestNP\\Connections";
const WCHAR kRootValue[] = L"Root";
constexpr DWORD kNetType = 0x00430000;  // the network type reported to the router (high word)
constexpr DWORD kDriverVersion = 1;
constexpr DWORD kStarted = 1;  // WNNC_START: the network is running

std::wstring Upper(std::wstring s) {
  if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return Upper(a) == Upper(b); }

std::wstring WithoutTrailingBackslash(std::wstring s) {
  if (!s.empty() && s.back() == L'\\') s.pop_back();
  return s;
}

// A REG_SZ value, or "" when it is missing or not text.
std::wstring ReadText(HKEY key, const WCHAR* name) {
  WCHAR text[MAX_PATH + 1] = {};
  DWORD type = REG_NONE;
  DWORD bytes = sizeof text - sizeof(WCHAR);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  return std::wstring(text);
}

std::wstring ConfiguredRoot() {
  UniqueHkey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return WithoutTrailingBackslash(ReadText(key.Get(), kRootValue));
}

// The root itself, or one existing folder right below it.
bool CanConnect(const std::wstring& remoteName) {
  std::wstring root = ConfiguredRoot();
  std::wstring remote = WithoutTrailingBackslash(remoteName);
  if (root.empty() || remote.empty()) return false;
  if (EqualNoCase(remote, root)) return true;
  if (remote.size() <= root.size() + 1 || remote[root.size()] != L'\\' ||
      !EqualNoCase(remote.substr(0, root.size()), root)) {
    return false;
  }
  if (remote.find(L'\\', root.size() + 1) != std::wstring::npos) return false;
  DWORD attributes = GetFileAttributesW(remote.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "X:" in upper case for a local device name "x:" / "X:"; "" for anything else.
std::wstring DriveName(const WCHAR* localName) {
  if (localName == nullptr) return std::wstring();
  std::wstring name(localName);
  if (name.size() != 2 || name[1] != L':') return std::wstring();
  WCHAR letter = name[0];
  if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) return std::wstring();
  return Upper(name);
}

DWORD OpenConnections(REGSAM access, UniqueHkey* key) {
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConnectionsKey, 0, nullptr, 0, access, nullptr, key->Put(),
                         nullptr);
}

// The remote name a drive is connected to, or "" when it has none.
std::wstring ConnectionOf(const std::wstring& drive) {
  UniqueHkey key;
  if (OpenConnections(KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::wstring();
  return ReadText(key.Get(), drive.c_str());
}

}  // namespace

extern "C" {

// What this provider can do: connections only (no enumeration, no UI).
DWORD APIENTRY NPGetCaps(DWORD nIndex) {
  switch (nIndex) {
    case WNNC_SPEC_VERSION:
      return WNNC_SPEC_VERSION51;
    case WNNC_NET_TYPE:
      return kNetType;
    case WNNC_DRIVER_VERSION:
      return kDriverVersion;
    case WNNC_CONNECTION:
      return WNNC_CON_ADDCONNECTION | WNNC_CON_ADDCONNECTION3 | WNNC_CON_CANCELCONNECTION |
             WNNC_CON_GETCONNECTIONS;
    case WNNC_START:
      return kStarted;
    default:
      return 0;
  }
}

// Connects a drive letter (or, without one, makes a deviceless connection, which leaves
// nothing to find or cancel by letter). The user name and password are not checked.
DWORD APIENTRY NPAddConnection3(HWND, LPNETRESOURCEW lpNetResource, LPWSTR, LPWSTR, DWORD) {
  if (lpNetResource == nullptr || lpNetResource->lpRemoteName == nullptr) return WN_BAD_POINTER;
  if (lpNetResource->dwType != RESOURCETYPE_DISK && lpNetResource->dwType != RESOURCETYPE_ANY) {
    return WN_BAD_DEV_TYPE;
  }
  if (!CanConnect(lpNetResource->lpRemoteName)) return WN_BAD_NETNAME;
  const WCHAR* local = lpNetResource->lpLocalName;
  if (local == nullptr || local[0] == 0) return WN_SUCCESS;
  std::wstring drive = DriveName(local);
  if (drive.empty()) return WN_BAD_LOCALNAME;
  if (!ConnectionOf(drive).empty()) return WN_ALREADY_CONNECTED;
  UniqueHkey key;
  if (OpenConnections(KEY_SET_VALUE, &key) != ERROR_SUCCESS) return WN_OUT_OF_MEMORY;
  std::wstring remote(lpNetResource->lpRemoteName);
  if (RegSetValueExW(key.Get(), drive.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(remote.c_str()),
                     static_cast<DWORD>((remote.size() + 1) * sizeof(WCHAR))) != ERROR_SUCCESS) {
    return WN_OUT_OF_MEMORY;
  }
  return WN_SUCCESS;
}

DWORD APIENTRY NPAddConnection(LPNETRESOURCEW lpNetResource, LPWSTR lpPassword, LPWSTR lpUserName) {
  return NPAddConnection3(nullptr, lpNetResource, lpPassword, lpUserName, 0);
}

// Cancels a drive letter's connection. Open files are not tracked, so force changes nothing.
DWORD APIENTRY NPCancelConnection(LPWSTR lpName, BOOL) {
  std::wstring drive = DriveName(lpName);
  if (drive.empty() || ConnectionOf(drive).empty()) return WN_NOT_CONNECTED;
  UniqueHkey key;
  if (OpenConnections(KEY_SET_VALUE, &key) != ERROR_SUCCESS ||
      RegDeleteValueW(key.Get(), drive.c_str()) != ERROR_SUCCESS) {
    return WN_NOT_CONNECTED;
  }
  return WN_SUCCESS;
}

// The remote name of a connected drive letter; *lpnBufferLen counts characters, the NUL
// included.
DWORD APIENTRY NPGetConnection(LPWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnBufferLen) {
  if (lpnBufferLen == nullptr) return WN_BAD_POINTER;
  std::wstring drive = DriveName(lpLocalName);
  if (drive.empty()) return WN_BAD_LOCALNAME;
  std::wstring remote = ConnectionOf(drive);
  if (remote.empty()) return WN_NOT_CONNECTED;
  DWORD needed = static_cast<DWORD>(remote.size() + 1);
  if (lpRemoteName == nullptr || *lpnBufferLen < needed) {
    *lpnBufferLen = needed;
    return WN_MORE_DATA;
  }
  CopyMemory(lpRemoteName, remote.c_str(), needed * sizeof(WCHAR));
  return WN_SUCCESS;
}

}  // extern "C"
