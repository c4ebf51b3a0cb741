#include "rescue.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "catalogIds.h"
#include "folderRequest.h"
#include "folderTable.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "output.h"
#include "requests.h"
#include "yeltUsability.h"
#include "yuWindows.h"

namespace olagent {

namespace {

using nlohmann::ordered_json;

// The support library's lines while the library works, kept to be printed once the lock is
// released: on standard error (text output), or in their folder's object (--json).
class LogLines {
 public:
  LogLines() {
    oltools::test::SetLineSink([this](const char* source, const std::string& line) { Add(source, line); });
  }
  ~LogLines() { oltools::test::SetLineSink(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The lines since the last call, each with its source ("Debug", "Log").
  std::vector<std::pair<std::string, std::string>> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  void Add(const char* source, std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(source, std::move(line));
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// One folder's outcome, copied out of the library's result while the lock is held.
struct FolderResult {
  std::string tag;
  YURescueAction action = YU_RESCUE_FAILED;
  std::optional<std::string> location, backup, error, target;
  std::vector<std::pair<std::string, std::string>> log;
};

std::optional<std::string> Copy(const char* s) { return s != nullptr ? std::optional<std::string>(s) : std::nullopt; }

// What the library's work came to: each folder's result, or why none was had (the log lines
// up to then kept for printing).
struct RescueRun {
  std::vector<FolderResult> folders;
  std::string refusal;  // the library didn't start or the lock couldn't be had: nothing changed
  std::vector<std::pair<std::string, std::string>> log;
};

// The library's part: started, the session lock taken, each folder asked for, the lock
// released. Nothing is printed here: a console or pipe that blocks a write must not hold the
// lock, which every host request of the session waits for.
RescueRun PutBack(const std::vector<std::string>& tags, const Invocation& inv) {
  const bool dryRun = inv.dryRun;
  RescueRun run;
  LogLines log;
  if (!StartLibrary()) {
    run.refusal = "olagent: the usability library did not start; nothing was changed";
    run.log = log.Take();
    return run;
  }
  // The same session lock as the plugin's requests hold, so that a request of the host (or
  // another rescue) can't interleave with this one; its wait is bounded.
  if (!YUPlatformAcquireShellFolderLock()) {
    YUPlatformReleaseShellFolderLock();
    run.refusal =
        "olagent: the shell folders are being changed by another process (the logon session's "
        "shell-folder lock can't be had); nothing was changed, try again";
    run.log = log.Take();
    return run;
  }
  run.log = log.Take();
  // The known-folder manager is asked in an apartment of our own, as the frame's thread has.
  HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (const std::string& tag : tags) {
    YURescueResult r{YU_RESCUE_FAILED, nullptr, nullptr, nullptr, nullptr};
    FolderResult f;
    f.tag = tag;
    const bool answered = inv.toDefault ? YUPlatformRescueShellToDefault(tag.c_str(), dryRun, &r)
                          : inv.force   ? YUPlatformForceRescueShell(tag.c_str(), dryRun, &r)
                                        : YUPlatformRescueShell(tag.c_str(), dryRun, &r);
    if (answered) {
      f.action = r.action;
      f.location = Copy(r.location);
      f.backup = Copy(r.backup);
      f.error = Copy(r.error);
      f.target = Copy(r.target);
    } else {
      // Only an unknown tag or a library that isn't started answers false; neither is
      // expected here, and nothing was written.
      f.error = "the library knows no folder of this tag";
    }
    YUPlatformFreeRescueResult(&r);
    f.log = log.Take();
    run.folders.push_back(std::move(f));
  }
  if (SUCCEEDED(co)) ::CoUninitialize();
  YUPlatformReleaseShellFolderLock();
  return run;
}

void PrintLog(const std::vector<std::pair<std::string, std::string>>& lines) {
  for (const auto& [source, line] : lines) std::fprintf(stderr, "[%s] %s\n", source.c_str(), line.c_str());
}

ordered_json LogJson(const std::vector<std::pair<std::string, std::string>>& lines) {
  ordered_json a = ordered_json::array();
  for (const auto& l : lines) a.push_back(l.second);
  return a;
}

const char* ActionName(YURescueAction action) {
  switch (action) {
    case YU_RESCUE_NO_BACKUP: return "no-backup";
    case YU_RESCUE_SET_BACK: return "set-back";
    case YU_RESCUE_SET_DEFAULT: return "set-default";
    case YU_RESCUE_CANT_TELL: return "cant-tell";
    case YU_RESCUE_LEFT: return "left";
    case YU_RESCUE_REFUSED: return "refused";
    case YU_RESCUE_FAILED: return "failed";
  }
  return "failed";
}

// Refused counts as failed, since the folder wasn't put back. "left" and "no-backup" don't count:
// there was nothing to do or nothing that should be touched.
bool Failed(YURescueAction action) { return action == YU_RESCUE_REFUSED || action == YU_RESCUE_FAILED; }

std::string Text(const std::optional<std::string>& s) { return s.value_or(""); }

// What was done, or on a dry run what would be done, as the folder's line ends. A folder set
// back leaves the files saved on its share since where they are: the line names the share.
std::string Done(const FolderResult& r, bool dryRun, bool force, bool toDefault) {
  switch (r.action) {
    case YU_RESCUE_CANT_TELL:
      return "can't tell whether the plugin put it there: " + Text(r.error) + "; the backup is kept; `olagent rescue --force " +
             r.tag + "` sets it back";
    case YU_RESCUE_SET_DEFAULT:
      return std::string(dryRun ? "would be set to its default location" : "set to its default location") +
             " \"" + Text(r.target) + "\" in place of \"" + Text(r.location) +
             "\"; what was saved there since stays in \"" + Text(r.location) + "\"";
    case YU_RESCUE_NO_BACKUP:
      return "nothing to put back";
    case YU_RESCUE_SET_BACK:
      return std::string(dryRun ? "would be set back to its backup" : "set back to its backup") +
             "; what was saved there since stays in \"" + Text(r.location) + "\"";
    case YU_RESCUE_LEFT:
      if (toDefault) return "left as it is (it isn't on a share that doesn't answer)";
      if (force) return "left as it is (it is on a drive; --force sets back only a folder on a share or without a location)";
      return "left as it is (it isn't where the plugin put it); the backup is kept";
    case YU_RESCUE_REFUSED:
      return "refused, the backup is kept: " + Text(r.error);
    case YU_RESCUE_FAILED:
      break;
  }
  return "FAILED: " + Text(r.error);
}

// The folder's line: its tag, where it is, its backup (the setting to defaults reads none) and
// what was done.
std::string FolderLine(const FolderResult& r, bool dryRun, bool force, bool toDefault) {
  std::string where = r.location ? "\"" + *r.location + "\"" : "(its location can't be read)";
  std::string backup = toDefault                           ? ""
                       : r.backup                          ? "  backup \"" + *r.backup + "\""
                       : r.action == YU_RESCUE_NO_BACKUP ? "  no backup"
                                                           : "  backup -";
  std::string padded = r.tag;
  padded.resize(std::max<size_t>(padded.size(), 10), ' ');
  return padded + " " + where + backup + "  -> " + Done(r, dryRun, force, toDefault) + "\n";
}

ordered_json OrNull(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

std::string JsonLine(const ordered_json& j) {
  // With the default handler dump() throws on malformed UTF-8. The library's texts are put in
  // unchecked, so bad bytes are replaced and the line still comes out.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

bool StartLibrary() {
  // The library's table starts as the frame starts it: with the catalog's log-off texts. No
  // prompt is shown by a rescue; the user asked at a console and is told afterwards.
  YUPlatformSetLogOffTexts(OLTools_GetString(kYUPluginDomain, kLogOffMessageId),
                           OLTools_GetString(kYUPluginDomain, kLogOffTitleId));
  return YUPlatformInit();
}

YURescueAction WouldRescue(const std::string& tag) {
  YURescueResult r{YU_RESCUE_FAILED, nullptr, nullptr, nullptr, nullptr};
  if (!YUPlatformRescueShell(tag.c_str(), true, &r)) return YU_RESCUE_FAILED;
  YURescueAction action = r.action;
  YUPlatformFreeRescueResult(&r);
  return action;
}

bool ParseRescueArguments(const std::vector<std::string>& words, Invocation* inv, std::string* why) {
  for (const std::string& w : words) {
    // "rescue --help" is the usage, whose rescue section says what each word does.
    if (w == "--help" || w == "-h") {
      inv->mode = Invocation::Mode::Help;
      return true;
    }
    if (w == "--dry-run") {
      inv->dryRun = true;
    } else if (w == "--json") {
      inv->options.json = true;
    } else if (w == "--to-default") {
      inv->toDefault = true;
    } else if (w == "--force") {
      inv->force = true;
    } else if (!w.empty() && w[0] == '-') {
      *why = "unknown option " + w + " of rescue (rescue takes TAG..., --dry-run, --force, --to-default and --json)";
      return false;
    } else if (!IsFolderTag(w)) {
      *why = "rescue: \"" + w + "\" is not a folder tag; the tags are " + FolderTags();
      return false;
    } else if (std::find(inv->rescueTags.begin(), inv->rescueTags.end(), w) == inv->rescueTags.end()) {
      inv->rescueTags.push_back(w);
    }
  }
  if (inv->force && inv->toDefault) {
    *why = "rescue takes --force or --to-default, not both";
    return false;
  }
  if (inv->force && inv->rescueTags.empty()) {
    *why = "rescue --force needs the tags of the folders to set back whatever the decision; it never takes all six";
    return false;
  }
  if (inv->toDefault && inv->rescueTags.empty()) {
    *why = "rescue --to-default needs the tags of the folders to set to their default locations; it never "
           "takes all six";
    return false;
  }
  return true;
}

std::string RescueUsage() {
  return R"(Rescue (when the host is gone for good):
  rescue [TAG...] [--dry-run]     puts each folder (all six, or the tags named) that is still
                                  where the plugin put it back to its backup, without the
                                  host and without a container; a folder local already, or
                                  moved since off the host's shares, is left with its backup
                                  kept, and so is one it can't tell about (the shared-folders
                                  root can't be had), which its line says. --dry-run says what
                                  would be done, asking what the set would ask first, and
                                  changes nothing. Files saved on a share since stay there:
                                  rescue moves none.
  rescue --force TAG... [--dry-run]
                                  sets each folder named back to its backup whatever the
                                  decision, for a folder the rescue can't tell about (the
                                  shared-folders root can't be had): one on a share, with no
                                  location, or whose location can't be read; never one on a
                                  drive; never without a tag.
  rescue --to-default TAG... [--dry-run]
                                  sets each folder named whose location is on a share that
                                  doesn't answer to Windows' default location for it (for a
                                  folder the plugin kept no backup of); never without a tag.
                                  Exit status 0: every folder is back or left as it is;
                                  1: a folder could not be put back, or the rescue can't
                                  tell whether the plugin put it there (the line says why
                                  and what to run); 2: bad usage

)";
}

int Rescue(const Invocation& inv) {
  const bool json = inv.options.json;
  std::vector<std::string> tags = inv.rescueTags;
  if (tags.empty()) {
    for (const yu::FolderRow& f : yu::kFolderTable) tags.emplace_back(f.tag);
  }
  // Printed only once the library's work is done and the lock released.
  RescueRun run = PutBack(tags, inv);
  if (!json || !run.refusal.empty()) PrintLog(run.log);
  if (!run.refusal.empty()) {
    std::fprintf(stderr, "%s\n", run.refusal.c_str());
    return kExitFailed;
  }
  // With --json the start's lines go with the first folder, as they came before it.
  if (json && !run.folders.empty()) run.folders.front().log.insert(run.folders.front().log.begin(), run.log.begin(), run.log.end());
  int setBack = 0, failed = 0, cantTell = 0;
  for (const FolderResult& r : run.folders) {
    if (r.action == YU_RESCUE_SET_BACK || r.action == YU_RESCUE_SET_DEFAULT) ++setBack;
    if (Failed(r.action)) ++failed;
    if (r.action == YU_RESCUE_CANT_TELL) ++cantTell;
    if (json) {
      ordered_json j;
      j["tag"] = r.tag;
      j["location"] = OrNull(r.location);
      j["backup"] = OrNull(r.backup);
      j["action"] = ActionName(r.action);
      j["dryRun"] = inv.dryRun;
      const bool moved = r.action == YU_RESCUE_SET_BACK || r.action == YU_RESCUE_SET_DEFAULT;
      j["filesStayIn"] = moved ? OrNull(r.location) : ordered_json(nullptr);
      if (inv.toDefault) j["default"] = OrNull(r.target);
      j["error"] = OrNull(r.error);
      j["log"] = LogJson(r.log);
      Out(JsonLine(j), true);
    } else {
      PrintLog(r.log);
      Out(FolderLine(r, inv.dryRun, inv.force, inv.toDefault), true);
    }
  }

  const std::string setWhere = inv.toDefault ? " set to their default locations" : " set back";
  std::string advice;
  if (inv.dryRun) {
    advice = "Dry run: nothing was changed; " + std::to_string(setBack) + " folder(s) would be" + setWhere + ".";
  } else if (setBack > 0) {
    advice = std::to_string(setBack) + " folder(s)" + setWhere +
             ". Log off and on again so that every program sees the folders' new locations.";
  } else {
    advice = failed + cantTell > 0 ? "Nothing was set back." : "Nothing was changed: no folder needed putting back.";
  }
  if (setBack > 0) advice += " rescue moves no file: copy them from the share once it answers.";
  if (failed > 0) {
    advice += " " + std::to_string(failed) + " folder(s) could not be put back (see above); their backups are kept.";
  }
  if (cantTell > 0) {
    advice += " " + std::to_string(cantTell) +
              " folder(s) left as they are: the plugin can't tell whether it put them there (see above); their "
              "backups are kept.";
  }
  if (json) {
    ordered_json j;
    j["dryRun"] = inv.dryRun;
    j["setBack"] = setBack;
    j["failed"] = failed;
    j["cantTell"] = cantTell;
    j["logOff"] = !inv.dryRun && setBack > 0;
    j["advice"] = advice;
    Out(JsonLine(j), true);
  } else {
    Out(advice + "\n", true);
  }
  return failed + cantTell > 0 ? kExitFailed : kExitOk;
}

}  // namespace olagent
