// The integration suite runs the library's entry points end to end against a Windows guest:
// the emulated guest on Linux, the real Win32 (under Wine) on Windows. The suite is written
// once against this small fixture, which sets the guest up and reads it back by its own
// means (the emulation's controls, or the real registry and file system), not through the
// library under test.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "yuWindows.h"

// Places where a platform is known to differ from Windows' documented behaviour. The suite
// keeps the expectation that Windows meets; on such a platform the case runs on and is
// expected to fail from the point the divergence shows (see KNOWN_DIVERGENCE_FROM_HERE),
// except where the platform lacks a piece that the case needs at all (a network provider):
// that case is skipped.
enum class Divergence {
  kKnownFolderRedirectionDenied,  // IKnownFolder::GetRedirectionCapabilities says DENY_ALL
  kMyVideoValueIgnored,           // CSIDL_MYVIDEO is read from "My Videos", not "My Video"
  kNoNetworkProvider,             // every WNet call answers ERROR_NO_NETWORK (a skip)
  kGetConnectionIgnoresProviders, // WNetGetConnectionW never asks the network providers
  kRegistryFoldsFewerLetters,     // registry names keep 'ı' apart from 'I', 'ς' from 'Σ'
  kFolderValueKeepsReferences,    // the shell reads "\\srv\%USERNAME%\x" back unexpanded
};

// A registry value as stored.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// A saved shell link as a reader of the file sees it.
struct LinkContents {
  std::string target;
  std::string description;
};

class TestGuest {
 public:
  virtual ~TestGuest() = default;

  // Which guest this is, for messages ("emulated", "wine").
  virtual const char* Name() const = 0;

  // Before each test: the guest as a freshly made profile would have it (no plugin key, the
  // shell folders at their defaults, no remembered connections, nothing of ours on the
  // common desktop, the share helper's roots at their default). After each test: whatever
  // the platform can check about released resources.
  virtual void SetUp() = 0;
  virtual void TearDown() = 0;

  // The share helper's two sources of the shared-folders root.
  virtual void SetSharesRoots(const std::string& queryRoot, const std::string& registryRoot) = 0;

  // Registry values of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (UTF-8 key and value names;
  // "" is the default value). Text values are read up to their first NUL.
  virtual std::optional<RawValue> ReadRaw(HKEY hive, const std::string& key, const std::string& name) = 0;
  virtual void WriteText(HKEY hive, const std::string& key, const std::string& name, DWORD type,
                         const std::string& text) = 0;
  virtual void RemoveValue(HKEY hive, const std::string& key, const std::string& name) = 0;
  std::optional<std::string> ReadText(HKEY hive, const std::string& key, const std::string& name);

  // Files, by Windows path.
  virtual bool FileExists(const std::string& windowsPath) = 0;
  virtual void WriteFile(const std::string& windowsPath, const std::string& bytes) = 0;
  virtual LinkContents ReadLink(const std::string& windowsPath) = 0;
  // Copies a guest file out to a host path given as the platform names host files.
  virtual bool CopyOut(const std::string& windowsPath, const std::string& hostPath) = 0;

  // Why this platform can't meet Windows' behaviour here, or none when it can.
  virtual std::optional<std::string> Diverges(Divergence d) = 0;
};

// Registry keys the suite reads, and the share helper's default shared-folders root.
extern const char kUsfKey[];
extern const char kPluginKey[];
extern const char kBackupKey[];
extern const char kRecordKey[];  // where the plugin put each folder
extern const char kMruKey[];
extern const char kDefaultRoot[];

// The guest of this build.
TestGuest& TheTestGuest();

// The fixture of every integration case: a fresh guest, the library initialised as the
// plugin's start does it, COM started on the test thread.
class IntegrationTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static TestGuest& guest() { return TheTestGuest(); }

  // From here to the end of the case, on a platform that diverges here, every failure is
  // the divergence: the case passes while it fails, and the report marks it "known
  // divergence" with the failures seen. Should the rest of the case pass, it fails: the
  // platform now does what Windows does, and the mark has to go.
  void ExpectDivergenceFromHere(Divergence d);

  // Values under the current user's "User Shell Folders", the plugin's key and its subkeys.
  static std::optional<std::string> Usf(const std::string& name);
  static std::optional<std::string> Backup(const std::string& name);
  static void SetUsf(const std::string& name, const std::string& text);
  static void SetBackup(const std::string& name, const std::string& text);

 private:
  // Ends a divergence's expected failures and judges them.
  void EndDivergence();

  bool comStarted_ = false;
  std::optional<std::string> divergence_;
  testing::TestPartResultArray divergenceFailures_;
  std::unique_ptr<testing::ScopedFakeTestPartResultReporter> divergenceReporter_;
};

// Skips the current case on a platform that lacks what it needs (kNoNetworkProvider).
#define SKIP_WHERE_PLATFORM_DIVERGES(d)                                              \
  do {                                                                               \
    if (std::optional<std::string> why_ = guest().Diverges(d)) GTEST_SKIP() << *why_; \
  } while (0)

// The rest of the case is a known divergence on a platform that differs from Windows here.
#define KNOWN_DIVERGENCE_FROM_HERE(d) ExpectDivergenceFromHere(d)

// UTF-8 ↔ UTF-16 for test texts (through the support library, on both platforms).
WString W(const std::string& text);
std::string U8(const WCHAR* text);
