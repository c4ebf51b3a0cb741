// The record of where the plugin put each folder, under the plugin's key beside the backups:
// one REG_MULTI_SZ value per folder, named by the folder's registry value name.
#include "redirectRecord.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "locations.h"
#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "winOwners.h"

namespace yu {

namespace {

constexpr auto kRedirectsKeyW = Wide(kRedirectsKey);

UniqueWStr ToWide(const char* text) {
  return UniqueWStr(static_cast<WCHAR*>(Unicode_GetAllocBytes(text, OLTOOLS_ENCODING_UTF16LE)));
}

// The strings of REG_MULTI_SZ data: NUL-separated, ending at an empty string or at the end
// of the data (which needn't carry its terminators); an odd last byte is no code unit.
bool SplitMultiString(const std::vector<BYTE>& data, size_t bytes, std::vector<std::string>* paths) {
  // Sized in whole code units, so 7 bytes give 3 units.
  WString units(bytes / sizeof(WCHAR), 0);
  if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * sizeof(WCHAR));
  size_t pos = 0;
  while (pos < units.size()) {
    // The data A 0 B 0 0 gives A from units 0 to 1 and B from 2 to 3; at unit 4 the NUL stands at
    // pos itself, which ends the list. Without a closing NUL the last string runs to the end of
    // the data.
    size_t nul = units.find(static_cast<WCHAR>(0), pos);
    if (nul == WString::npos) nul = units.size();
    if (nul == pos) break;
    // The length goes in as bytes, hence the multiplication by the unit size.
    UniqueCStr utf8(Unicode_AllocWithLength(units.data() + pos, static_cast<int64_t>((nul - pos) * sizeof(WCHAR)),
                                            OLTOOLS_ENCODING_UTF16LE));
    if (!utf8) return false;
    paths->emplace_back(utf8.Get());
    pos = nul + 1;
  }
  return true;
}

}  // namespace

LONG ReadRedirects(const char* valueName, std::vector<std::string>* paths) {
  paths->clear();
  UniqueWStr name = ToWide(valueName);
  if (!name) return ERROR_NO_UNICODE_TRANSLATION;
  UniqueHkey key;
  if (LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, kRedirectsKeyW.c_str(), 0, KEY_QUERY_VALUE, key.Put());
      err != ERROR_SUCCESS) {
    return err;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (LONG err = RegQueryValueExW(key.Get(), name.Get(), nullptr, &type, nullptr, &size); err != ERROR_SUCCESS) {
    return err;
  }
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATATYPE;
  std::vector<BYTE> data(size);
  DWORD got = size;
  if (size != 0) {
    if (LONG err = RegQueryValueExW(key.Get(), name.Get(), nullptr, &type, data.data(), &got); err != ERROR_SUCCESS) {
      return err;  // ERROR_MORE_DATA when the record grew between the two queries
    }
    if (type != REG_MULTI_SZ) return ERROR_INVALID_DATATYPE;
  }
  if (!SplitMultiString(data, got < size ? got : size, paths)) {
    paths->clear();
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  // Paths as Windows reads them back: a record written with environment references in (by an
  // older build) compares as what they expand to.
  for (std::string& p : *paths) {
    std::string expanded;
    DWORD err = ERROR_SUCCESS;
    if (!ExpandLocation(p.c_str(), &expanded, &err)) {
      paths->clear();
      return static_cast<LONG>(err);
    }
    p = std::move(expanded);
  }
  return ERROR_SUCCESS;
}

LONG AddRedirect(const char* valueName, const char* present, const char* path, bool fresh) {
  std::vector<std::string> paths;
  bool keepPresent = false;
  if (!fresh) {
    LONG err = ReadRedirects(valueName, &paths);
    if (err == ERROR_SUCCESS) {
      if (AmongRedirects(path, paths) && paths.size() <= kRecordedOthers + 2) return ERROR_SUCCESS;
      keepPresent = AmongRedirects(present, paths);
    } else if (err != ERROR_FILE_NOT_FOUND) {
      // Written anew: the present location may be one the plugin set, if it is a share path.
      paths.clear();
      keepPresent = IsAbsoluteUncLocation(present);
    }
  }
  // The most recent others, each once, in the record's order.
  std::vector<std::string> kept;
  for (auto p = paths.rbegin(); p != paths.rend() && kept.size() < kRecordedOthers; ++p) {
    const std::vector<std::string> one{*p};
    if (!AmongRedirects(path, one) && !AmongRedirects(present, one) && !AmongRedirects(p->c_str(), kept)) {
      kept.push_back(*p);
    }
  }
  std::reverse(kept.begin(), kept.end());
  if (keepPresent) kept.emplace_back(present);
  kept.emplace_back(path);
  paths = std::move(kept);
  WString data;
  for (const std::string& p : paths) {
    UniqueWStr wide = ToWide(p.c_str());
    if (!wide) return ERROR_NO_UNICODE_TRANSLATION;
    data.append(wide.Get());
    data.push_back(0);
  }
  data.push_back(0);
  if (data.size() * sizeof(WCHAR) > UINT32_MAX) return ERROR_INVALID_PARAMETER;
  UniqueWStr name = ToWide(valueName);
  if (!name) return ERROR_NO_UNICODE_TRANSLATION;
  UniqueHkey key;
  if (LONG err = RegCreateKeyExW(HKEY_CURRENT_USER, kRedirectsKeyW.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, key.Put(), nullptr);
      err != ERROR_SUCCESS) {
    return err;
  }
  return RegSetValueExW(key.Get(), name.Get(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>(data.size() * sizeof(WCHAR)));
}

LONG DeleteRedirects(const char* valueName) {
  UniqueWStr name = ToWide(valueName);
  if (!name) return ERROR_NO_UNICODE_TRANSLATION;
  UniqueHkey key;
  LONG err = RegOpenKeyExW(HKEY_CURRENT_USER, kRedirectsKeyW.c_str(), 0, KEY_SET_VALUE, key.Put());
  if (err == ERROR_SUCCESS) err = RegDeleteValueW(key.Get(), name.Get());
  // Covers a missing key as well as a missing value.
  return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
}

bool AmongRedirects(const char* location, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (Unicode_CompareRange(location, 0, -1, p.c_str(), 0, -1, true) == 0) return true;
  }
  return false;
}

}  // namespace yu
