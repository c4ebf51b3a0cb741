// "yeltusability.redirectshell": the host points some of the user's shell folders at shares,
// or puts them back. The argument is a list of groups, one per folder:
//   <tag> 0                      restore the folder from its backup
//   <tag> <flag> <count> <bytes> redirect it to the share named by the <count> bytes that
//                                follow the one separator byte after <count>
// Tokens are separated by any number of spaces; the share bytes are taken by position and
// may hold spaces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pluginFrame.h"
#include "redirectShellLog.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsGlib.h"
#include "uniqueRes.h"
#include "yeltUsability.h"

namespace {

constexpr char kDelimiters[] = " ";
constexpr char kExpectedFlag[] = "Invalid arguments. Expected enable / disable flag.";
constexpr char kExpectedShare[] = "Invalid arguments. Expected bytes for yeltShare.";
constexpr char kNoShareMemory[] = "Failed to allocate space for yeltShare.";

YUPluginShareAllocator g_shareAllocator = nullptr;

void* AllocateShare(size_t size) {
  return g_shareAllocator != nullptr ? g_shareAllocator(size) : std::malloc(size);
}

// One command's reading position and what its groups changed.
struct Command {
  const char* text = nullptr;
  // Where share bytes must end: the text's own end within the argument length. Whether the
  // agent's length counts the terminating NUL is the agent's business, so the bound is taken
  // from the text itself, once: a share can then never take the NUL, and no later token is
  // read past it. It is also kept within what the 32-bit cursor can address.
  uint64_t limit = 0;
  uint32_t cursor = 0;
  bool redirected = false;
  bool restored = false;
};

Command StartCommand(const RpcInvocation* inv) {
  Command cmd;
  cmd.text = inv->args;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(inv->argsSize, SIZE_MAX));
  cmd.limit = std::min<uint64_t>(strnlen(inv->args, length), UINT32_MAX);
  return cmd;
}

// Restores the tag's folder from its backup. A failure is logged and ends nothing.
void RestoreGroup(Command& cmd, const char* tag) {
  bool changed = false;
  if (!YUPlatformRestoreShell(tag, &changed)) {
    g_log(kYUPluginDomain, G_LOG_LEVEL_DEBUG, kRestoreFailedFormat, tag);
    return;
  }
  if (changed) cmd.restored = true;
}

// Reads the group's share name and redirects the tag's folder to it. The reply text when the
// group is malformed; null when it was handled (a failed redirect is logged and ends nothing).
const char* RedirectGroup(Command& cmd, const char* tag) {
  uint32_t count = 0;
  if (!StrUtil_GetNextUintToken(&count, &cmd.cursor, cmd.text, kDelimiters)) {
    return kExpectedShare;
  }
  // The separator byte after the count is skipped unseen; the share bytes follow it.
  const uint64_t start = uint64_t{cmd.cursor} + 1;
  if (start + count > cmd.limit) return kExpectedShare;

  UniqueCStr share{static_cast<char*>(AllocateShare(size_t{count} + 1))};
  if (!share) return kNoShareMemory;
  std::memcpy(share.Get(), cmd.text + start, count);
  share.Get()[count] = '\0';
  cmd.cursor = static_cast<uint32_t>(start + count);

  bool changed = false;
  if (!YUPlatformRedirectShellToYelt(tag, share.Get(), &changed)) {
    g_log(kYUPluginDomain, G_LOG_LEVEL_DEBUG, kRedirectFailedFormat, tag, share.Get());
    return nullptr;
  }
  if (changed) cmd.redirected = true;
  return nullptr;
}

// One group after its tag: the reply text when it is malformed, else null.
const char* HandleGroup(Command& cmd, const char* tag) {
  uint32_t flag = 0;
  if (!StrUtil_GetNextUintToken(&flag, &cmd.cursor, cmd.text, kDelimiters)) return kExpectedFlag;
  if (flag == 0) {
    RestoreGroup(cmd, tag);
    return nullptr;
  }
  return RedirectGroup(cmd, tag);
}

// Holds the session's shell-folder lock for the groups: taken when made, released at the end
// of the scope on every path. When the acquire fails the library fails each group itself.
class ShellFolderLock {
 public:
  ShellFolderLock() { YUPlatformAcquireShellFolderLock(); }
  ~ShellFolderLock() { YUPlatformReleaseShellFolderLock(); }
  ShellFolderLock(const ShellFolderLock&) = delete;
  ShellFolderLock& operator=(const ShellFolderLock&) = delete;
};

// Handles every group in order: the reply text of a malformed group, else null.
const char* HandleGroups(Command& cmd) {
  ShellFolderLock lock;
  for (UniqueCStr tag{StrUtil_GetNextToken(&cmd.cursor, cmd.text, kDelimiters)}; tag;
       tag.Reset(StrUtil_GetNextToken(&cmd.cursor, cmd.text, kDelimiters))) {
    if (const char* error = HandleGroup(cmd, tag.Get())) return error;
  }
  return nullptr;
}

}  // namespace

void YUPluginSetShareAllocatorForTest(YUPluginShareAllocator alloc) { g_shareAllocator = alloc; }

// Handles every group in order, with the session's shell-folder lock held, then lets the
// library ask for a log-off if anything changed. A malformed group stops the command with an
// error reply; what earlier groups did stays and no log-off is asked for. Answers what the
// one reply call answered.
extern "C" gboolean YUPluginRedirectShellRpc(RpcInvocation* inv) {
  g_log(kYUPluginDomain, G_LOG_LEVEL_DEBUG, "rpc call: %s, args = %s", inv->name, inv->args);
  if (!YUPlatformCanRedirectShell()) {
    g_log(kYUPluginDomain, G_LOG_LEVEL_DEBUG, "%s", kRedirectionDisabled);
    return RpcChannel_SetRetVals(inv, "", TRUE);
  }

  Command cmd = StartCommand(inv);
  if (const char* error = HandleGroups(cmd)) return RpcChannel_SetRetVals(inv, error, FALSE);

  if (!YUPlatformPostRedirection(cmd.redirected, cmd.restored)) {
    g_log(kYUPluginDomain, G_LOG_LEVEL_DEBUG, "YUPlatformPostRedirection call failed.\n");
  }
  return RpcChannel_SetRetVals(inv, "", TRUE);
}
