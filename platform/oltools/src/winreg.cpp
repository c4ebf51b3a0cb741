// UTF-8 faces of the registry calls. Reads check the type and the size, never read past the
// bytes the registry returned and never trust a terminating NUL; text that isn't valid
// UTF-16 is a failure (ERROR_NO_UNICODE_TRANSLATION), not a lossy copy. Out-parameters are
// written on success only.
#include <cstring>
#include <vector>

#include "internal.h"
#include "oltools/oltools.h"
#include "testkit/kit.h"
#include "winOwners.h"

using namespace oltools::detail;

namespace {

std::string RootName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return "HKCU";
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_USERS) return "HKU";
  if (root == HKEY_CLASSES_ROOT) return "HKCR";
  return kit::Hex(reinterpret_cast<uintptr_t>(root));
}

std::string Args(HKEY root, const char* subkey, const char* valueName) {
  return RootName(root) + ", " + Quote(subkey) + ", " + Quote(valueName);
}

// UTF-16 forms of a key path and a value name; "" (or null) names the default value, which
// the wide calls name with a null pointer.
struct WideNames {
  WString subkey;
  WString value;
  bool isDefault = true;
  const WCHAR* ValueName() const { return isDefault ? nullptr : value.c_str(); }
};

LONG ToWide(const char* subkey, const char* valueName, WideNames* names) {
  std::optional<WString> s = Utf8ToUtf16(subkey != nullptr ? subkey : "", SIZE_MAX);
  if (!s) return ERROR_NO_UNICODE_TRANSLATION;
  names->subkey = std::move(*s);
  if (valueName != nullptr && *valueName != '\0') {
    std::optional<WString> v = Utf8ToUtf16(valueName, SIZE_MAX);
    if (!v) return ERROR_NO_UNICODE_TRANSLATION;
    names->value = std::move(*v);
    names->isDefault = false;
  }
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The text of stored string data: REG_SZ and REG_EXPAND_SZ up to the first NUL (or the end
// of the data, when it has none; REG_EXPAND_SZ is not expanded); REG_MULTI_SZ as its
// non-empty strings joined by one space, over all the stored bytes, so that no string of
// the list goes unseen. An odd last byte is dropped.
WString StoredText(DWORD type, const std::vector<uint8_t>& data, size_t bytes) {
  WString units(bytes / 2, 0);
  if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * sizeof(WCHAR));
  if (type != REG_MULTI_SZ) {
    size_t nul = units.find(static_cast<WCHAR>(0));
    if (nul != WString::npos) units.resize(nul);
    return units;
  }
  WString joined;
  size_t pos = 0;
  while (pos < units.size()) {
    size_t nul = units.find(static_cast<WCHAR>(0), pos);
    if (nul == WString::npos) nul = units.size();
    if (nul > pos) {
      if (!joined.empty()) joined += static_cast<WCHAR>(' ');
      joined.append(units, pos, nul - pos);
    }
    pos = nul + 1;
  }
  return joined;
}

LONG ReadText(HKEY root, const char* subkey, const char* valueName, std::string* text,
              DWORD* typeOut) {
  WideNames names;
  if (LONG err = ToWide(subkey, valueName, &names); err != ERROR_SUCCESS) return err;
  UniqueHkey key;
  if (LONG err = ::RegOpenKeyExW(root, names.subkey.c_str(), 0, KEY_QUERY_VALUE, key.Put());
      err != ERROR_SUCCESS) {
    return err;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (LONG err = ::RegQueryValueExW(key.Get(), names.ValueName(), nullptr, &type, nullptr, &size);
      err != ERROR_SUCCESS) {
    return err;
  }
  if (!IsStringType(type)) return ERROR_INVALID_DATATYPE;
  std::vector<uint8_t> data(size);
  DWORD got = size;
  if (size != 0) {
    if (LONG err = ::RegQueryValueExW(key.Get(), names.ValueName(), nullptr, &type, data.data(),
                                      &got);
        err != ERROR_SUCCESS) {
      return err;  // ERROR_MORE_DATA when the value grew between the two queries
    }
    if (!IsStringType(type)) return ERROR_INVALID_DATATYPE;
  }
  size_t bytes = got < size ? got : size;
  WString units = StoredText(type, data, bytes);
  std::optional<std::string> utf8 = Utf16ToUtf8(units.data(), units.size());
  if (!utf8) return ERROR_NO_UNICODE_TRANSLATION;
  *text = std::move(*utf8);
  *typeOut = type;
  return ERROR_SUCCESS;
}

// Shared by GetSZ and GetSZEx: the trace and the one place *out and *typeOut are written.
LONG GetSZCommon(const char* call, HKEY root, const char* subkey, const char* valueName,
                 char** out, DWORD* typeOut) {
  std::string args = Args(root, subkey, valueName);
  int64_t r = 0;
  if (kit::Fault(call, &r)) {
    kit::Trace(call, args, std::to_string(r) + " [fault]");
    return static_cast<LONG>(r);
  }
  std::string text;
  DWORD type = REG_NONE;
  LONG err = out != nullptr ? ReadText(root, subkey, valueName, &text, &type)
                            : static_cast<LONG>(ERROR_INVALID_PARAMETER);
  char* copy = nullptr;
  if (err == ERROR_SUCCESS) {
    copy = MallocCopy(text);
    if (copy == nullptr) err = ERROR_NOT_ENOUGH_MEMORY;
  }
  kit::Trace(call, args, std::to_string(err) + (copy != nullptr ? " " + Quote(copy) : ""));
  if (err != ERROR_SUCCESS) return err;
  *out = copy;
  if (typeOut != nullptr) *typeOut = type;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

// A string value's text as a new UTF-8 string: REG_SZ, REG_EXPAND_SZ (unexpanded) or
// REG_MULTI_SZ (joined by spaces); other types answer ERROR_INVALID_DATATYPE.
LONG WinReg_GetSZ(HKEY root, const char* subkey, const char* valueName, char** out) {
  return GetSZCommon("WinReg_GetSZ", root, subkey, valueName, out, nullptr);
}

// The same; flags must be 0 (none are defined); *typeOut, when given, gets the stored type.
LONG WinReg_GetSZEx(HKEY root, const char* subkey, const char* valueName, DWORD flags,
                    char** out, DWORD* typeOut) {
  if (flags != 0) return ERROR_INVALID_PARAMETER;
  return GetSZCommon("WinReg_GetSZEx", root, subkey, valueName, out, typeOut);
}

// Writes UTF-8 text as REG_SZ or REG_EXPAND_SZ (UTF-16 with its NUL), creating the key and
// any missing keys above it.
LONG WinReg_SetSZEx(HKEY root, const char* subkey, const char* valueName, const char* data,
                    DWORD type) {
  std::string args = Args(root, subkey, valueName) + ", " + Quote(data) + ", " +
                     std::to_string(type);
  int64_t r = 0;
  if (kit::Fault("WinReg_SetSZEx", &r)) {
    kit::Trace("WinReg_SetSZEx", args, std::to_string(r) + " [fault]");
    return static_cast<LONG>(r);
  }
  LONG err = ERROR_SUCCESS;
  WideNames names;
  std::optional<WString> wdata = Utf8ToUtf16(data, SIZE_MAX);
  if (data == nullptr || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    err = ERROR_INVALID_PARAMETER;
  } else if (!wdata) {
    err = ERROR_NO_UNICODE_TRANSLATION;
  } else if ((wdata->size() + 1) * sizeof(WCHAR) > UINT32_MAX) {
    err = ERROR_INVALID_PARAMETER;
  } else {
    err = ToWide(subkey, valueName, &names);
  }
  UniqueHkey key;
  if (err == ERROR_SUCCESS) {
    err = ::RegCreateKeyExW(root, names.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  }
  if (err == ERROR_SUCCESS) {
    err = ::RegSetValueExW(key.Get(), names.ValueName(), 0, type,
                           reinterpret_cast<const BYTE*>(wdata->c_str()),
                           static_cast<DWORD>((wdata->size() + 1) * sizeof(WCHAR)));
  }
  kit::Trace("WinReg_SetSZEx", args, std::to_string(err));
  return err;
}

// A REG_DWORD of exactly 4 bytes; anything else answers ERROR_INVALID_DATATYPE.
LONG WinReg_GetDWORD(HKEY root, const char* subkey, const char* valueName, DWORD* out) {
  std::string args = Args(root, subkey, valueName);
  int64_t r = 0;
  if (kit::Fault("WinReg_GetDWORD", &r)) {
    kit::Trace("WinReg_GetDWORD", args, std::to_string(r) + " [fault]");
    return static_cast<LONG>(r);
  }
  WideNames names;
  LONG err = out != nullptr ? ToWide(subkey, valueName, &names)
                            : static_cast<LONG>(ERROR_INVALID_PARAMETER);
  UniqueHkey key;
  if (err == ERROR_SUCCESS) {
    err = ::RegOpenKeyExW(root, names.subkey.c_str(), 0, KEY_QUERY_VALUE, key.Put());
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (err == ERROR_SUCCESS) {
    err = ::RegQueryValueExW(key.Get(), names.ValueName(), nullptr, &type, nullptr, &size);
  }
  if (err == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(DWORD))) {
    err = ERROR_INVALID_DATATYPE;
  }
  DWORD value = 0;
  if (err == ERROR_SUCCESS) {
    size = sizeof value;
    err = ::RegQueryValueExW(key.Get(), names.ValueName(), nullptr, &type,
                             reinterpret_cast<BYTE*>(&value), &size);
    if (err == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof(DWORD))) {
      err = ERROR_INVALID_DATATYPE;
    }
  }
  kit::Trace("WinReg_GetDWORD", args,
             std::to_string(err) + (err == ERROR_SUCCESS ? " " + std::to_string(value) : ""));
  if (err == ERROR_SUCCESS) *out = value;
  return err;
}

// Writes a REG_DWORD, creating missing keys.
LONG WinReg_SetDWORD(HKEY root, const char* subkey, const char* valueName, DWORD value) {
  std::string args = Args(root, subkey, valueName) + ", " + std::to_string(value);
  int64_t r = 0;
  if (kit::Fault("WinReg_SetDWORD", &r)) {
    kit::Trace("WinReg_SetDWORD", args, std::to_string(r) + " [fault]");
    return static_cast<LONG>(r);
  }
  WideNames names;
  LONG err = ToWide(subkey, valueName, &names);
  UniqueHkey key;
  if (err == ERROR_SUCCESS) {
    err = ::RegCreateKeyExW(root, names.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  }
  if (err == ERROR_SUCCESS) {
    err = ::RegSetValueExW(key.Get(), names.ValueName(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  kit::Trace("WinReg_SetDWORD", args, std::to_string(err));
  return err;
}

// Deletes one value; a missing key or value answers ERROR_FILE_NOT_FOUND as RegDeleteValueW.
LONG WinReg_DeleteValue(HKEY root, const char* subkey, const char* valueName) {
  std::string args = Args(root, subkey, valueName);
  int64_t r = 0;
  if (kit::Fault("WinReg_DeleteValue", &r)) {
    kit::Trace("WinReg_DeleteValue", args, std::to_string(r) + " [fault]");
    return static_cast<LONG>(r);
  }
  WideNames names;
  LONG err = ToWide(subkey, valueName, &names);
  UniqueHkey key;
  if (err == ERROR_SUCCESS) {
    err = ::RegOpenKeyExW(root, names.subkey.c_str(), 0, KEY_SET_VALUE, key.Put());
  }
  if (err == ERROR_SUCCESS) err = ::RegDeleteValueW(key.Get(), names.ValueName());
  kit::Trace("WinReg_DeleteValue", args, std::to_string(err));
  return err;
}

}  // extern "C"
