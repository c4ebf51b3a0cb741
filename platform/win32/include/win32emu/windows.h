// Our own declarations of the Win32 calls that the plugin makes, for the Linux build.
// Names, signatures and values are Windows' (documented API); only what the plugin and
// its stand-ins use is declared. Wide text is 16-bit: WCHAR is char16_t here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yuExport.h"

#define WINAPI
#define STDMETHODCALLTYPE
// Pastes the u prefix onto the argument, so TEXT("X:") is u"X:", an array of char16_t that matches
// WCHAR. Because of ##, a macro given as the argument is not expanded first: pass a literal.
#define TEXT(s) u##s

// --- Basic types -------------------------------------------------------------------------
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using WCHAR = char16_t;
using CHAR = char;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPWSTR = WCHAR*;
using PWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCWSTR = const WCHAR*;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;
using REGSAM = DWORD;
using HANDLE = void*;
using LPHANDLE = HANDLE*;
// Left incomplete on purpose of typing: HKEY and HWND point to different types, so mixing them up
// does not compile, while HANDLE is void* and accepts either.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HWND__;
using HWND = HWND__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// Counts the closing NUL, so a buffer of this size holds a path of at most 259 UTF-16 units.
#define MAX_PATH 260

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// --- Error codes and HRESULTs --------------------------------------------------------------
#define ERROR_SUCCESS 0L
// The L suffix makes these codes long, 64 bits wide on 64-bit Linux, while the calls return 32-bit
// DWORD or LONG. The codes are small and positive, so comparisons come out right with either type.
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_BAD_NETPATH 53L
#define ERROR_BAD_NET_NAME 67L
#define ERROR_ALREADY_ASSIGNED 85L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_BAD_DEVICE 1200L
#define ERROR_CONNECTION_UNAVAIL 1201L
#define ERROR_DEVICE_ALREADY_REMEMBERED 1202L
#define ERROR_NO_NET_OR_BAD_PATH 1203L
#define ERROR_BAD_PROVIDER 1204L
#define ERROR_EXTENDED_ERROR 1208L
#define ERROR_NO_NETWORK 1222L
#define ERROR_CANCELLED 1223L
#define ERROR_NOT_CONNECTED 2250L
#define ERROR_OPEN_FILES 2401L

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast to a signed 32-bit type makes each failure code negative (0x80004001 becomes
// -2147467263), and SUCCEEDED and FAILED look at nothing but that sign.
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)
// S_FALSE is 1 and so passes as success; a caller to whom the difference matters must compare with
// S_OK.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// Zero and negative values pass through unchanged. Another code keeps its low 16 bits and gains
// facility 7 and the failure bit: 5 (ERROR_ACCESS_DENIED) becomes 0x80070005, which is
// E_ACCESSDENIED. The argument is evaluated twice, so it must have no side effects.
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFFu) | (7u << 16) | 0x80000000u)))

extern "C" {
YU_API DWORD WINAPI GetLastError(void);
YU_API void WINAPI SetLastError(DWORD code);
}

// --- Registry --------------------------------------------------------------------------------
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
// These roots are numbers dressed as pointers, to be compared and never dereferenced. The cast
// from integer to pointer also keeps them out of constant expressions, so they can't be case
// labels.
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

#define REG_NONE 0
#define REG_SZ 1
// The text holds references such as %USERPROFILE% as written; a reader expands them itself, for
// example with ExpandEnvironmentStringsW.
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// The two WOW64 bits choose a registry view rather than grant a right; they are combined with the
// access bits in samDesired.
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// A macro with so plain a name replaces the identifier DELETE in all code after this include,
// enumerators included.
#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define SYNCHRONIZE 0x00100000
// READ_CONTROL with the query, enumerate and notify bits: 0x20000 + 0x1 + 0x8 + 0x10. KEY_WRITE is
// built likewise from READ_CONTROL, set value (0x2) and create subkey (0x4).
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

extern "C" {
YU_API LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                   DWORD dwOptions, REGSAM samDesired,
                                   const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                   LPDWORD lpdwDisposition);
YU_API LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                 PHKEY phkResult);
// lpcbData counts bytes, both in and out. A null lpData asks for the size alone, and the value may
// grow before the second call, so ERROR_MORE_DATA has to be handled there too. Stored text need
// not end in a NUL.
YU_API LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                    LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// cbData is in bytes and, for text, includes the NUL: u"X:" takes 6.
YU_API LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                  const BYTE* lpData, DWORD cbData);
YU_API LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
YU_API LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// lpcchName goes in as the buffer's size with the NUL and comes back as the length without it, so
// it must be set again before each call. A name of 255 units needs 256. Deleting keys during the
// walk shifts the indexes.
YU_API LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                 LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                 void* lpftLastWriteTime);
// The units differ: the name's length is in UTF-16 units, the data's in bytes.
YU_API LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                 LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData);
YU_API LONG WINAPI RegCloseKey(HKEY hKey);
}

