#include "folderRequest.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "folderTable.h"
#include "redirectShellLog.h"
#include "text.h"

namespace olagent {

namespace {

// A frame line of `format` for the folder, as the frame writes it.
std::string Formatted(const char* format, const FolderAsked& f, bool restore) {
  int n = restore ? std::snprintf(nullptr, 0, format, f.tag.c_str())
                  : std::snprintf(nullptr, 0, format, f.tag.c_str(), f.share.c_str());
  std::string line(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  if (restore) {
    std::snprintf(line.data(), line.size(), format, f.tag.c_str());
  } else {
    std::snprintf(line.data(), line.size(), format, f.tag.c_str(), f.share.c_str());
  }
  line.resize(line.size() - 1);
  return line;
}

bool Logged(const std::vector<agent::LogLine>& log, const std::string& text) {
  return std::any_of(log.begin(), log.end(), [&](const agent::LogLine& l) { return l.text == text; });
}

}  // namespace

bool IsFolderTag(const std::string& tag) {
  return std::any_of(std::begin(yu::kFolderTable), std::end(yu::kFolderTable),
                     [&](const yu::FolderRow& f) { return tag == f.tag; });
}

std::string FolderTags() {
  std::string tags;
  for (const yu::FolderRow& f : yu::kFolderTable) tags += (tags.empty() ? "" : " ") + std::string(f.tag);
  return tags;
}

bool CheckFolders(const std::string& verb, const std::vector<FolderAsked>& folders, std::string* why) {
  const std::string nothing = "; nothing was delivered";
  for (auto f = folders.begin(); f != folders.end(); ++f) {
    if (!IsFolderTag(f->tag)) {
      *why = verb + ": \"" + f->tag + "\" is not a folder tag; the tags are " + FolderTags() + nothing;
      return false;
    }
    if (verb == "redirect" && f->share.empty()) {
      *why = "redirect: " + f->tag + "= names no share (TAG=SHARE)" + nothing;
      return false;
    }
    if (std::any_of(folders.begin(), f, [&](const FolderAsked& g) { return g.tag == f->tag; })) {
      *why = verb + ": " + f->tag + " is named twice; name each folder once" + nothing;
      return false;
    }
  }
  return true;
}

std::vector<FolderDone> JudgeFolders(const Request& request, const agent::RpcReply& reply,
                                     const std::vector<agent::LogLine>& log, const std::string& container) {
  std::string none;
  if (!reply.found) {
    none = "container " + Quoted(container) + " has no " + request.name + " command";
  } else if (!reply.success) {
    none = "the plugin refused the request: " + Quoted(reply.text);
  } else if (Logged(log, kRedirectionDisabled)) {
    none = "folder redirection is disabled for this user account";
  }
  std::vector<FolderDone> out;
  for (const FolderAsked& f : request.folders) {
    FolderDone d{&f, true, ""};
    if (!none.empty()) {
      d = {&f, false, none};
    } else if (Logged(log, Formatted(request.restore ? kRestoreFailedFormat : kRedirectFailedFormat, f,
                                     request.restore))) {
      d = {&f, false, "the plugin refused it (its log says why)"};
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::string FolderLine(const Request& request, const FolderDone& d) {
  const FolderAsked& f = *d.folder;
  if (request.restore) {
    if (d.done) return f.tag + ": restored (set back to its backup, or it wasn't on a share)";
    return f.tag + ": NOT restored: " + d.why + "; a backup it has is kept";
  }
  const std::string share = "the share " + Quoted(f.share);
  if (d.done) return f.tag + ": redirected to " + share;
  return f.tag + ": NOT redirected to " + share + ": " + d.why;
}

}  // namespace olagent
