// Delivering the host's requests to one container process, and printing what came back.
#pragma once

#include "args.h"
#include "runHooks.h"

namespace olagent {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotLoaded = 3;
inline constexpr int kExitGuest = 4;

// Loads the plugin into inv.container, delivers inv.requests one after the other, waits for
// the plugin's threads, and prints each answer (text or JSON) with what `hooks` saw happen.
int RunContainer(const Invocation& inv, RunHooks& hooks);

}  // namespace olagent
