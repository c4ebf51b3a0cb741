// The fixture of the library's tests: a fresh guest, the library's state as in a fresh
// process and then initialised, COM started on the test thread as the plugin starts it,
// and small views of the registry values the library reads and writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "guestTest.h"

class LibraryTest : public GuestTest {
 public:
  using GuestTest::guest;
  using GuestTest::fsRoot;

 protected:
  void SetUp() override;
  void TearDown() override;

  // The message was logged; with none, nothing was.
  static void ExpectMessage(const std::string& message);

 public:
  // Values under HKCU (or HKLM) as text; nullopt when absent.
  static std::optional<std::string> Value(win32emu::RegKey& hive, const std::u16string& key,
                                          const std::u16string& name);
  static void SetValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name,
                       DWORD type, const std::string& text);
  static void SetRawValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name,
                          DWORD type, std::vector<uint8_t> data);
  static bool RemoveValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name);
  static DWORD ValueType(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name);

  win32emu::RegKey& hkcu() { return guest().CurrentUserHive(); }

  std::optional<std::string> Usf(const std::u16string& name) { return Value(hkcu(), kUsf, name); }
  std::optional<std::string> Backup(const std::u16string& name) { return Value(hkcu(), kBackup, name); }
  void SetUsf(const std::u16string& name, const std::string& text) {
    SetValue(hkcu(), kUsf, name, REG_EXPAND_SZ, text);
  }
  void SetBackup(const std::u16string& name, const std::string& text) {
    SetValue(hkcu(), kBackup, name, REG_EXPAND_SZ, text);
  }
  void SetMru(const std::string& text) { SetValue(hkcu(), kMru, u"", REG_SZ, text); }
  // The record of where the plugin put a folder: a REG_MULTI_SZ of its share paths; nullopt
  // when absent.
  void SetRecord(const std::u16string& name, const std::vector<std::string>& paths);
  std::optional<std::vector<std::string>> Record(const std::u16string& name);

  // Every root string the share helper handed out (with either answer) was released through
  // it, text for text.
  static void ExpectHelperRootsReleased();

  // The calls were made in this order (others may come between), each with arguments that
  // end as given: the trace shows what a wrong access mask, flag or byte count would change.
  using CallArgs = std::vector<std::pair<std::string, std::string>>;
  static void ExpectCallsInOrder(const CallArgs& calls);

  static const std::u16string kUsf;
  static const std::u16string kPluginKey;
  static const std::u16string kBackup;
  static const std::u16string kMru;
  static const std::u16string kRecords;
};

// Lines logged since SetUp, for failure messages.
std::string Lines();

// The text as a registry string's bytes: UTF-16LE with its NUL.
std::vector<uint8_t> Utf16Z(const std::string& text);
