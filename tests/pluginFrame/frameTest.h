// Fixture of the plugin frame's tests: a fresh guest, the library in its start state, and
// the frame's g_log lines captured (DEBUG included) instead of printed.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agentRecords.h"
#include "guestTest.h"
#include "logOff.h"
#include "pluginFrame.h"
#include "yuState.h"

struct GLine {
  std::string domain;
  int level = 0;
  std::string text;
  bool operator==(const GLine&) const = default;
};

inline void PrintTo(const GLine& l, std::ostream* os) {
  gchar* escaped = g_strescape(l.text.c_str(), "");
  *os << "{" << l.domain << ", " << l.level << ", \"" << escaped << "\"}";
  g_free(escaped);
}

inline GLine Debug128(const std::string& text) { return {"yeltUsability", G_LOG_LEVEL_DEBUG, text}; }
inline GLine Warning16(const std::string& domain, const std::string& text) {
  return {domain, G_LOG_LEVEL_WARNING, text};
}

// A text on the heap with exactly its bytes and a NUL, so a read past it is caught.
class HeapText {
 public:
  explicit HeapText(const std::string& s) : p_(static_cast<char*>(std::malloc(s.size() + 1))) {
    std::memcpy(p_, s.data(), s.size());
    p_[s.size()] = '\0';
  }
  ~HeapText() { std::free(p_); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  char* Get() const { return p_; }

 private:
  char* p_;
};

class FrameTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    yu::ResetStateForTest();
    yu::ResetLogOffForTest();
    lines_.clear();
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
    for (const char* d : kDomains) {
      handlers_.push_back(g_log_set_handler(
          d, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), &OnLog, nullptr));
    }
  }
  void TearDown() override {
    // Anything the frame scheduled runs now, so the next case starts with an empty loop.
    RunPending();
    for (size_t i = 0; i < handlers_.size(); ++i) g_log_remove_handler(kDomains[i], handlers_[i]);
    handlers_.clear();
    yu::ResetStateForTest();
    GuestTest::TearDown();
  }

  static void RunPending() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  // The call trace, one call a line, for failure messages.
  static std::string TraceText() {
    std::string s;
    for (const auto& e : kit::TraceSnapshot()) s += e.call + "(" + e.args + ") = " + e.result + "\n";
    return s;
  }

  // g_log lines since the last call.
  static std::vector<GLine> TakeLines() { return std::exchange(lines_, {}); }

  // A context for a container: the name as an exactly-sized heap copy, a channel unless told
  // otherwise.
  struct Context {
    explicit Context(const std::string& name, bool channel = true, int32_t com = 0)
        : nameCopy(name) {
      ctx.name = nameCopy.Get();
      ctx.rpc = channel ? reinterpret_cast<RpcChannel*>(&token) : nullptr;
      ctx.comInitialized = com;
    }
    HeapText nameCopy;
    AgentAppContext ctx = {};
    char token = 0;
  };

  // A registration of the test's own, so the plugin's static one stays untouched.
  struct Registration {
    Registration() { reg.regs = g_array_new(FALSE, TRUE, sizeof(AppRegistration)); }
    ~Registration() {
      for (guint i = 0; i < reg.regs->len; ++i) {
        g_array_free(g_array_index(reg.regs, AppRegistration, i).data, TRUE);
      }
      g_array_free(reg.regs, TRUE);
    }
    PluginRegistration reg = {"test", nullptr};
  };

  // Starts the library as the idle start does, with the default texts.
  static void InitLibrary() {
    YUPluginIdleInit(nullptr);
    TakeLines();
  }

 private:
  static constexpr const char* kDomains[] = {"yeltUsability", "olsvc", "olusr"};
  static void OnLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    lines_.push_back({domain ? domain : "", static_cast<int>(level & G_LOG_LEVEL_MASK),
                      message ? message : ""});
  }
  static inline std::vector<GLine> lines_;
  std::vector<guint> handlers_;
};
