// A folder of a test's, a fuzz target's or a benchmark's own below $TMPDIR (or /tmp), and
// its removal. A run that failed keeps its folder and says where; YU_KEEP_TMP=1 keeps every
// one. POSIX only: the Windows build makes its folders otherwise.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace kit {

// PREFIX.XXXXXX made afresh below $TMPDIR, or /tmp when it is unset; "" when none can be made.
inline std::string MakeScratchDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  return mkdtemp(path.data()) != nullptr ? path : std::string();
}

// Whether YU_KEEP_TMP asks to keep every folder (set, and neither empty nor "0").
inline bool KeepScratchDirs() {
  const char* keep = std::getenv("YU_KEEP_TMP");
  return keep != nullptr && *keep != '\0' && std::string(keep) != "0";
}

// Removes the folder, unless the run failed or YU_KEEP_TMP is set: then it stays, named on stderr.
inline void DropScratchDir(const std::string& dir, bool failed) {
  if (dir.empty()) return;
  if (failed || KeepScratchDirs()) {
    std::fprintf(stderr, "%s %s\n", failed ? "failed: its folder is kept:" : "kept (YU_KEEP_TMP):", dir.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace kit
