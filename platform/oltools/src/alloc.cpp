// Allocation helpers. The "safe" ones that promise a block end the process when memory is
// short; UtilSafeCalloc0 may answer null, which its caller turns into a Panic.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "oltools/oltools.h"
#include "testkit/kit.h"

using namespace oltools::detail;

extern "C" {

// A block of `size` bytes (at least one); never null.
void* UtilSafeMalloc0(size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) Panic("%s: out of memory allocating %zu bytes\n", __func__, size);
  kit::Trace("UtilSafeMalloc0", std::to_string(size), "");
  return p;
}

// A zero-filled block of count × size bytes, or null (no memory, an overflowing size, or a
// fault "UtilSafeCalloc0").
void* UtilSafeCalloc0(size_t count, size_t size) {
  std::string args = std::to_string(count) + ", " + std::to_string(size);
  int64_t r = 0;
  if (kit::Fault("UtilSafeCalloc0", &r)) {
    kit::Trace("UtilSafeCalloc0", args, "(null) [fault]");
    return nullptr;
  }
  // An overflowing count × size is refused here (not every allocator answers null for it);
  // zero sizes still give a block.
  void* p = size != 0 && count > SIZE_MAX / size
                ? nullptr
                : std::calloc(count != 0 ? count : 1, size != 0 ? size : 1);
  kit::Trace("UtilSafeCalloc0", args, p != nullptr ? "block" : "(null)");
  return p;
}

// A copy of the text ("" for null); never null.
char* UtilSafeStrdup0(const char* text) {
  char* p = MallocCopy(text != nullptr ? text : "");
  if (p == nullptr) Panic("%s: out of memory copying a string\n", __func__);
  kit::Trace("UtilSafeStrdup0", Quote(text), "");
  return p;
}

}  // extern "C"
