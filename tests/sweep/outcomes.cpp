// The sweep's two tables: how a real system fails each call, and what each operation may
// answer, log and leave behind when a call fails.
#include <cstdint>
#include <map>

#include "sweep.h"
#include "win32emu/windows.h"

namespace sweep {

namespace {

constexpr int64_t kAccessDenied = 5;        // ERROR_ACCESS_DENIED
constexpr int64_t kInvalidHandle = 6;       // ERROR_INVALID_HANDLE
constexpr int64_t kBadNetName = 67;         // ERROR_BAD_NET_NAME
constexpr int64_t kExtendedError = 1208;    // ERROR_EXTENDED_ERROR
constexpr int64_t kNoNetwork = 1222;        // ERROR_NO_NETWORK
constexpr int64_t kOpenFiles = 2401;        // ERROR_OPEN_FILES
constexpr int64_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr int64_t kEOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int64_t kEAccessDenied = static_cast<int32_t>(0x80070005u);

const std::map<std::string, std::vector<Failure>>& FailureTable() {
  static const std::map<std::string, std::vector<Failure>> table = {
      // Registry: the key or value is refused.
      {"RegOpenKeyExW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegCreateKeyExW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegQueryValueExW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegSetValueExW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegDeleteValueW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegDeleteKeyW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegEnumKeyExW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegEnumValueW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"RegCloseKey", {{"ERROR_INVALID_HANDLE", kInvalidHandle}}},
      {"GetProfileType", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"ExpandEnvironmentStringsW", {{"ERROR_NOT_ENOUGH_MEMORY", 8}}},
      // Support library: registry wrappers answer the Windows error; producers answer null.
      {"WinReg_GetSZ", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"WinReg_GetSZEx", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"WinReg_SetSZEx", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"WinReg_GetDWORD", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"WinReg_SetDWORD", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"WinReg_DeleteValue", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"Win32U_SHGetFolderPath", {{"E_FAIL", kEFail}}},
      {"Win32U_SHSetFolderPath", {{"E_ACCESSDENIED", kEAccessDenied}}},
      {"Win32U_PathUnExpandEnvStrings", {{"null", 0}}},
      {"Unicode_GetAllocBytes", {{"null", 0}}},
      {"Unicode_AllocWithLength", {{"null", 0}}},
      {"Unicode_Join", {{"null", 0}}},
      {"Unicode_Format", {{"null", 0}}},
      {"Str_Aswprintf", {{"null", 0}}},
      {"UtilSafeCalloc0", {{"null", 0}}},
      {"Hostinfo_GetOSType", {{"not determined (99999)", 99999}}},
      {"RpcChannel_SetRetVals", {{"FALSE", 0}}},
      // Share helper: a source that answers false; an escaping that can't be done (a size
      // outside the contract, which the caller must refuse, and a failed Do).
      {"YeltHlpr_QuerySharesDefaultRootPath", {{"false", 0}}},
      {"YeltHlpr_ReadRegistryDefaultRootPath", {{"false", 0}}},
      {"YeltEscape_GetSize", {{"-1", -1}}},
      {"YeltEscape_Do", {{"false", 0}}},
      // Shell, files.
      {"SHGetFolderPathW", {{"E_FAIL", kEFail}}},
      {"SHSetFolderPathW", {{"E_ACCESSDENIED", kEAccessDenied}}},
      {"PathUnExpandEnvStringsW", {{"FALSE", 0}}},
      {"PathAppendW", {{"FALSE", 0}}},
      {"PathFileExistsW", {{"FALSE", 0}}},
      {"DeleteFileW", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      // COM.
      {"CoInitializeEx", {{"E_OUTOFMEMORY", kEOutOfMemory}}},
      {"CoCreateInstance", {{"E_OUTOFMEMORY", kEOutOfMemory}}},
      {"CoTaskMemAlloc", {{"null", 0}}},
      {"IKnownFolderManager::GetFolder", {{"E_FAIL", kEFail}}},
      {"IKnownFolder::GetPath", {{"E_FAIL", kEFail}}},
      {"IKnownFolder::SetPath", {{"E_ACCESSDENIED", kEAccessDenied}}},
      {"IKnownFolder::GetRedirectionCapabilities", {{"E_FAIL", kEFail}}},
      {"IShellLinkW::QueryInterface", {{"E_NOINTERFACE", static_cast<int32_t>(0x80004002u)}}},
      {"IPersistFile::QueryInterface", {{"E_NOINTERFACE", static_cast<int32_t>(0x80004002u)}}},
      {"IKnownFolderManager::QueryInterface", {{"E_NOINTERFACE", static_cast<int32_t>(0x80004002u)}}},
      {"IKnownFolder::QueryInterface", {{"E_NOINTERFACE", static_cast<int32_t>(0x80004002u)}}},
      {"IShellLinkW::SetPath", {{"E_FAIL", kEFail}}},
      {"IShellLinkW::SetDescription", {{"E_FAIL", kEFail}}},
      {"IPersistFile::Save", {{"E_ACCESSDENIED", kEAccessDenied}}},
      // Prompt and threads.
      {"MessageBoxW", {{"0 (no box)", 0}}},
      {"ExitWindowsEx", {{"ERROR_ACCESS_DENIED", kAccessDenied}}},
      {"_beginthreadex", {{"0 (EAGAIN)", 0}}},
      {"CloseHandle", {{"ERROR_INVALID_HANDLE", kInvalidHandle}}},
      // Network provider.
      {"WNetOpenEnumW", {{"ERROR_NO_NETWORK", kNoNetwork}, {"ERROR_EXTENDED_ERROR", kExtendedError}}},
      {"WNetEnumResourceW", {{"ERROR_NO_NETWORK", kNoNetwork}, {"ERROR_EXTENDED_ERROR", kExtendedError}}},
      {"WNetCloseEnum", {{"ERROR_NO_NETWORK", kNoNetwork}}},
      {"WNetAddConnection2W", {{"ERROR_BAD_NET_NAME", kBadNetName}, {"ERROR_EXTENDED_ERROR", kExtendedError}}},
      {"WNetCancelConnection2W", {{"ERROR_OPEN_FILES", kOpenFiles}, {"ERROR_EXTENDED_ERROR", kExtendedError}}},
      {"WNetGetConnectionW", {{"ERROR_NO_NETWORK", kNoNetwork}, {"ERROR_EXTENDED_ERROR", kExtendedError}}},
      {"WNetGetLastErrorW", {{"ERROR_INVALID_ADDRESS", 487}}},
      {"GetLogicalDrives", {{"0", 0}}},
      {"CharUpperBuffW", {{"0", 0}}},
  };
  return table;
}

}  // namespace

const std::vector<Failure>* FailuresOf(const std::string& call) {
  auto it = FailureTable().find(call);
  return it == FailureTable().end() ? nullptr : &it->second;
}

bool Glob(const char* pattern, const std::string& text) {
  const char* p = pattern;
  const char* t = text.c_str();
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*t != '\0') {
    if (*p == '*') {
      star = p++;
      resume = t;
    } else if (*p == *t) {
      ++p;
      ++t;
    } else if (star != nullptr) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {};
  return rules;
}

const Rule* Classify(const std::string& scenarioKey, const std::string& callKey) {
  for (const Rule& r : Rules()) {
    if (Glob(r.op, scenarioKey) && Glob(r.call, callKey)) return &r;
  }
  return nullptr;
}

}  // namespace sweep
