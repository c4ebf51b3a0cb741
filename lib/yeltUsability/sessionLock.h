// The logon session's lock on shell-folder work: one named mutex that every process of the
// session takes around its changes of the user's shell folders and their backups, so that a
// redirect and a restore from two processes never interleave their steps.
#pragma once

namespace yu {

// Takes the mutex, waiting a bounded time; an abandoned mutex counts as taken. False when it
// can't be had: shell-folder work is then refused (ShellFolderWorkAllowed) until the release.
bool AcquireShellFolderLock();
// Releases what the acquire took and ends a refusal; nothing else.
void ReleaseShellFolderLock();
// False, after a line naming the operation and the folder's tag, while an acquire that
// failed has not been released; true otherwise (also when no acquire was made).
bool ShellFolderWorkAllowed(const char* operation, const char* tag);

}  // namespace yu
