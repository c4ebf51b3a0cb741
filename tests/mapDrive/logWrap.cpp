// The drive mapping module's Log, wrapped (--wrap=Log, see tests/CMakeLists.txt) so that
// what Log allocates to format and write a line is not counted as the module's.
#include <cstdarg>
#include <cstdlib>

#include "testkit/allocCounter.h"

extern "C" void __real_Log(const char* fmt, ...);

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

extern "C" __attribute__((visibility("default"))) void __wrap_Log(const char* fmt, ...) {
  kit::PauseAllocCounting paused;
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
}
