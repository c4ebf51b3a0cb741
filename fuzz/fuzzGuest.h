// What every fuzz target shares: one emulated guest, set up once, whose registry and network
// state go back to their start after each input, so that an input's outcome depends on the
// input alone. After each input nothing the stand-ins count may still be alive.
#pragma once

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "oltools/oltoolsTest.h"
#include "testkit/kit.h"
#include "testkit/scratchDir.h"
#include "win32emu/guest.h"
#include "yeltUsability.h"

namespace fuzzguest {

inline std::unique_ptr<win32emu::RegKey> Clone(const win32emu::RegKey& key) {
  auto copy = std::make_unique<win32emu::RegKey>();
  copy->name = key.name;
  copy->values = key.values;
  for (const auto& sub : key.subkeys) copy->subkeys.push_back(Clone(*sub));
  return copy;
}

struct Start {
  std::unique_ptr<win32emu::RegKey> hklm, user, system;
  std::vector<win32emu::Connection> connections;
};

inline Start& Pristine() {
  static Start s;
  return s;
}

inline void IgnoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Sets the guest up once: a fresh profile, the library started as the plugin starts it, COM
// on this thread, and the log-off prompt answered with Cancel (so that at most one prompt
// thread ever runs). `prepare` may change the start state before it is remembered.
template <typename Prepare>
void SetUpOnce(Prepare prepare) {
  static bool done = false;
  if (done) return;
  done = true;
  // The folder goes when the target exits after its runs; a crash keeps it.
  static const std::string root = kit::MakeScratchDir("yufuzz");
  if (root.empty()) std::abort();
  std::atexit([] { kit::DropScratchDir(root, false); });
  win32emu::ResetGuest(root);
  win32emu::Guest& g = win32emu::TheGuest();
  g.settings.shares = {u"public", u"media"};
  g.settings.messageBoxAnswer = IDCANCEL;
  for (const char* d : {"yeltUsability", "olsvc", "olusr"}) {
    g_log_set_handler(d, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), &IgnoreLog, nullptr);
  }
  YUPlatformSetLogOffTexts("Log off now?", "Shared folders");
  if (!YUPlatformInit()) std::abort();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  prepare();
  Pristine().hklm = Clone(g.hklm);
  Pristine().user = Clone(g.userHive);
  Pristine().system = Clone(g.systemHive);
  Pristine().connections = g.connections;
}

// Puts the registry and the connections back as SetUpOnce left them.
inline void Restore() {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  g.hklm = std::move(*Clone(*Pristine().hklm));
  g.userHive = std::move(*Clone(*Pristine().user));
  g.systemHive = std::move(*Clone(*Pristine().system));
  g.connections = Pristine().connections;
  g.boxes.clear();
}

// After an input: the prompt thread (if any) has ended, nothing counted is still alive, the
// trace and captured lines don't grow without end, and the guest is back at its start. The
// input's own registry keys are freed inside the input: libFuzzer reruns every input that
// ends with more allocations than frees to look for a leak, which cost a quarter of the time.
inline void Finish() {
  win32emu::WaitForThreads();
  std::vector<std::string> leaks = kit::LiveLeaks();
  if (!leaks.empty()) {
    std::fprintf(stderr, "still alive after the input:");
    for (const auto& l : leaks) std::fprintf(stderr, " %s", l.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
  }
  kit::ClearTrace();
  oltools::test::ResetForTest();
  Restore();
}

}  // namespace fuzzguest
