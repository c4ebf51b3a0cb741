// The rescue's way out for a folder stranded without a backup: Windows' default location.
#pragma once

#include "yeltUsability.h"

namespace yu {

bool RescueShellToDefault(const char* tag, bool dryRun, YURescueResult* result);

}  // namespace yu
