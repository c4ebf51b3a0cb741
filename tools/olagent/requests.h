// Delivering the host's requests to one container process, and printing what came back.
#pragma once

#include "args.h"
#include "store.h"

namespace olagent {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotLoaded = 3;
inline constexpr int kExitGuest = 4;

// Loads the plugin into inv.container of the guest in TheGuest(), delivers inv.requests one
// after the other, waits for prompt threads, and prints each answer (text or JSON).
int RunContainer(const Invocation& inv, bool askAtTerminal);

}  // namespace olagent
