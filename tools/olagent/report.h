// `show`: the machine's state as the plugin sees it, read through Win32 calls only, so that
// the same code reports a Windows machine and, through the emulation, the simulated guest.
#pragma once

#include <string>

namespace olagent {

// Each shell folder's "User Shell Folders" value, what the shell reports for it and its
// backup; both remembered root shares (the current user's and the service account's, where
// readable), "mappedDriveLetter" and "RdrCount"; the current and remembered connections; the
// links on the common desktop. Asked as the calling thread's user, in an apartment of its own.
std::string MachineReport();

}  // namespace olagent
