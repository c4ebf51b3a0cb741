// Where each shell folder stands, for `show`: local, on a share that answers, on a share that
// answers without the folder, or on a share that doesn't answer, with what the library's own
// decision (the rescue's dry run) would do with it. A share is asked with PathFileExistsW, on
// both machines the same call (on the simulated guest the emulation answers UNC paths from its
// network model).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "yeltUsability.h"
#include "yuWindows.h"

namespace olagent {

// How long `show` waits for the shares of all folders together. A share that answers at all
// answers a look at one folder within a fraction of a second, even far away; one that doesn't
// is left to the SMB client, whose own wait for a server that never answers is tens of
// seconds per call. Past this the folder is reported as not answering and its worker thread
// is left to end by itself.
inline constexpr int kShareAnswerMillis = 2500;

// The folders' locations checked at once, each location on a share on a worker thread of its
// own, all bounded by one wait of kShareAnswerMillis.
class FolderStates {
 public:
  // Starts the checks. A location is the one the shell reports; `readable` false when it
  // couldn't be read; `hasBackup` whether the folder has a backup record; `rescue` what the
  // library's rescue would do with the folder (its dry run: the library's own decision).
  struct Folder {
    std::u16string location;
    bool readable = false;
    bool hasBackup = false;
    std::string tag;
    YURescueAction rescue = YU_RESCUE_NO_BACKUP;
  };
  explicit FolderStates(std::vector<Folder> folders);
  ~FolderStates();
  FolderStates(const FolderStates&) = delete;
  FolderStates& operator=(const FolderStates&) = delete;

  // The state of the i-th folder as `show` words it, waiting for its check when it runs:
  // "local", "on a share, put there by the plugin (backup kept)", "stranded: on a share that
  // doesn't answer (...); run "olagent rescue" to put it back" (only where the rescue would
  // set it back, or can't tell, naming --force), and the cases between.
  std::string State(size_t i);

 private:
  struct Check;
  std::vector<Folder> folders_;
  std::vector<std::shared_ptr<Check>> checks_;
  std::chrono::steady_clock::time_point deadline_;
};

// Whether a location is on a share: a UNC path ("\\server\share", "\\?\UNC\server\share"),
// not a device path ("\\?\C:\...", "\\.\...") nor a drive's.
bool IsOnShare(std::u16string_view location);

}  // namespace olagent
