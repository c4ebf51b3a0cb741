// Heap allocations counted on the calling thread while a request runs.
//
// Every allocation function of the process comes here (the program defines malloc, calloc,
// realloc, the aligned forms and operator new, and exports them, so the support library,
// the emulated guest, GLib and the C++ runtime all use them). Calls made by code linked
// statically into the program (the plugin frame, the library and the drive mapping module)
// also pass through a --wrap shim first, which tells the plugin's own allocations from the
// ones the platform makes on its behalf.
#pragma once

#include <cstdint>

namespace yubench {

struct AllocCounts {
  int64_t total = 0;  // every allocation on this thread
  int64_t own = 0;    // made directly by the plugin's code (frame, library, drive mapping)
};

// Counts this thread's allocations until the scope ends.
class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  AllocCounts counts() const;
};

}  // namespace yubench
