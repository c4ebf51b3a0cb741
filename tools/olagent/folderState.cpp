/*
 * Works out where each shell folder stands and words it for the report. The constructor starts one
 * detached thread for each readable location on a share, and State(i) later waits for that
 * folder's result and turns it, with the rescue decision and the backup flag, into a sentence.
 * Worker and report meet only in a Check, guarded by its mutex and kept alive by both sides. The
 * deadline is fixed once at construction, so the waits of successive State calls don't add up.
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
  // The length test also makes rest[0] below valid.
  if (location.size() < 3 || !IsSeparator(location[0]) || !IsSeparator(location[1])) return false;
  std::u16string_view rest = location.substr(2);
  bool device = (rest[0] == u'?' || rest[0] == u'.') && (rest.size() == 1 || IsSeparator(rest[1]));
  if (!device) return true;
  // Of the device forms only "\\?\UNC\" is a share: for "\\?\UNC\server\share" rest is
  // "?\UNC\server\share", with "UNC" at 2 to 4 and a separator at 5. "\\?\C:\Docs" has "C:\" there
  // and gives false.
  return rest.size() >= 6 && rest[0] == u'?' && EqualsNoCase(rest.substr(2, 3), u"UNC") && IsSeparator(rest[5]);
}

// One check, shared by the worker and the report: the worker may outlive the report's wait.
struct FolderStates::Check {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool answers = false;
  bool parentAnswers = false;  // the folder is missing from a share that answers
  DWORD error = 0;
};

namespace {

// The location one name up ("\\server\share\Docs" -> "\\server\share"), or empty when
// nothing is above it but the server.
WString Parent(const WString& path) {
  size_t cut = path.find_last_of(TEXT("\\/"));
  WString parent = cut == WString::npos ? WString() : path.substr(0, cut);
  size_t names = 0;
  // Counting starts after the leading "\\". "\\server\share\Docs" is cut to "\\server\share",
  // which has one separator left and is returned; "\\server\share" is cut to "\\server", which has
  // none and gives empty.
  for (size_t i = 2; i < parent.size(); ++i) names += IsSeparator(parent[i]) ? 1 : 0;
  return names >= 1 && parent.size() > 2 ? parent : WString();
}

}  // namespace

FolderStates::FolderStates(std::vector<Folder> folders) : folders_(std::move(folders)) {
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShareAnswerMillis);
  for (const Folder& f : folders_) {
    if (!f.readable || !IsOnShare(f.location)) {
      // A null entry keeps checks_ in step with folders_, and tells State that no share was asked.
      checks_.push_back(nullptr);
      continue;
    }
    auto check = std::make_shared<Check>();
    checks_.push_back(check);
    // The thread is detached and may outlive this object, so it captures its own copy of the path
    // and a shared reference to the check, never `this`.
    std::thread([check, path = WString(f.location.begin(), f.location.end())] {
      ::SetLastError(ERROR_SUCCESS);
      bool answers = ::PathFileExistsW(path.c_str()) != FALSE;
      // Read before the parent is probed, as that second call may overwrite the thread's last
      // error.
      DWORD error = answers ? ERROR_SUCCESS : ::GetLastError();
      const WString parent = answers ? WString() : Parent(path);
      bool parentAnswers = !parent.empty() && ::PathFileExistsW(parent.c_str()) != FALSE;
      {
        std::lock_guard<std::mutex> lock(check->mu);
        // Set only after both probes, so a slow look at the parent also counts against the
        // deadline.
        check->done = true;
        check->answers = answers;
        check->parentAnswers = parentAnswers;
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
  // Once the deadline has passed this returns at once, with done still false if the worker is
  // still busy.
  c.cv.wait_until(lock, deadline_, [&] { return c.done; });
  if (c.done && c.answers) {
    switch (f.rescue) {
      case YU_RESCUE_SET_BACK: return "on a share, put there by the plugin (backup kept)";
      case YU_RESCUE_NO_BACKUP: return "on a share (no backup: the plugin keeps none for it)";
      case YU_RESCUE_LEFT: return "on a share, not where the plugin put it (backup kept)";
      case YU_RESCUE_CANT_TELL: return "on a share; the plugin can't tell whether it put it there (backup kept)";
      default: return "on a share (backup kept)";
    }
  }
  char waited[32];
  std::snprintf(waited, sizeof waited, "no answer within %.1f s", kShareAnswerMillis / 1000.0);
  // The error means something only when the worker has finished; otherwise the text gives the
  // wait, 2500 ms as "2.5 s".
  const std::string why = c.done ? ErrorText(c.error) : waited;
  const std::string where = c.done && c.parentAnswers ? "the share answers, the folder isn't there (" + why + ")"
                                                      : "on a share that doesn't answer (" + why + ")";
  switch (f.rescue) {
    case YU_RESCUE_SET_BACK:
      return "stranded: " + where + "; run \"olagent rescue\" to put it back";
    case YU_RESCUE_NO_BACKUP:
      return where + "; no backup: the plugin keeps none for it (\"olagent rescue --to-default " + f.tag +
             "\" sets it to Windows' default location)";
    case YU_RESCUE_CANT_TELL:
      return "stranded: " + where + "; the plugin can't tell whether it put it there: \"olagent rescue --force " +
             f.tag + "\" puts it back";
    case YU_RESCUE_LEFT:
      return where + "; not where the plugin put it: rescue leaves it (backup kept)";
    default:
      return where + "; rescue can't put it back (\"olagent rescue --dry-run " + f.tag + "\" says why)";
  }
}

}  // namespace olagent
