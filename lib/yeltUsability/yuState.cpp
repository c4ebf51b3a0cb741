// Process-wide state of the library: the log-off texts and the folder tag table. Both are
// written once by the idle-time start on the main loop thread and only read afterwards.
#include "yuState.h"

#include <cstring>

#include "folderTable.h"
#include "oltools/oltools.h"
#include "winOwners.h"

namespace yu {

namespace {

// The prompt's texts. Their owners are never destroyed: a prompt thread may still be showing
// the box while the process ends, so the texts are held to its very end.
UniqueWStr& gLogOffMessage = *new UniqueWStr;
UniqueWStr& gLogOffTitle = *new UniqueWStr;

// Empty until Init succeeds, so that no tag names an entry before then.
YUFolderTagEntry gTable[kFolderCount];
size_t gEntries = 0;

YUFolderTagEntry EntryOf(const FolderRow& row) {
  YUFolderTagEntry entry;
  std::memset(&entry.folderId, 0, sizeof entry.folderId);  // the twelve bytes after a CSIDL number are zero
  if (row.IsKnownFolder()) {
    entry.folderId.kfid = *row.knownFolder;
  } else {
    entry.folderId.csidl = row.csidl;
  }
  entry.isKnownFolder = row.IsKnownFolder();
  entry.tag = row.tag;
  entry.regValueName = row.valueName;
  return entry;
}

void FillTable() {
  for (size_t i = 0; i < kFolderCount; ++i) gTable[i] = EntryOf(kFolderTable[i]);
  gEntries = kFolderCount;
}

}  // namespace

// Keeps UTF-16 copies of the prompt's texts in place of any earlier ones; a text that can't
// be converted stays null.
void SetLogOffTexts(const char* message, const char* title) {
  gLogOffMessage.Reset(static_cast<WCHAR*>(Unicode_GetAllocBytes(message, OLTOOLS_ENCODING_UTF16LE)));
  gLogOffTitle.Reset(static_cast<WCHAR*>(Unicode_GetAllocBytes(title, OLTOOLS_ENCODING_UTF16LE)));
}

// Makes the folder tag table visible; false (the table stays as it was) without both texts.
bool Init() {
  if (!gLogOffMessage || !gLogOffTitle) return false;
  FillTable();
  return true;
}

// The first entry whose tag equals the given one exactly, letter case included; null before
// a successful init.
const YUFolderTagEntry* YUWin32LookupFolderTag(const char* tag) {
  for (size_t i = 0; i < gEntries; ++i) {
    if (Unicode_CompareRange(gTable[i].tag, 0, -1, tag, 0, -1, false) == 0) return &gTable[i];
  }
  return nullptr;
}

// Redirection is offered unless the profile roams or the shared-folder driver ("vevari")
// waits for a reboot. Asked afresh on every call.
bool CanRedirectShell() {
  DWORD flags = 0;
  if (!GetProfileType(&flags)) {
    Debug("%s: Could not get the current profile type.\n", "YUPlatformCanRedirectShell");
    return false;
  }
  if ((flags & PT_ROAMING) != 0) return false;
  char* read = nullptr;
  if (WinReg_GetSZ(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlavi, Inc.\\NeedReboot", "Components", &read) !=
      ERROR_SUCCESS) {
    return true;
  }
  UniqueCStr components(read);
  if (!components) return true;
  return Unicode_FindSubstrInRange(components.Get(), 0, -1, "vevari", 0, -1) < 0;
}

const WCHAR* LogOffMessage() { return gLogOffMessage.Get(); }
const WCHAR* LogOffTitle() { return gLogOffTitle.Get(); }

void ResetStateForTest() {
  gLogOffMessage.Reset();
  gLogOffTitle.Reset();
  gEntries = 0;
}

}  // namespace yu
