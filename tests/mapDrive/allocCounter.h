// Counts heap allocations made by the code under test itself. The test binary routes
// operator new and the C allocation functions through counting versions (linker --wrap, see
// the mapdrive line in tests/CMakeLists.txt); an allocation counts while a CountAllocations
// scope is open on this thread, unless it is made inside an emulated network call or inside
// Log: what those do is theirs, not the caller's.
#pragma once

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  int count() const;
};
