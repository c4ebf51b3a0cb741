// The shell folders that the host can redirect: the one list of them that the library, the
// tools and the benchmarks read. A folder is added here and nowhere else in the plugin; the
// capability numbers are the host's and don't follow this list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "yuWindows.h"

namespace yu {

// The CSIDL number of a folder that has none and is known by its known-folder id alone.
inline constexpr int32_t kNoCsidl = -1;

struct FolderRow {
  const char* tag;                   // word in host commands, e.g. "documents"
  const char* valueName;             // value under "User Shell Folders", e.g. "Personal"
  int32_t csidl;                     // CSIDL number, or kNoCsidl
  const KNOWNFOLDERID* knownFolder;  // known-folder id of a folder without CSIDL number, or null

  constexpr bool IsKnownFolder() const { return knownFolder != nullptr; }
};

// In the order of the library's tag table: a tag's lookup finds the first row.
inline constexpr FolderRow kFolderTable[] = {
    {"desktop", "Desktop", CSIDL_DESKTOPDIRECTORY, nullptr},
    {"pictures", "My Pictures", CSIDL_MYPICTURES, nullptr},
    {"documents", "Personal", CSIDL_PERSONAL, nullptr},
    {"music", "My Music", CSIDL_MYMUSIC, nullptr},
    // Downloads has no CSIDL number; its "User Shell Folders" value is named by its GUID.
    {"downloads", "{374DE290-123F-4565-9164-39C4925E467B}", kNoCsidl, &FOLDERID_Downloads},
    {"movies", "My Video", CSIDL_MYVIDEO, nullptr},
};

inline constexpr size_t kFolderCount = std::size(kFolderTable);

}  // namespace yu
