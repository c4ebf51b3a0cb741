// olagent's commands, as the machine of the build serves them: the simulated guest
// (simulated/simulated.cpp, Linux) or the Windows olagent runs on (thisMachine.cpp).
#pragma once

#include <string>

#include "args.h"

namespace olagent {

// Delivers inv.requests to inv.container; the exit status.
int RunContainerCommand(const Invocation& inv);
// `show`: the machine as the plugin sees it.
int RunShowCommand(const Invocation& inv);
// `guest SUBCOMMAND`: the simulated guest's alone.
int RunGuestCommand(const Invocation& inv);
// `rescue`: the shell folders put back without the host (rescue.h), on the machine.
int RunRescueCommand(const Invocation& inv);

// Shared by both: bad usage (the message and the --help hint on stderr; exit 2), the
// output's end (exit 1 with the system's message when a write to standard output failed),
// and a whole file or standard input ("-").
int Usage(const std::string& why);
int FinishRun(int status);
bool ReadAll(const std::string& path, std::string* out, std::string* why);
// Reads --batch's requests, when given, into inv->requests; kExitOk, or the failure's status.
int TakeBatch(Invocation* inv);

}  // namespace olagent
