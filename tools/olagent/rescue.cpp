#include "rescue.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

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

// The support library's lines while one folder is put back: on standard error as they come
// (text output), or kept for that folder's object (--json).
class LogLines {
 public:
  explicit LogLines(bool keep) : keep_(keep) {
    oltools::test::SetLineSink([this](const char* source, const std::string& line) { Add(source, line); });
  }
  ~LogLines() { oltools::test::SetLineSink(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  void Add(const char* source, std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!keep_) {
      std::fprintf(stderr, "[%s] %s\n", source, line.c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }

  bool keep_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

const char* ActionName(YURescueAction action) {
  switch (action) {
    case YU_RESCUE_NO_BACKUP: return "no-backup";
    case YU_RESCUE_SET_BACK: return "set-back";
    case YU_RESCUE_LEFT: return "left";
    case YU_RESCUE_REFUSED: return "refused";
    case YU_RESCUE_FAILED: return "failed";
  }
  return "failed";
}

bool Failed(YURescueAction action) { return action == YU_RESCUE_REFUSED || action == YU_RESCUE_FAILED; }

std::string Text(const char* s) { return s != nullptr ? s : ""; }

// What was done, or on a dry run what would be done, as the folder's line ends.
std::string Done(const YURescueResult& r, bool dryRun) {
  switch (r.action) {
    case YU_RESCUE_NO_BACKUP:
      return "nothing to put back";
    case YU_RESCUE_SET_BACK:
      return dryRun ? "would be set back to its backup" : "set back to its backup";
    case YU_RESCUE_LEFT:
      return "left as it is (it isn't where the plugin put it); the backup is kept";
    case YU_RESCUE_REFUSED:
      return "refused, the backup is kept: " + Text(r.error);
    case YU_RESCUE_FAILED:
      break;
  }
  return "FAILED: " + Text(r.error);
}

std::string FolderLine(const std::string& tag, const YURescueResult& r, bool dryRun) {
  std::string where = r.location != nullptr ? "\"" + Text(r.location) + "\"" : "(its location can't be read)";
  std::string backup = r.backup != nullptr ? "backup \"" + Text(r.backup) + "\""
                       : r.action == YU_RESCUE_NO_BACKUP ? "no backup"
                                                         : "backup -";
  std::string padded = tag;
  padded.resize(std::max<size_t>(padded.size(), 10), ' ');
  return padded + " " + where + "  " + backup + "  -> " + Done(r, dryRun) + "\n";
}

ordered_json OrNull(const char* s) { return s != nullptr ? ordered_json(s) : ordered_json(nullptr); }

std::string JsonLine(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

bool ParseRescueArguments(const std::vector<std::string>& words, Invocation* inv, std::string* why) {
  for (const std::string& w : words) {
    if (w == "--dry-run") {
      inv->dryRun = true;
    } else if (w == "--json") {
      inv->options.json = true;
    } else if (!w.empty() && w[0] == '-') {
      *why = "unknown option " + w + " of rescue (rescue takes TAG..., --dry-run and --json)";
      return false;
    } else if (!IsFolderTag(w)) {
      *why = "rescue: \"" + w + "\" is not a folder tag; the tags are " + FolderTags();
      return false;
    } else if (std::find(inv->rescueTags.begin(), inv->rescueTags.end(), w) == inv->rescueTags.end()) {
      inv->rescueTags.push_back(w);
    }
  }
  return true;
}

std::string RescueUsage() {
  return R"(Rescue (when the host is gone for good):
  rescue [TAG...] [--dry-run]     puts each folder (all six, or the tags named) that is still
                                  where the plugin put it back to its backup, without the
                                  host and without a container; a folder moved elsewhere
                                  since, or local already, is left with its backup kept.
                                  --dry-run says what would be done and changes nothing.
                                  Exit status 0: every folder is back or left as it is;
                                  1: a folder could not be put back (the line says why)

)";
}

int Rescue(const Invocation& inv) {
  const bool json = inv.options.json;
  std::vector<std::string> tags = inv.rescueTags;
  if (tags.empty()) {
    for (const yu::FolderRow& f : yu::kFolderTable) tags.emplace_back(f.tag);
  }
  LogLines log(json);
  // The library's table starts as the frame starts it: with the catalog's log-off texts. No
  // prompt is shown here; the user asked at a console and is told below.
  YUPlatformSetLogOffTexts(OLTools_GetString(kYUPluginDomain, kLogOffMessageId),
                           OLTools_GetString(kYUPluginDomain, kLogOffTitleId));
  if (!YUPlatformInit()) {
    std::fprintf(stderr, "olagent: the usability library did not start; nothing was changed\n");
    return kExitFailed;
  }
  // The same session lock as the plugin's requests hold, so that a request of the host (or
  // another rescue) can't interleave with this one; its wait is bounded.
  if (!YUPlatformAcquireShellFolderLock()) {
    std::fprintf(stderr,
                 "olagent: the shell folders are being changed by another process (the logon session's "
                 "shell-folder lock can't be had); nothing was changed, try again\n");
    return kExitFailed;
  }
  // The known-folder manager is asked in an apartment of our own, as the frame's thread has.
  HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int setBack = 0, failed = 0;
  for (const std::string& tag : tags) {
    YURescueResult r{YU_RESCUE_FAILED, nullptr, nullptr, nullptr};
    if (!YUPlatformRescueShell(tag.c_str(), inv.dryRun, &r)) {
      // Only an unknown tag or a library that isn't started answers false; neither is
      // expected here, and nothing was written.
      r.error = UtilSafeStrdup0("the library knows no folder of this tag");
    }
    if (r.action == YU_RESCUE_SET_BACK) ++setBack;
    if (Failed(r.action)) ++failed;
    if (json) {
      ordered_json j;
      j["tag"] = tag;
      j["location"] = OrNull(r.location);
      j["backup"] = OrNull(r.backup);
      j["action"] = ActionName(r.action);
      j["dryRun"] = inv.dryRun;
      j["error"] = OrNull(r.error);
      j["log"] = log.Take();
      Out(JsonLine(j), true);
    } else {
      Out(FolderLine(tag, r, inv.dryRun), true);
    }
    YUPlatformFreeRescueResult(&r);
  }
  if (SUCCEEDED(co)) ::CoUninitialize();
  YUPlatformReleaseShellFolderLock();

  std::string advice;
  if (inv.dryRun) {
    advice = "Dry run: nothing was changed; " + std::to_string(setBack) + " folder(s) would be set back.";
  } else if (setBack > 0) {
    advice = std::to_string(setBack) +
             " folder(s) set back. Log off and on again so that every program sees the folders' new locations.";
  } else {
    advice = failed > 0 ? "Nothing was set back." : "Nothing was changed: no folder needed putting back.";
  }
  if (failed > 0) {
    advice += " " + std::to_string(failed) + " folder(s) could not be put back (see above); their backups are kept.";
  }
  if (json) {
    ordered_json j;
    j["dryRun"] = inv.dryRun;
    j["setBack"] = setBack;
    j["failed"] = failed;
    j["logOff"] = !inv.dryRun && setBack > 0;
    j["advice"] = advice;
    Out(JsonLine(j), true);
  } else {
    Out(advice + "\n", true);
  }
  return failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace olagent
