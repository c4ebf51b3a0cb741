// Process-wide state of the library: the log-off texts and the folder tag table. Both are
// written once by the idle-time start on the main loop thread and only read afterwards.
#include "yuState.h"

#include <cstring>

#include "oltools/oltools.h"
#include "uniqueRes.h"

namespace yu {

namespace {

constexpr int kEntryCount = 6;

UniqueWStr gLogOffMessage;
UniqueWStr gLogOffTitle;

// Empty until Init succeeds, so that no tag names an entry before then.
YUFolderTagEntry gTable[kEntryCount];
int gEntries = 0;

YUFolderTagEntry CsidlEntry(int32_t csidl, const char* tag, const char* valueName) {
  YUFolderTagEntry entry;
  std::memset(&entry.folderId, 0, sizeof entry.folderId);  // the twelve bytes after the number are zero
  entry.folderId.csidl = csidl;
  entry.isKnownFolder = false;
  entry.tag = tag;
  entry.regValueName = valueName;
  return entry;
}

YUFolderTagEntry KnownFolderEntry(REFKNOWNFOLDERID id, const char* tag, const char* valueName) {
  YUFolderTagEntry entry;
  entry.folderId.kfid = id;
  entry.isKnownFolder = true;
  entry.tag = tag;
  entry.regValueName = valueName;
  return entry;
}

void FillTable() {
  gTable[0] = CsidlEntry(CSIDL_DESKTOPDIRECTORY, "desktop", "Desktop");
  gTable[1] = CsidlEntry(CSIDL_MYPICTURES, "pictures", "My Pictures");
  gTable[2] = CsidlEntry(CSIDL_PERSONAL, "documents", "Personal");
  gTable[3] = CsidlEntry(CSIDL_MYMUSIC, "music", "My Music");
  // Downloads has no CSIDL number; its "User Shell Folders" value is named by its GUID.
  gTable[4] = KnownFolderEntry(FOLDERID_Downloads, "downloads", "{374DE290-123F-4565-9164-39C4925E467B}");
  gTable[5] = CsidlEntry(CSIDL_MYVIDEO, "movies", "My Video");
  gEntries = kEntryCount;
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
  for (int i = 0; i < gEntries; ++i) {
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