// --- User profile ------------------------------------------------------------------------------
#define PT_TEMPORARY 0x00000001
#define PT_ROAMING 0x00000002
#define PT_MANDATORY 0x00000004
#define PT_ROAMING_PREEXISTING 0x00000008

extern "C" {
YU_API BOOL WINAPI GetProfileType(DWORD* dwFlags);
// Answers the size needed in characters, NUL included; a result above nSize means the text did not
// fit, and 0 means failure.
YU_API DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
}

// --- COM -----------------------------------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using KNOWNFOLDERID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
// Compares field by field. IID, CLSID and KNOWNFOLDERID are all aliases of GUID, so this serves
// each of them, and the compiler can't notice one passed in place of another.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

// This is zero, so it can't be tested for with &. A thread already set to the other model gets
// RPC_E_CHANGED_MODE, and that failed call must not be paired with CoUninitialize.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

struct YU_API IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so that a holder of an interface pointer can't delete it and has to call Release;
  // virtual, so that an implementation's own delete destroys the whole object.
  virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

extern "C" {
YU_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
YU_API void WINAPI CoUninitialize(void);
YU_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                       REFIID riid, LPVOID* ppv);
YU_API LPVOID WINAPI CoTaskMemAlloc(size_t cb);
YU_API void WINAPI CoTaskMemFree(LPVOID pv);
}

// --- Known folders -------------------------------------------------------------------------------
using KF_REDIRECTION_CAPABILITIES = DWORD;
// The allow bits fill the low byte and the deny bits lie above it, inside 0x000FFF00. An answer of
// 0xFF has no deny bit; 0x200 (denied by policy) has one and no allow bit.
#define KF_REDIRECTION_CAPABILITIES_ALLOW_ALL 0x000000FF
#define KF_REDIRECTION_CAPABILITIES_REDIRECTABLE 0x00000001
#define KF_REDIRECTION_CAPABILITIES_DENY_ALL 0x000FFF00
#define KF_REDIRECTION_CAPABILITIES_DENY_POLICY_REDIRECTED 0x00000100
#define KF_REDIRECTION_CAPABILITIES_DENY_POLICY 0x00000200
#define KF_REDIRECTION_CAPABILITIES_DENY_PERMISSIONS 0x00000400
#define KF_FLAG_DEFAULT 0x00000000
#define KF_FLAG_DEFAULT_PATH 0x00000400
#define KF_FLAG_DONT_UNEXPAND 0x00002000
#define KF_FLAG_DONT_VERIFY 0x00004000
#define KF_FLAG_CREATE 0x00008000

struct YU_API IKnownFolder : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetId(KNOWNFOLDERID* pkfid) = 0;
  // On success the caller owns the text and frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetPath(DWORD dwFlags, LPWSTR* ppszPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPath(DWORD dwFlags, LPCWSTR pszPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRedirectionCapabilities(KF_REDIRECTION_CAPABILITIES* pCapabilities) = 0;
};

struct YU_API IKnownFolderManager : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFolder(REFKNOWNFOLDERID rfid, IKnownFolder** ppkf) = 0;
};

extern "C" {
YU_API extern const CLSID CLSID_KnownFolderManager;
YU_API extern const IID IID_IKnownFolderManager;
YU_API extern const IID IID_IKnownFolder;
YU_API extern const IID IID_IUnknown;
YU_API extern const KNOWNFOLDERID FOLDERID_Downloads;
YU_API extern const KNOWNFOLDERID FOLDERID_Documents;
}

// --- Shell links ---------------------------------------------------------------------------------
struct YU_API IShellLinkW : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR pszName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR pszFile) = 0;
};

// Not related to IShellLinkW by inheritance: a link object's IPersistFile is obtained through
// QueryInterface, never by casting the pointer.
struct YU_API IPersistFile : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
};

extern "C" {
YU_API extern const CLSID CLSID_ShellLink;
YU_API extern const IID IID_IShellLinkW;
YU_API extern const IID IID_IPersistFile;
}

// --- Shell folders and paths --------------------------------------------------------------------
#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
// Separates the flags from the folder number in the low byte: CSIDL_MYMUSIC | CSIDL_FLAG_CREATE is
// 0x800d, of which 0x8000 is flag and 0x0d folder.
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

