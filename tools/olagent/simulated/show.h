// `guest show`: the report of `show` on the simulated guest, then what only the simulated
// guest has: the folder, the logon session and log-off count, the settings.
#pragma once

#include <string>

#include "store.h"

namespace olagent {

std::string ShowGuest(GuestStore& store);

}  // namespace olagent
