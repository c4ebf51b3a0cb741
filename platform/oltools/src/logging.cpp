// Debug, Log and Panic, and the test controls that see their lines. Lines are formatted by
// our engine (so %S is UTF-16), kept for tests, handed to the sink when one is set (olagent
// prints them), and written to stderr only when YU_LOG_STDERR is set. The log-off prompt
// thread logs too, so the shared state is behind one mutex.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "internal.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "testkit/kit.h"

namespace oltools::detail {
namespace {

using LineSink = std::function<void(const char*, const std::string&)>;
using PanicHook = std::function<void(const std::string&)>;

struct LogState {
  std::mutex mu;
  std::vector<std::string> lines;
  LineSink sink;
  PanicHook panicHook;
};

LogState& L() {
  static LogState* s = new LogState;  // never destroyed: threads may log during exit
  return *s;
}

void EmitLine(const char* source, const char* fmt, va_list ap) {
  std::string line;
  FormatUtf8(line, fmt, ap, BadText::Replace);
  LineSink sink;
  {
    LogState& s = L();
    std::lock_guard<std::mutex> lock(s.mu);
    s.lines.push_back(line);
    sink = s.sink;
  }
  kit::Trace(source, Quote(line.c_str()), "");
  // Called outside the lock, so that a sink may itself log.
  if (sink) {
    sink(source, line);
  } else if (std::getenv("YU_LOG_STDERR") != nullptr) {
    std::fprintf(stderr, "[%s] %s%s", source, line.c_str(),
                 !line.empty() && line.back() == '\n' ? "" : "\n");
  }
}

}  // namespace

// Resets the logging side; the rest of ResetForTest is in catalog.cpp.
void ResetLogForTest() {
  LogState& s = L();
  std::lock_guard<std::mutex> lock(s.mu);
  s.lines.clear();
}

}  // namespace oltools::detail

using namespace oltools::detail;

extern "C" {

void Debug(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  EmitLine("Debug", fmt, ap);
  va_end(ap);
}

void Log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  EmitLine("Log", fmt, ap);
  va_end(ap);
}

// Ends the process; a test's panic hook may leave by throwing instead.
void Panic(const char* fmt, ...) {
  std::string message;
  va_list ap;
  va_start(ap, fmt);
  FormatUtf8(message, fmt, ap, BadText::Replace);
  va_end(ap);
  kit::Trace("Panic", Quote(message.c_str()), "");
  PanicHook hook;
  {
    LogState& s = L();
    std::lock_guard<std::mutex> lock(s.mu);
    hook = s.panicHook;
  }
  if (hook) hook(message);
  std::fprintf(stderr, "PANIC: %s%s", message.c_str(),
               !message.empty() && message.back() == '\n' ? "" : "\n");
  std::fflush(stderr);
  std::abort();
}

}  // extern "C"

namespace oltools::test {

std::vector<std::string> CapturedLines() {
  LogState& s = L();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.lines;
}

void SetLineSink(std::function<void(const char* source, const std::string& line)> sink) {
  LogState& s = L();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = std::move(sink);
}

void SetPanicHook(std::function<void(const std::string& message)> hook) {
  LogState& s = L();
  std::lock_guard<std::mutex> lock(s.mu);
  s.panicHook = std::move(hook);
}

}  // namespace oltools::test