extern "C" {
// No buffer size is passed: pszPath must have room for MAX_PATH units.
YU_API HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                       LPWSTR pszPath);
YU_API HRESULT WINAPI SHSetFolderPathW(int csidl, HANDLE hToken, DWORD dwFlags, LPCWSTR pszPath);
YU_API BOOL WINAPI PathUnExpandEnvStringsW(LPCWSTR pszPath, LPWSTR pszBuf, UINT cchBuf);
YU_API BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
YU_API BOOL WINAPI PathFileExistsW(LPCWSTR pszPath);
YU_API BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
}

// --- Listing a folder ---------------------------------------------------------------------------
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first. Widen it to 64 bits before shifting by 32, then add the low half.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

extern "C" {
// Failure is INVALID_HANDLE_VALUE, not null. Success has already filled in the first entry, so a
// loop uses it before calling FindNextFileW.
YU_API HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// FALSE means the end as well as an error; GetLastError gives ERROR_NO_MORE_FILES for the end.
YU_API BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
YU_API BOOL WINAPI FindClose(HANDLE hFindFile);
}

// --- Log-off prompt and threads -------------------------------------------------------------------
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ICONINFORMATION 0x00000040
#define MB_SYSTEMMODAL 0x00001000
#define IDOK 1
#define IDCANCEL 2
// Zero, so a log-off is the absence of other action bits and can't be tested for with &.
#define EWX_LOGOFF 0x00000000
#define EWX_FORCE 0x00000004

extern "C" {
YU_API int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
YU_API BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason);
// Answers 0 on failure. The new thread may run before this returns, so whatever arglist points to
// must be ready beforehand and outlive its use. Closing the handle does not end the thread.
YU_API uintptr_t _beginthreadex(void* security, unsigned stack_size,
                                unsigned(WINAPI* start_address)(void*), void* arglist,
                                unsigned initflag, unsigned* thrdaddr);
YU_API BOOL WINAPI CloseHandle(HANDLE hObject);
}

// --- Named mutexes ------------------------------------------------------------------------------
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
// The waiter owns the mutex after this answer too and must release it, but the state it guards may
// be half changed.
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_NOT_OWNER 288L

extern "C" {
// A name that exists already still gives a valid handle; only GetLastError, with
// ERROR_ALREADY_EXISTS, tells, and bInitialOwner then grants nothing.
YU_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                  LPCWSTR lpName);
YU_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
YU_API BOOL WINAPI ReleaseMutex(HANDLE hMutex);
}

// --- Network provider and drives ----------------------------------------------------------------
#define RESOURCE_CONNECTED 0x00000001
#define RESOURCE_GLOBALNET 0x00000002
#define RESOURCE_REMEMBERED 0x00000003
#define RESOURCETYPE_ANY 0x00000000
#define RESOURCETYPE_DISK 0x00000001
#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000
#define RESOURCEUSAGE_CONNECTABLE 0x00000001
#define CONNECT_UPDATE_PROFILE 0x00000001

struct NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  // Can be null in an enumerated entry, as can the remote name, so check both before reading.
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
};
using LPNETRESOURCEW = NETRESOURCEW*;

extern "C" {
YU_API DWORD WINAPI WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage,
                                  LPNETRESOURCEW lpNetResource, LPHANDLE lphEnum);
// The entries fill the front of lpBuffer and their texts live in the same buffer, so the pointers
// last only as long as it does. lpBufferSize is in bytes.
YU_API DWORD WINAPI WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer,
                                      LPDWORD lpBufferSize);
YU_API DWORD WINAPI WNetCloseEnum(HANDLE hEnum);
YU_API DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword,
                                        LPCWSTR lpUserName, DWORD dwFlags);
YU_API DWORD WINAPI WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce);
YU_API DWORD WINAPI WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName,
                                       LPDWORD lpnLength);
// Worth calling only after ERROR_EXTENDED_ERROR, and before another network call on the thread can
// replace the details.
YU_API DWORD WINAPI WNetGetLastErrorW(LPDWORD lpError, LPWSTR lpErrorBuf, DWORD nErrorBufSize,
                                      LPWSTR lpNameBuf, DWORD nNameBufSize);
// One bit per letter from A at bit 0: a guest with only C: gives 1 << 2, which is 4.
YU_API DWORD WINAPI GetLogicalDrives(void);
// Works in place on exactly cchLength units and does not stop at a NUL, so the length must not
// exceed the buffer.
YU_API DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
}
