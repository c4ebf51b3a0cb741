/*
 * Sorts folder locations into local, on an answering share and stranded. The constructor starts a
 * detached thread for each readable location on a share; State words the outcome, blocking until
 * that worker reports or the deadline passes. The two sides meet in a Check, whose mutex guards
 * the result.
 */
#include "folderState.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "text.h"

namespace olagent {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A few of Windows' errors that a location on a share meets, in words.
std::string ErrorText(DWORD error) {
  std::string code = "error " + std::to_string(error);
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return code + ", the folder isn't there";
    case ERROR_PATH_NOT_FOUND: return code + ", the path isn't there";
    case ERROR_ACCESS_DENIED: return code + ", access denied";
    case ERROR_BAD_NETPATH: return code + ", the network path was not found";
    case ERROR_BAD_NET_NAME: return code + ", the network name cannot be found";
  }
  return code;
}

}  // namespace

bool IsOnShare(std::u16string_view location) {
  if (location.size() < 3 || !IsSeparator(location[0]) || !IsSeparator(location[1])) return false;
  std::u16string_view rest = location.substr(2);
  bool device = (rest[0] == u'?' || rest[0] == u'.') && (rest.size() == 1 || IsSeparator(rest[1]));
  if (!device) return true;
  // For \\?\UNC\srv, rest is ?\UNC\srv: UNC sits at 2 to 4 and its separator at 5. \\?\C:\x fails
  // that comparison, so it is no share.
  return rest.size() >= 6 && rest[0] == u'?' && EqualsNoCase(rest.substr(2, 3), u"UNC") && IsSeparator(rest[5]);
}

// One check, shared by the worker and the report: the worker may outlive the report's wait.
struct FolderStates::Check {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool answers = false;
  DWORD error = 0;
};

FolderStates::FolderStates(std::vector<Folder> folders) : folders_(std::move(folders)) {
  // Fixed once, before the workers start, so successive State calls draw on one budget: three
  // silent shares cost 2.5 s together, not 7.5 s.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShareAnswerMillis);
  for (const Folder& f : folders_) {
    if (!f.readable || !IsOnShare(f.location)) {
      // The null entry keeps checks_ index for index with folders_; State takes it as local once
      // it has ruled out an unreadable location.
      checks_.push_back(nullptr);
      continue;
    }
    auto check = std::make_shared<Check>();
    checks_.push_back(check);
    // The thread holds its own copy of the path and a share in the Check, nothing of this object,
    // so it can finish after FolderStates is gone.
    std::thread([check, path = WString(f.location.begin(), f.location.end())] {
      ::SetLastError(ERROR_SUCCESS);
      bool answers = ::PathFileExistsW(path.c_str()) != FALSE;
      DWORD error = answers ? ERROR_SUCCESS : ::GetLastError();
      {
        std::lock_guard<std::mutex> lock(check->mu);
        check->done = true;
        check->answers = answers;
        check->error = error;
      }
      check->cv.notify_all();
    }).detach();
  }
}

FolderStates::~FolderStates() = default;

std::string FolderStates::State(size_t i) {
  const Folder& f = folders_.at(i);
  if (!f.readable) return "unknown: its location can't be read";
  if (!checks_[i]) return f.hasBackup ? "local (a backup is kept)" : "local";
  Check& c = *checks_[i];
  std::unique_lock<std::mutex> lock(c.mu);
  c.cv.wait_until(lock, deadline_, [&] { return c.done; });
  if (c.done && c.answers) {
    return f.hasBackup ? "on a share, put there by the plugin (backup kept)"
                       : "on a share (no backup: the plugin didn't put it there)";
  }
  char waited[32];
  std::snprintf(waited, sizeof waited, "no answer within %.1f s", kShareAnswerMillis / 1000.0);
  // Still under the lock, done tells a look that failed, with its error, from a wait that ran out.
  std::string why = c.done ? ErrorText(c.error) : waited;
  return "stranded: on a share that doesn't answer (" + why + "); " +
         (f.hasBackup ? "run \"olagent rescue\" to put it back" : "no backup to go back to");
}

}  // namespace olagent
