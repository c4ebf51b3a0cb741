// Process-wide state of the library: the log-off texts and the folder tag table.
#pragma once

#include <cstdint>

#include "yuWindows.h"

namespace yu {

// A row of the folder table (folderTable.h) as the library hands it to Windows calls: how
// Windows names the folder and how host commands do.
struct YUFolderTagEntry {
  union FolderId {
    int32_t csidl;       // known-folder flag false: CSIDL number (other bytes zero)
    KNOWNFOLDERID kfid;  // known-folder flag true
  } folderId;
  bool isKnownFolder;
  const char* tag;            // word in host commands, e.g. "documents"
  const char* regValueName;   // value under "User Shell Folders", e.g. "Personal"
};

void SetLogOffTexts(const char* message, const char* title);
bool Init();
// The entry of the tag, or null (also before a successful init).
const YUFolderTagEntry* YUWin32LookupFolderTag(const char* tag);
bool CanRedirectShell();

// The prompt's texts (UTF-16, C heap), or null while not set.
const WCHAR* LogOffMessage();
const WCHAR* LogOffTitle();

// Test-only: forgets the texts and empties the table, as in a fresh process.
void ResetStateForTest();

}  // namespace yu
