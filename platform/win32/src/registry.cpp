// The registry calls, the thread's last-error, the profile type and environment expansion.
//
// Handles name a place, not a RegKey: each open handle keeps its hive, its path and the
// access it was opened with, and finds its key afresh on every use. A key deleted under an
// open handle answers ERROR_KEY_DELETED; handle numbers are never reused, so a closed handle
// stays invalid. Registry calls return their error and leave the thread's last-error alone,
// as Windows' registry functions do.
#include <cstring>
#include <iterator>
#include <map>

#include "casefold/caseFold.h"
#include "internal.h"

namespace win32emu {
namespace {

constexpr LONG kErrorKeyDeleted = 1018;  // ERROR_KEY_DELETED
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kMaximumAllowed = 0x02000000u;

// HKEY_USERS is a virtual root over the two account hives.
enum class Hive { Machine, User, System, Users };

struct Place {
  Hive hive = Hive::Machine;
  std::u16string path;  // backslash-separated, below the hive; "" is the hive itself
  REGSAM access = KEY_ALL_ACCESS;
};

struct Handles {
  std::map<uintptr_t, Place> open;
  uintptr_t next = 0x1000;
};

Handles& H() {
  static Handles* h = new Handles;
  return *h;
}

thread_local DWORD tLastError = 0;

bool IsPredefined(HKEY h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  return v >= 0x80000000u && v <= 0x80000003u;
}

std::string KeyText(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return "HKCR";
  if (h == HKEY_CURRENT_USER) return "HKCU";
  if (h == HKEY_LOCAL_MACHINE) return "HKLM";
  if (h == HKEY_USERS) return "HKU";
  return "hkey:" + kit::Hex(reinterpret_cast<uintptr_t>(h));
}

std::string Err(LONG e) { return std::to_string(e); }

REGSAM EffectiveAccess(REGSAM sam) {
  REGSAM a = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (a & (kGenericAll | kMaximumAllowed)) a |= KEY_ALL_ACCESS;
  if (a & kGenericRead) a |= KEY_READ;
  if (a & kGenericWrite) a |= KEY_WRITE;
  return a;
}

std::u16string JoinPath(std::u16string_view a, std::u16string_view b) {
  if (a.empty()) return std::u16string(b);
  if (b.empty()) return std::u16string(a);
  return std::u16string(a) + u"\\" + std::u16string(b);
}

std::u16string Trimmed(std::u16string_view p) {
  while (!p.empty() && p.front() == u'\\') p.remove_prefix(1);
  while (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
  return std::u16string(p);
}

// A place below HKEY_USERS whose first part names an account becomes that account's hive.
Place Below(const Place& base, std::u16string_view sub) {
  Place p = base;
  p.path = Trimmed(JoinPath(base.path, sub));
  if (p.hive != Hive::Users || p.path.empty()) return p;
  size_t cut = p.path.find(u'\\');
  std::u16string first = p.path.substr(0, cut);
  std::u16string rest = cut == std::u16string::npos ? u"" : p.path.substr(cut + 1);
  Guest& g = TheGuest();
  if (casefold::Equal(first, g.settings.userSid)) {
    p.hive = Hive::User;
    p.path = rest;
  } else if (casefold::Equal(first, u"S-1-5-18")) {
    p.hive = Hive::System;
    p.path = rest;
  }
  return p;
}

// The key at a place; null when it is missing (and for every place of the virtual root).
RegKey* Find(const Place& p, bool create = false) {
  Guest& g = TheGuest();
  switch (p.hive) {
    case Hive::Machine: return g.hklm.Walk(p.path, create);
    case Hive::User: return g.userHive.Walk(p.path, create);
    case Hive::System: return g.systemHive.Walk(p.path, create);
    case Hive::Users: return nullptr;
  }
  return nullptr;
}

bool IsUsersRoot(const Place& p) { return p.hive == Hive::Users && p.path.empty(); }

// Windows refuses, as an invalid parameter, a subkey path with a name longer than 255
// characters, and creating a key more than 512 levels below its hive's root.
bool NamesWithinLimit(std::u16string_view sub) {
  size_t start = 0;
  while (start <= sub.size()) {
    size_t end = sub.find(u'\\', start);
    if (end == std::u16string_view::npos) end = sub.size();
    if (end - start > kMaxKeyNameLength) return false;
    start = end + 1;
  }
  return true;
}

bool DepthWithinLimit(const Place& p) {
  size_t levels = 0;
  bool inName = false;
  for (char16_t c : p.path) {
    if (c != u'\\' && !inName) ++levels;
    inName = c != u'\\';
  }
  return levels <= kMaxKeyDepth;
}

// Resolves a handle to its place and key. The virtual HKEY_USERS root has no key.
LONG Resolve(HKEY h, Place* place, RegKey** key) {
  Guest& g = TheGuest();
  *key = nullptr;
  if (h == HKEY_CURRENT_USER) {
    *place = {g.account == Account::User ? Hive::User : Hive::System, u"", KEY_ALL_ACCESS};
  } else if (h == HKEY_LOCAL_MACHINE) {
    *place = {Hive::Machine, u"", KEY_ALL_ACCESS};
  } else if (h == HKEY_CLASSES_ROOT) {
    *place = {Hive::Machine, u"SOFTWARE\\Classes", KEY_ALL_ACCESS};
  } else if (h == HKEY_USERS) {
    *place = {Hive::Users, u"", KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  } else {
    auto it = H().open.find(reinterpret_cast<uintptr_t>(h));
    if (it == H().open.end()) return ERROR_INVALID_HANDLE;
    *place = it->second;
    if (IsUsersRoot(*place)) return ERROR_SUCCESS;
  }
  *key = Find(*place, h == HKEY_CLASSES_ROOT);
  return *key ? ERROR_SUCCESS : kErrorKeyDeleted;
}

HKEY NewHandle(const Place& p) {
  uintptr_t v = H().next;
  H().next += 8;
  H().open[v] = p;
  kit::Live("HKEY", +1);
  return reinterpret_cast<HKEY>(v);
}

std::u16string Name(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies value data into a caller's buffer that is known to be large enough. String data
// stored without a terminator gets one when the buffer has room for it; it is not counted.
void CopyData(const RegValue& v, LPBYTE out, DWORD capacity) {
  const size_t n = v.data.size();
  if (n) std::memcpy(out, v.data.data(), n);
  if (!IsStringType(v.type)) return;
  const bool terminated = n >= 2 && n % 2 == 0 && v.data[n - 1] == 0 && v.data[n - 2] == 0;
  const size_t end = (n + 1) / 2 * 2 + 2;  // padded to a whole code unit, plus the NUL
  if (!terminated && end <= capacity) std::memset(out + n, 0, end - n);
}

// The size protocol of RegQueryValueExW and RegEnumValueW once the value is found.
LONG ReturnData(const RegValue& v, LPDWORD type, LPBYTE data, LPDWORD cb) {
  if (type) *type = v.type;
  if (!cb) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(v.data.size());
  if (data && *cb < needed) {
    *cb = needed;
    return ERROR_MORE_DATA;  // the buffer is left as it was
  }
  if (data) CopyData(v, data, *cb);
  *cb = needed;
  return ERROR_SUCCESS;
}

}  // namespace

namespace detail {
void ResetRegistryHandles() { H().open.clear(); }
}  // namespace detail

}  // namespace win32emu

using namespace win32emu;

namespace {

// The first steps of both ways of opening a key: the out-parameter nulled, the armed fault,
// the handle's place and the subkey's name. False, with the call's answer in *answer, when
// the call ends there.
bool BeginOpen(detail::Call<LONG>& call, HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult, Place* base,
               std::u16string* sub, LONG* answer) {
  if (phkResult) *phkResult = nullptr;
  if (call.Faulted(answer)) return false;
  *answer = ERROR_INVALID_PARAMETER;
  if (!phkResult) return false;
  RegKey* baseKey = nullptr;
  if ((*answer = Resolve(hKey, base, &baseKey)) != ERROR_SUCCESS) return false;
  *sub = Name(lpSubKey);
  return true;
}

}  // namespace

extern "C" {

// Opens or creates a key with its missing parents; *phkResult is null on failure. A name past
// 255 characters, or a key past 512 levels below its hive, is ERROR_INVALID_PARAMETER.
LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                            const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  detail::Call<LONG> call("RegCreateKeyExW", KeyText(hKey) + ", " + detail::W(lpSubKey) + ", " + kit::Hex(samDesired), Err);
  auto done = [&](LONG e) { return call.Done(e); };
  Place base;
  std::u16string sub;
  if (LONG e; !BeginOpen(call, hKey, lpSubKey, phkResult, &base, &sub, &e)) return done(e);
  if (!sub.empty() && sub.front() == u'\\') return done(ERROR_BAD_PATHNAME);

  if (!NamesWithinLimit(sub)) return done(ERROR_INVALID_PARAMETER);
  Place p = Below(base, sub);
  if (!DepthWithinLimit(p)) return done(ERROR_INVALID_PARAMETER);
  p.access = EffectiveAccess(samDesired);
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (!IsUsersRoot(p)) {
    if (p.hive == Hive::Users) return done(ERROR_ACCESS_DENIED);  // no new account hives
    if (!Find(p)) {
      if ((base.access & KEY_CREATE_SUB_KEY) == 0) return done(ERROR_ACCESS_DENIED);
      Find(p, true);
      disposition = REG_CREATED_NEW_KEY;
    }
  }
  *phkResult = NewHandle(p);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return call.Done(ERROR_SUCCESS, " disposition=" + std::to_string(disposition));
}

// Opens an existing key; *phkResult is null on failure. A predefined key with no subkey
// answers itself; a name past 255 characters is ERROR_INVALID_PARAMETER.
LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  detail::Call<LONG> call("RegOpenKeyExW", KeyText(hKey) + ", " + detail::W(lpSubKey) + ", " + kit::Hex(samDesired), Err);
  auto done = [&](LONG e) { return call.Done(e); };
  Place base;
  std::u16string sub;
  if (LONG e; !BeginOpen(call, hKey, lpSubKey, phkResult, &base, &sub, &e)) return done(e);
  if (sub.empty() && IsPredefined(hKey)) {
    *phkResult = hKey;
    return done(ERROR_SUCCESS);
  }
  if (!NamesWithinLimit(sub)) return done(ERROR_INVALID_PARAMETER);
  Place p = Below(base, sub);
  p.access = EffectiveAccess(samDesired);
  if (!IsUsersRoot(p) && !Find(p)) return done(ERROR_FILE_NOT_FOUND);
  *phkResult = NewHandle(p);
  return done(ERROR_SUCCESS);
}

// Size query (no data), data query, ERROR_MORE_DATA with the size needed; null and "" name
// the default value.
LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
  detail::Call<LONG> call("RegQueryValueExW",
                   KeyText(hKey) + ", " + detail::W(lpValueName) + ", " + (lpData ? "data" : "null") + ", " +
                       (lpcbData ? std::to_string(*lpcbData) : std::string("null")),
                   Err);
  auto done = [&](LONG e) {
    const bool sized = (e == ERROR_SUCCESS || e == ERROR_MORE_DATA) && lpcbData;
    return call.Done(e, sized ? " cb=" + std::to_string(*lpcbData) : std::string());
  };
  if (LONG f; call.Faulted(&f)) return done(f);
  Guest& g = TheGuest();
  Place place;
  RegKey* key = nullptr;
  if (LONG e = Resolve(hKey, &place, &key); e != ERROR_SUCCESS) return done(e);
  if ((place.access & KEY_QUERY_VALUE) == 0) return done(ERROR_ACCESS_DENIED);
  if (lpReserved || (lpData && !lpcbData)) return done(ERROR_INVALID_PARAMETER);
  const std::u16string name = Name(lpValueName);
  if (g.beforeQueryValue) {
    g.beforeQueryValue(name);
    if (!IsUsersRoot(place) && !(key = Find(place))) return done(kErrorKeyDeleted);
  }
  RegValue* v = key ? key->Value(name) : nullptr;
  if (!v) return done(ERROR_FILE_NOT_FOUND);
  return done(ReturnData(*v, lpType, lpData, lpcbData));
}

// Stores cbData raw bytes of any type, exactly as given.
LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                           DWORD cbData) {
  detail::Call<LONG> call("RegSetValueExW", KeyText(hKey) + ", " + detail::W(lpValueName) + ", type=" +
                                        std::to_string(dwType) + ", cb=" + std::to_string(cbData),
                   Err);
  auto done = [&](LONG e) { return call.Done(e); };
  if (LONG f; call.Faulted(&f)) return done(f);
  Place place;
  RegKey* key = nullptr;
  if (LONG e = Resolve(hKey, &place, &key); e != ERROR_SUCCESS) return done(e);
  if (!key || (place.access & KEY_SET_VALUE) == 0) return done(ERROR_ACCESS_DENIED);
  if (!lpData && cbData > 0) return done(ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> data(lpData, lpData + (lpData ? cbData : 0));
  key->SetValue(Name(lpValueName), dwType, std::move(data));
  return done(ERROR_SUCCESS);
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  detail::Call<LONG> call("RegDeleteValueW", KeyText(hKey) + ", " + detail::W(lpValueName), Err);
  auto done = [&](LONG e) { return call.Done(e); };
  if (LONG f; call.Faulted(&f)) return done(f);
  Place place;
  RegKey* key = nullptr;
  if (LONG e = Resolve(hKey, &place, &key); e != ERROR_SUCCESS) return done(e);
  if (!key || (place.access & KEY_SET_VALUE) == 0) return done(ERROR_ACCESS_DENIED);
  return done(key->RemoveValue(Name(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
}

// Deletes a key that has no subkeys. Hive roots can't be deleted.
LONG WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  detail::Call<LONG> call("RegDeleteKeyW", KeyText(hKey) + ", " + detail::W(lpSubKey), Err);
  auto done = [&](LONG e) { return call.Done(e); };
  if (LONG f; call.Faulted(&f)) return done(f);
  if (!lpSubKey) return done(ERROR_INVALID_PARAMETER);
  Place base;
  RegKey* baseKey = nullptr;
  if (LONG e = Resolve(hKey, &base, &baseKey); e != ERROR_SUCCESS) return done(e);
  Place p = Below(base, lpSubKey);
  if (p.path.empty() || p.hive == Hive::Users) {
    return done(p.hive == Hive::Users && !p.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  }
  RegKey* key = Find(p);
  if (!key) return done(ERROR_FILE_NOT_FOUND);
  if (!key->subkeys.empty()) return done(ERROR_ACCESS_DENIED);
  size_t cut = p.path.rfind(u'\\');
  Place parent = p;
  parent.path = cut == std::u16string::npos ? u"" : p.path.substr(0, cut);
  Find(parent)->RemoveChild(cut == std::u16string::npos ? p.path : p.path.substr(cut + 1));
  return done(ERROR_SUCCESS);
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                          LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime) {
  detail::Call<LONG> call("RegEnumKeyExW", KeyText(hKey) + ", " + std::to_string(dwIndex), Err);
  auto done = [&](LONG e) { return call.Done(e); };
  if (LONG f; call.Faulted(&f)) return done(f);
  Guest& g = TheGuest();
  Place place;
  RegKey* key = nullptr;
  if (LONG e = Resolve(hKey, &place, &key); e != ERROR_SUCCESS) return done(e);
  if ((place.access & KEY_ENUMERATE_SUB_KEYS) == 0) return done(ERROR_ACCESS_DENIED);
  if (!lpName || !lpcchName) return done(ERROR_INVALID_PARAMETER);
  const std::u16string accounts[] = {g.settings.userSid, u"S-1-5-18"};
  const size_t count = key ? key->subkeys.size() : std::size(accounts);
  if (dwIndex >= count) return done(ERROR_NO_MORE_ITEMS);
  const std::u16string& name = key ? key->subkeys[dwIndex]->name : accounts[dwIndex];
  if (name.size() + 1 > *lpcchName) return done(ERROR_MORE_DATA);
  std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return done(ERROR_SUCCESS);
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  detail::Call<LONG> call("RegEnumValueW", KeyText(hKey) + ", " + std::to_string(dwIndex), Err);
  auto done = [&](LONG e) { return call.Done(e); };
  if (LONG f; call.Faulted(&f)) return done(f);
  Place place;
  RegKey* key = nullptr;
  if (LONG e = Resolve(hKey, &place, &key); e != ERROR_SUCCESS) return done(e);
  if ((place.access & KEY_QUERY_VALUE) == 0) return done(ERROR_ACCESS_DENIED);
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return done(ERROR_INVALID_PARAMETER);
  }
  if (!key || dwIndex >= key->values.size()) return done(ERROR_NO_MORE_ITEMS);
  const RegValue& v = key->values[dwIndex];
  if (v.name.size() + 1 > *lpcchValueName) return done(ERROR_MORE_DATA);
  std::memcpy(lpValueName, v.name.c_str(), (v.name.size() + 1) * sizeof(WCHAR));
  *lpcchValueName = static_cast<DWORD>(v.name.size());
  return done(ReturnData(v, lpType, lpData, lpcbData));
}

// Closing a predefined key is harmless; a closed or unknown handle is ERROR_INVALID_HANDLE.
// An armed fault is answered after the handle is closed, so it never shows up as a leak.
LONG WINAPI RegCloseKey(HKEY hKey) {
  detail::Call<LONG> call("RegCloseKey", KeyText(hKey), Err);
  LONG armed = ERROR_SUCCESS;
  const bool fault = call.Faulted(&armed);
  LONG e = ERROR_SUCCESS;
  if (!IsPredefined(hKey)) {
    auto it = H().open.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == H().open.end()) {
      e = ERROR_INVALID_HANDLE;
    } else {
      H().open.erase(it);
      kit::Live("HKEY", -1);
    }
  }
  return call.Done(fault ? armed : e);
}

DWORD WINAPI GetLastError(void) { return tLastError; }
void WINAPI SetLastError(DWORD code) { tLastError = code; }

// The profile flags of settings.profileType; fails (last-error set) when the settings say so.
BOOL WINAPI GetProfileType(DWORD* dwFlags) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  auto fail = [&](DWORD e) {
    SetLastError(e);
    kit::Trace("GetProfileType", "", "0 err=" + std::to_string(e));
    return FALSE;
  };
  int64_t r = 0;
  if (kit::Fault("GetProfileType", &r)) return fail(static_cast<DWORD>(r));
  if (!dwFlags) return fail(ERROR_INVALID_PARAMETER);
  if (g.settings.profileTypeFails) return fail(ERROR_ACCESS_DENIED);
  *dwFlags = g.settings.profileType;
  kit::Trace("GetProfileType", "", "1 flags=" + kit::Hex(g.settings.profileType));
  return TRUE;
}

// Answers the size needed with the NUL; the buffer is written only when it is large enough.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  Guest& g = TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  int64_t r = 0;
  if (kit::Fault("ExpandEnvironmentStringsW", &r)) {
    SetLastError(static_cast<DWORD>(r));
    kit::Trace("ExpandEnvironmentStringsW", detail::W(lpSrc), "0");
    return 0;
  }
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    kit::Trace("ExpandEnvironmentStringsW", "null", "0");
    return 0;
  }
  std::u16string out = detail::ExpandEnvironment(lpSrc);
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (lpDst && nSize >= needed) std::memcpy(lpDst, out.c_str(), needed * sizeof(WCHAR));
  kit::Trace("ExpandEnvironmentStringsW", detail::W(lpSrc), std::to_string(needed));
  return needed;
}

}  // extern "C"
