// olagent's own redirect and restore requests: the folders they name, checked before
// anything is delivered, and what the plugin did with each folder in that request.
#pragma once

#include <string>
#include <vector>

#include "agent/agent.h"
#include "args.h"

namespace olagent {

// Whether `tag` is a folder tag of the plugin's folder table; the tags, in its order.
bool IsFolderTag(const std::string& tag);
std::string FolderTags();

// The folders of `verb` (redirect or restore): false with *why at the first unknown tag,
// empty share or tag named twice, so that nothing of such a request is delivered.
bool CheckFolders(const std::string& verb, const std::vector<FolderAsked>& folders, std::string* why);

// What became of one folder named: done (a redirect: the folder's location is the share's
// path, set now or already; a restore: set back to its backup, or it wasn't on a share and
// has no backup left), or not, and why.
struct FolderDone {
  const FolderAsked* folder;
  bool done = false;
  std::string why;  // when not done
};

// Each named folder's outcome in the request that has just run, told by the plugin itself:
// the frame's line for a group whose library call failed, or for a command it didn't read,
// among the lines logged while the request ran (the run's own log handlers). Nothing is read
// back from the machine afterwards: another process may have changed it since. `reply` is
// the request's reply; a command not found, or answered with failure, did none of them.
std::vector<FolderDone> JudgeFolders(const Request& request, const agent::RpcReply& reply,
                                     const std::vector<agent::LogLine>& log, const std::string& container);

// One line of text output for a folder's outcome, without the newline.
std::string FolderLine(const Request& request, const FolderDone& outcome);

}  // namespace olagent
