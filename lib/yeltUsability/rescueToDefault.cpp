// Setting a folder that lies on a share that doesn't answer to Windows' default location for
// it. The plugin keeps no backup of a folder that was below a root already when it moved it,
// so the rescue's setting back can't reach such a folder; its default location always exists
// to go to. Only for the folders the user names: the folder's files stay on the share.
#include "rescueToDefault.h"

#include <string>

#include "folderDecision.h"
#include "folderLocation.h"
#include "locations.h"
#include "oltools/oltools.h"
#include "redirCount.h"
#include "uniqueRes.h"
#include "winOwners.h"
#include "yuState.h"
#include "yuWindows.h"

namespace yu {

namespace {

constexpr char kOp[] = "YUPlatformRescueShellToDefault";

// Whether the location answers a look at it now.
bool Answers(const char* location) {
  UniqueWStr wide(static_cast<WCHAR*>(Unicode_GetAllocBytes(location, OLTOOLS_ENCODING_UTF16LE)));
  return wide && PathFileExistsW(wide.Get()) != FALSE;
}

char* Copy(const std::string& s) { return UtilSafeStrdup0(s.c_str()); }

}  // namespace

// Sets the folder to its default location (environment references put back, as Windows writes
// its defaults) when its location is a share's path that doesn't answer; any other folder is
// left. RdrCount is lowered as when the rescue sets a folder back. The backup, if any, stays.
bool RescueShellToDefault(const char* tag, bool dryRun, YURescueResult* result) {
  const YUFolderTagEntry* entry = YUWin32LookupFolderTag(tag);
  if (entry == nullptr) return false;
  YURescueResult r{YU_RESCUE_FAILED, nullptr, nullptr, nullptr, nullptr};
  auto finish = [&](YURescueAction action, const std::string& error) {
    r.action = action;
    if (!error.empty()) r.error = Copy(error);
    *result = r;
    return true;
  };
  UniqueCStr location;
  if (FAILED(ReadLocation(entry, &location))) {
    Debug("%s: Could not get special windows folder %s.\n", kOp, entry->regValueName);
    return finish(YU_RESCUE_FAILED, "the location can't be read");
  }
  r.location = Copy(location.Get());
  // The shell reports the location expanded, as Windows reads it back.
  if (!IsAbsoluteUncLocation(location.Get()) || Answers(location.Get())) return finish(YU_RESCUE_LEFT, "");
  UniqueCStr defaultPath;
  if (FAILED(ReadLocation(entry, &defaultPath, LocationKind::kDefault))) {
    Debug("%s: Could not get the default location of special windows folder %s.\n", kOp, entry->regValueName);
    return finish(YU_RESCUE_FAILED, "Windows' default location for it can't be read");
  }
  UniqueCStr unexpanded(Win32U_PathUnExpandEnvStrings(defaultPath.Get()));
  const char* target = unexpanded ? unexpanded.Get() : defaultPath.Get();
  r.target = Copy(target);
  if (dryRun) {
    // The dry run asks what the set would ask first: a known folder's redirection capabilities.
    if (HRESULT would = WouldSetLocation(entry); FAILED(would)) return finish(YU_RESCUE_FAILED, HResultText("Windows would not set the location", would));
    return finish(YU_RESCUE_SET_DEFAULT, "");
  }
  if (HRESULT hr = SetLocation(entry, target); hr != S_OK) {
    Debug("%s: Could not set special windows folder %s.\n", kOp, entry->regValueName);
    return finish(YU_RESCUE_FAILED, HResultText("Windows did not set the location", hr));
  }
  YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, false);
  return finish(YU_RESCUE_SET_DEFAULT, "");
}

}  // namespace yu
