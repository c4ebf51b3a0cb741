// The shared-folders root of the share helper, from its two sources.
//
// On Linux the emulated guest decides both: settings.queryRoot answers
// YeltHlpr_QuerySharesDefaultRootPath and settings.registryRoot answers
// YeltHlpr_ReadRegistryDefaultRootPath. Each source is available or not and gives its own text
// (which may be "" or end in a backslash); a false answer may still hand out that text, which
// the caller must free. While the guest's redirector is not running both sources answer false.
//
// On Windows both are read from HKEY_LOCAL_MACHINE "SOFTWARE\Orlavi, Inc.\Orlavi Tools\Yelt",
// the values "QueryRoot" and "RegistryRoot" (REG_SZ). The key is writable by administrators
// only: the service container puts a link to the Query root on every user's desktop, so its
// source must not be something a user can plant. A value that is absent yields the default
// root, \\yeltsrv\Shared Folders (the redirector's fixed server name is "yeltsrv").
//
// Root strings are allocated with malloc, so YeltHlpr_FreeSharesRootPath and the C library's
// free() release them alike.
#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit/kit.h"
#include "yelt/yelt.h"
#include "yelt/yeltTest.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "win32emu/guest.h"
#endif

namespace {

char* CopyToHeap(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

struct SourceAnswer {
  bool ok = false;
  bool handOut = false;
  std::string text;
};

#if defined(_WIN32)

constexpr WCHAR kRootKey[] = TEXT("SOFTWARE\\Orlavi, Inc.\\Orlavi Tools\\Yelt");

// The REG_SZ value's text as UTF-8; the default root when the value is absent or unusable.
SourceAnswer AskSource(const WCHAR* valueName) {
  SourceAnswer answer{true, true, yelt::kDefaultRoot};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return answer;
  }
  DWORD type = 0;
  DWORD bytes = 0;
  LONG err = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes);
  if (err == ERROR_SUCCESS && type == REG_SZ && bytes >= sizeof(WCHAR)) {
    std::basic_string<WCHAR> wide(bytes / sizeof(WCHAR) + 1, 0);
    err = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&wide[0]), &bytes);
    if (err == ERROR_SUCCESS) {
      wide.resize(bytes / sizeof(WCHAR));
      while (!wide.empty() && wide.back() == 0) wide.pop_back();
      int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                  nullptr, nullptr);
      std::string utf8(static_cast<size_t>(n), '\0');
      if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &utf8[0], n,
                            nullptr, nullptr);
      }
      answer.text = utf8;
    }
  }
  RegCloseKey(key);
  return answer;
}

SourceAnswer AskQuerySource() { return AskSource(TEXT("QueryRoot")); }
SourceAnswer AskRegistrySource() { return AskSource(TEXT("RegistryRoot")); }

#else

SourceAnswer AskGuest(const win32emu::RootSource win32emu::Settings::*source) {
  win32emu::Guest& guest = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(guest.mu);
  const win32emu::RootSource& s = guest.settings.*source;
  SourceAnswer answer;
  answer.ok = s.available && guest.settings.redirectorRunning;
  answer.handOut = answer.ok || s.handOutOnFalse;
  answer.text = s.text;
  return answer;
}

SourceAnswer AskQuerySource() { return AskGuest(&win32emu::Settings::queryRoot); }
SourceAnswer AskRegistrySource() { return AskGuest(&win32emu::Settings::registryRoot); }

#endif

std::string Quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// One answer of a source: armed faults answer false and hand out nothing.
bool Answer(const char* call, SourceAnswer (*ask)(), char** root) {
  int64_t armed = 0;
  if (kit::Fault(call, &armed)) {
    kit::Trace(call, "", "false null (fault)");
    return false;
  }
  SourceAnswer answer = ask();
  char* handed = answer.handOut ? CopyToHeap(answer.text) : nullptr;
  bool ok = answer.ok && handed != nullptr;
  kit::Trace(call, "", std::string(ok ? "true " : "false ") + Quoted(handed));
  if (root != nullptr) {
    *root = handed;
  } else {
    std::free(handed);
  }
  return ok;
}

}  // namespace

extern "C" {

bool YeltHlpr_QuerySharesDefaultRootPath(char** root) {
  return Answer("YeltHlpr_QuerySharesDefaultRootPath", &AskQuerySource, root);
}

bool YeltHlpr_ReadRegistryDefaultRootPath(char** root) {
  return Answer("YeltHlpr_ReadRegistryDefaultRootPath", &AskRegistrySource, root);
}

// Traced with the text it releases, so that tests can match every root handed out (also with
// a false answer) with its release.
void YeltHlpr_FreeSharesRootPath(char* root) {
  kit::Trace("YeltHlpr_FreeSharesRootPath", Quoted(root), "");
  std::free(root);
}

}  // extern "C"
