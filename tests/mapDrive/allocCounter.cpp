#include "allocCounter.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "win32emu/network.h"

namespace {

thread_local bool tCounting = false;
thread_local int tCount = 0;
thread_local int tLogDepth = 0;

void Note() {
  if (tCounting && tLogDepth == 0 && win32emu::NetworkCallDepth() == 0) ++tCount;
}

}  // namespace

CountAllocations::CountAllocations() {
  tCount = 0;
  tCounting = true;
}
CountAllocations::~CountAllocations() { tCounting = false; }
int CountAllocations::count() const { return tCount; }

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
char* __real_strdup(const char*);
char* __real_strndup(const char*, size_t);
void* __real_aligned_alloc(size_t, size_t);
int __real_posix_memalign(void**, size_t, size_t);
void __real_Log(const char* fmt, ...);

// Visible: the C++ runtime and other shared objects reach the allocation functions too.
#define VISIBLE __attribute__((visibility("default")))
VISIBLE void* __wrap_malloc(size_t n) { Note(); return __real_malloc(n); }
VISIBLE void* __wrap_calloc(size_t c, size_t n) { Note(); return __real_calloc(c, n); }
VISIBLE void* __wrap_realloc(void* p, size_t n) { Note(); return __real_realloc(p, n); }
VISIBLE char* __wrap_strdup(const char* s) { Note(); return __real_strdup(s); }
VISIBLE char* __wrap_strndup(const char* s, size_t n) { Note(); return __real_strndup(s, n); }
VISIBLE void* __wrap_aligned_alloc(size_t a, size_t n) { Note(); return __real_aligned_alloc(a, n); }
VISIBLE int __wrap_posix_memalign(void** p, size_t a, size_t n) { Note(); return __real_posix_memalign(p, a, n); }
}

// operator new's other forms (arrays, nothrow) come down to this one in the C++ runtime.
VISIBLE void* operator new(size_t n) {
  Note();
  if (void* p = __real_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
VISIBLE void operator delete(void* p) noexcept { std::free(p); }
VISIBLE void operator delete(void* p, size_t) noexcept { std::free(p); }

// Log is variadic without a va_list twin, so the wrapper hands the arguments on with their
// own types, read from the format: %s and %S take a pointer, %c and %d an int.
namespace {

struct LogArg {
  bool isPointer;
  const void* p;
  int i;
};

template <class... A>
void ForwardLog(const char* fmt, const LogArg* args, int n, A... a) {
  constexpr int k = sizeof...(A);
  if (k == n) {
    __real_Log(fmt, a...);
    return;
  }
  if constexpr (k < 6) {
    if (args[k].isPointer) {
      ForwardLog(fmt, args, n, a..., args[k].p);
    } else {
      ForwardLog(fmt, args, n, a..., args[k].i);
    }
  }
}

}  // namespace

extern "C" VISIBLE void __wrap_Log(const char* fmt, ...) {
  ++tLogDepth;
  LogArg args[6] = {};
  int n = 0;
  va_list ap;
  va_start(ap, fmt);
  for (const char* p = fmt; *p != 0 && n < 6; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == 0) break;
    if (*p == 's' || *p == 'S') {
      args[n++] = {true, va_arg(ap, const void*), 0};
    } else if (*p == 'c' || *p == 'd') {
      args[n++] = {false, nullptr, va_arg(ap, int)};
    } else if (*p != '%') {
      std::abort();  // a conversion the module doesn't use: extend the wrapper
    }
  }
  va_end(ap);
  ForwardLog(fmt, args, n);
  --tLogDepth;
}
