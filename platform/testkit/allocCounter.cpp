// The allocation counter (testkit/allocCounter.h). Built twice: plain, and with
// YU_ALLOC_COUNT_HEAP for programs that may replace the C allocation functions.
#include "testkit/allocCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool tCounting = false;
thread_local int tPaused = 0;
thread_local bool (*tSkip)() = nullptr;
thread_local int64_t tTotal = 0;
thread_local int64_t tOwn = 0;

bool Counts() { return tCounting && tPaused == 0 && (tSkip == nullptr || !tSkip()); }

#ifdef YU_ALLOC_COUNT_HEAP
constexpr bool kHeapCounted = true;  // the program's malloc below counts every C allocation
#else
constexpr bool kHeapCounted = false;
#endif

// An allocation through the program's operator new, or (heap build) its malloc.
inline void NoteAny() {
  if (Counts()) ++tTotal;
}
// A C allocation by the program's own code: counted as its own, and as one of the thread's
// where no malloc of ours sees it.
inline void NoteOwnC() {
  if (!Counts()) return;
  ++tOwn;
  if (!kHeapCounted) ++tTotal;
}
// operator new by the program's own code; the replaced operator new counts it in the total.
inline void NoteOwnNew() {
  if (Counts()) ++tOwn;
}

}  // namespace

namespace kit {

CountAllocations::CountAllocations(bool (*skip)()) {
  tTotal = 0;
  tOwn = 0;
  tSkip = skip;
  tCounting = true;
}
CountAllocations::~CountAllocations() {
  tCounting = false;
  tSkip = nullptr;
}
AllocCounts CountAllocations::counts() const { return {tTotal, tOwn}; }

PauseAllocCounting::PauseAllocCounting() { ++tPaused; }
PauseAllocCounting::~PauseAllocCounting() { --tPaused; }

}  // namespace kit

#define VISIBLE __attribute__((visibility("default")))

extern "C" {
// Where the real allocations come from: glibc's own entry points when the program's malloc
// is ours, else whatever malloc the process has (a sanitizer's, say).
#ifdef YU_ALLOC_COUNT_HEAP
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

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
  if (r == nullptr) return ENOMEM;
  *p = r;
  return 0;
}
#define YU_RAW_MALLOC __libc_malloc
#define YU_RAW_FREE __libc_free
#else
#define YU_RAW_MALLOC __real_malloc
#define YU_RAW_FREE std::free
#endif

// The shims that the program's own code reaches (the library's --wrap link options).
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
char* __real_strdup(const char*);
char* __real_strndup(const char*, size_t);
void* __real_aligned_alloc(size_t, size_t);
int __real_posix_memalign(void**, size_t, size_t);
void* __real__Znwm(size_t);
void* __real__Znam(size_t);

VISIBLE void* __wrap_malloc(size_t n) { NoteOwnC(); return __real_malloc(n); }
VISIBLE void* __wrap_calloc(size_t c, size_t n) { NoteOwnC(); return __real_calloc(c, n); }
VISIBLE void* __wrap_realloc(void* p, size_t n) { NoteOwnC(); return __real_realloc(p, n); }
VISIBLE char* __wrap_strdup(const char* s) { NoteOwnC(); return __real_strdup(s); }
VISIBLE char* __wrap_strndup(const char* s, size_t n) { NoteOwnC(); return __real_strndup(s, n); }
VISIBLE void* __wrap_aligned_alloc(size_t a, size_t n) { NoteOwnC(); return __real_aligned_alloc(a, n); }
VISIBLE int __wrap_posix_memalign(void** p, size_t a, size_t n) { NoteOwnC(); return __real_posix_memalign(p, a, n); }
VISIBLE void* __wrap__Znwm(size_t n) { NoteOwnNew(); return __real__Znwm(n); }
VISIBLE void* __wrap__Znam(size_t n) { NoteOwnNew(); return __real__Znam(n); }
}

// operator new's other forms (nothrow, aligned) come down to these in the C++ runtime.
VISIBLE void* operator new(size_t n) {
  NoteAny();
  if (void* p = YU_RAW_MALLOC(n ? n : 1)) return p;
  throw std::bad_alloc();
}
VISIBLE void* operator new[](size_t n) {
  NoteAny();
  if (void* p = YU_RAW_MALLOC(n ? n : 1)) return p;
  throw std::bad_alloc();
}
VISIBLE void operator delete(void* p) noexcept { YU_RAW_FREE(p); }
VISIBLE void operator delete(void* p, size_t) noexcept { YU_RAW_FREE(p); }
VISIBLE void operator delete[](void* p) noexcept { YU_RAW_FREE(p); }
VISIBLE void operator delete[](void* p, size_t) noexcept { YU_RAW_FREE(p); }
