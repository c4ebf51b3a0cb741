// Heap allocations counted on the calling thread, for the benchmarks and the tests that
// hold code to allocating nothing.
//
// A program links `yualloccounter` (or `yualloccounter_heap`) and gets two counts:
//  - own: allocations made by code linked statically into the program. Its calls to the C
//    allocation functions and to operator new reach --wrap shims (the library's link
//    options), which count them before handing them on.
//  - total: every allocation of the thread. operator new and delete are replaced for the
//    whole process. `yualloccounter_heap` also defines and counts malloc, calloc, realloc
//    and the aligned forms for the whole process (the program must export them); that can't
//    be done under a sanitizer, which brings its own, so the plain `yualloccounter` counts
//    the C allocations of the program's own code only.
#pragma once

#include <cstdint>

namespace kit {

struct AllocCounts {
  int64_t total = 0;  // every allocation on this thread that the program can see
  int64_t own = 0;    // made directly by code linked statically into the program
};

// Counts this thread's allocations until the scope ends. An allocation made while `skip`
// answers true, or while a PauseAllocCounting is open, is not counted: work that a call
// does on the caller's behalf, not the caller's own.
class CountAllocations {
 public:
  explicit CountAllocations(bool (*skip)() = nullptr);
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  AllocCounts counts() const;
};

// Leaves this thread's allocations uncounted until the scope ends.
class PauseAllocCounting {
 public:
  PauseAllocCounting();
  ~PauseAllocCounting();
  PauseAllocCounting(const PauseAllocCounting&) = delete;
  PauseAllocCounting& operator=(const PauseAllocCounting&) = delete;
};

}  // namespace kit
