/*
 * Replaces the process's allocation functions with versions that bump per-thread counters and then
 * hand the work to glibc's allocator. A call from wrapped code passes a __wrap_ shim, which adds
 * to tOwn, and then reaches the public definition, which adds to tTotal, so own calls are part of
 * the total. Counting happens only between a CountAllocations constructor and destructor on the
 * same thread.
 */
#include "allocCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Constant initialisers let an allocation read these before any constructor has run.
thread_local bool tCounting = false;
thread_local int64_t tTotal = 0;
thread_local int64_t tOwn = 0;

inline void NoteAny() {
  if (tCounting) ++tTotal;
}
inline void NoteOwn() {
  if (tCounting) ++tOwn;
}

}  // namespace

namespace yubench {

CountAllocations::CountAllocations() {
  // Scopes don't nest: an inner one zeroes the outer one's counts, and its end stops the counting
  // for both.
  tTotal = 0;
  tOwn = 0;
  tCounting = true;
}
CountAllocations::~CountAllocations() { tCounting = false; }
AllocCounts CountAllocations::counts() const { return {tTotal, tOwn}; }

}  // namespace yubench

// glibc's own entry points; the program's definitions below take the public names.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

#define VISIBLE __attribute__((visibility("default")))

// Calling the __libc_ name keeps this definition from calling itself.
VISIBLE void* malloc(size_t n) noexcept {
  NoteAny();
  return __libc_malloc(n);
}
VISIBLE void* calloc(size_t c, size_t n) noexcept {
  NoteAny();
  return __libc_calloc(c, n);
}
VISIBLE void* realloc(void* p, size_t n) noexcept {
  NoteAny();
  return __libc_realloc(p, n);
}
// Frees aren't counted, so the figures are calls made, not blocks still held.
VISIBLE void free(void* p) noexcept { __libc_free(p); }
VISIBLE void* aligned_alloc(size_t a, size_t n) noexcept {
  NoteAny();
  return __libc_memalign(a, n);
}
VISIBLE void* memalign(size_t a, size_t n) noexcept {
  NoteAny();
  return __libc_memalign(a, n);
}
VISIBLE int posix_memalign(void** p, size_t a, size_t n) noexcept {
  NoteAny();
  void* r = __libc_memalign(a, n);
  // The error is the return value, and *p stays untouched on failure.
  if (r == nullptr) return ENOMEM;
  *p = r;
  return 0;
}

// The shims that the plugin's static code reaches (see the link options).
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
char* __real_strdup(const char*);
char* __real_strndup(const char*, size_t);
void* __real__Znwm(size_t);
void* __real__Znam(size_t);

VISIBLE void* __wrap_malloc(size_t n) { NoteOwn(); return __real_malloc(n); }
VISIBLE void* __wrap_calloc(size_t c, size_t n) { NoteOwn(); return __real_calloc(c, n); }
VISIBLE void* __wrap_realloc(void* p, size_t n) { NoteOwn(); return __real_realloc(p, n); }
// One strdup gives own 1 here, then total 1 when the C library's strdup calls malloc.
VISIBLE char* __wrap_strdup(const char* s) { NoteOwn(); return __real_strdup(s); }
VISIBLE char* __wrap_strndup(const char* s, size_t n) { NoteOwn(); return __real_strndup(s, n); }
VISIBLE void* __wrap__Znwm(size_t n) { NoteOwn(); return __real__Znwm(n); }
VISIBLE void* __wrap__Znam(size_t n) { NoteOwn(); return __real__Znam(n); }
}

// operator new's other forms come down to these in the C++ runtime.
VISIBLE void* operator new(size_t n) {
  NoteAny();
  // Going through malloc would count one new twice. Size 0 becomes 1, so that a null result can
  // only mean failure.
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
VISIBLE void* operator new[](size_t n) {
  NoteAny();
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
VISIBLE void operator delete(void* p) noexcept { __libc_free(p); }
VISIBLE void operator delete(void* p, size_t) noexcept { __libc_free(p); }
VISIBLE void operator delete[](void* p) noexcept { __libc_free(p); }
VISIBLE void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
