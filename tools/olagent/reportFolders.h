// The shell folders that `show` reports, in its order: the one list of them in olagent.
#pragma once

#include "yuWindows.h"

namespace olagent {

struct ReportFolder {
  const char* tag;         // the host's name of the folder
  const WCHAR* valueName;  // its "User Shell Folders" value (and backup value) name
  int csidl;               // -1: asked through the known-folder manager (Downloads)
};

inline constexpr ReportFolder kReportFolders[] = {
    {"desktop", TEXT("Desktop"), CSIDL_DESKTOPDIRECTORY},
    {"pictures", TEXT("My Pictures"), CSIDL_MYPICTURES},
    {"documents", TEXT("Personal"), CSIDL_PERSONAL},
    {"music", TEXT("My Music"), CSIDL_MYMUSIC},
    {"downloads", TEXT("{374DE290-123F-4565-9164-39C4925E467B}"), -1},
    {"movies", TEXT("My Video"), CSIDL_MYVIDEO},
};

}  // namespace olagent
