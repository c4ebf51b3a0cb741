// Shared facilities of every stand-in in platform/: fault injection, the call trace and
// live-object counts. The stand-ins call the three hooks below; tests (and olagent) use
// the controls at the end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "yuExport.h"

namespace kit {

// --- Hooks for stand-ins -----------------------------------------------------------

// Counts one use of `call` and answers whether a fault is armed for this use. When it
// is, *result receives the armed value (its meaning is the call's: an error code, an
// HRESULT, 0 for "no handle", ...). Every emulated call asks this first.
YU_KIT_API bool Fault(const char* call, int64_t* result);

// Records one call with its formatted arguments and result.
YU_KIT_API void Trace(const char* call, const std::string& args, const std::string& result);

// Changes the live count of a kind of object ("HKEY", "COM", "CoTaskMem", "WNetEnum",
// "Thread", ...) by delta.
YU_KIT_API void Live(const char* kind, int delta);

// --- Controls for tests and tools ------------------------------------------------------

struct FaultSpec {
  std::string call;
  int64_t result = 0;
  int nth = 0;  // 1-based use after arming; 0: every use
};

YU_KIT_API void ArmFault(const FaultSpec& spec);
YU_KIT_API void DisarmFault(const std::string& call);
YU_KIT_API void DisarmAllFaults();
// Uses of `call` counted since its fault was armed (or since the last reset).
YU_KIT_API int Uses(const std::string& call);

struct TraceEntry {
  std::string call;
  std::string args;
  std::string result;
};
YU_KIT_API std::vector<TraceEntry> TraceSnapshot();
YU_KIT_API void ClearTrace();
// When set, every traced call is also written to stderr as it happens (olagent --trace).
YU_KIT_API void SetTraceEcho(bool on);

YU_KIT_API int LiveCount(const std::string& kind);
// Every kind with a non-zero count, as "kind=n" texts.
YU_KIT_API std::vector<std::string> LiveLeaks();
YU_KIT_API void ResetLive();

// The calls that a stand-in can fail, each declared once by the stand-in that asks Fault()
// about it (see CallCatalog), so that a tool can check a call name before anything runs.
YU_KIT_API void DeclareCalls(std::initializer_list<const char*> calls);
// Every declared call, sorted.
YU_KIT_API std::vector<std::string> KnownCalls();
YU_KIT_API bool IsKnownCall(const std::string& call);
// Calls that asked Fault() without being declared (since the last ResetAll), sorted: a
// stand-in whose catalog misses a call.
YU_KIT_API std::vector<std::string> UndeclaredCalls();

// Declares a stand-in's calls when its library loads:
//   const kit::CallCatalog kCalls{"RegOpenKeyExW", "RegCloseKey"};
struct CallCatalog {
  CallCatalog(std::initializer_list<const char*> calls) { DeclareCalls(calls); }
};

// Clears faults, use counts, trace, live counts and the undeclared calls seen.
YU_KIT_API void ResetAll();

// Makes one call fail while in scope:
//   kit::ScopedFault fault{"RegSetValueExW", ERROR_ACCESS_DENIED, /*nth=*/2};
class ScopedFault {
 public:
  ScopedFault(std::string call, int64_t result, int nth = 0) : call_(std::move(call)) {
    ArmFault({call_, result, nth});
  }
  ~ScopedFault() { DisarmFault(call_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  std::string call_;
};

// Small helpers for trace texts.
YU_KIT_API std::string Hex(uint64_t v);
// UTF-16 to UTF-8 up to the NUL or `len` code units; a lone surrogate becomes U+FFFD.
// "(null)" for null.
YU_KIT_API std::string Utf16ToUtf8Lossy(const char16_t* s, size_t len = SIZE_MAX);
// UTF-8 to UTF-16 for texts of our own (settings, test data); bad bytes become U+FFFD.
YU_KIT_API std::u16string Utf8ToUtf16Lossy(const std::string& s);

}  // namespace kit
