/*
 * Converts test text between UTF-8 and UTF-16, decodes registry text from raw bytes, and runs the
 * common start and end of an integration case. Setup prepares the guest before the library and COM
 * start, and teardown undoes this in reverse. A case may switch to expected failure midway: from
 * then on its failures are collected instead of reported, and teardown judges them before anything
 * else is released.
 */
#include "integrationGuest.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oltools/oltools.h"
#include "winOwners.h"
#include "yuState.h"

const char kUsfKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kPluginKey[] = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
const char kBackupKey[] = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\Shell Folder Backup";
const char kRecordKey[] = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\Shell Folder Redirects";
const char kMruKey[] = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare";
const char kDefaultRoot[] = "\\\\yeltsrv\\Shared Folders";

// A failed conversion gives an empty string, so callers can't tell it from empty input. Text after
// an embedded NUL is lost, since only c_str() is passed on.
WString W(const std::string& text) {
  UniqueWStr wide(static_cast<WCHAR*>(Unicode_GetAllocBytes(text.c_str(), OLTOOLS_ENCODING_UTF16LE)));
  return wide ? WString(wide.Get()) : WString();
}

std::string U8(const WCHAR* text) {
  UniqueCStr narrow(Unicode_AllocWithLength(text, -1, OLTOOLS_ENCODING_UTF16LE));
  return narrow ? std::string(narrow.Get()) : std::string();
}

// An absent value gives nullopt, while one with no data gives "". The stored type isn't checked.
std::optional<std::string> TestGuest::ReadText(HKEY hive, const std::string& key, const std::string& name) {
  std::optional<RawValue> raw = ReadRaw(hive, key, name);
  if (!raw) return std::nullopt;
  WString text;
  // Pairs little-endian bytes and drops an odd last one: 44 00 3A 00 00 00 reads as "D:". Writing
  // i + 1 on the left avoids the unsigned wrap that size() - 1 would have on empty data.
  for (size_t i = 0; i + 1 < raw->data.size(); i += 2) {
    auto unit = static_cast<WCHAR>(raw->data[i] | (raw->data[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return U8(text.c_str());
}

void IntegrationTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(guest().SetUp());
  yu::ResetStateForTest();
  yu::SetLogOffTexts("Log off now?", "Shared folders");
  ASSERT_TRUE(yu::Init());
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_GE(hr, 0) << std::hex << static_cast<uint32_t>(hr);
  // Set only after success, S_FALSE included, because gtest runs TearDown even when SetUp fails
  // and CoUninitialize must match a successful start.
  comStarted_ = true;
}

void IntegrationTest::ExpectDivergenceFromHere(Divergence d) {
  if (divergence_) return;  // the first one rules the rest of the case
  divergence_ = guest().Diverges(d);
  if (!divergence_) return;
  // Interception lasts as long as this object lives and covers only this thread; failures raised
  // on other threads are still reported as real.
  divergenceReporter_ = std::make_unique<testing::ScopedFakeTestPartResultReporter>(
      testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &divergenceFailures_);
}

void IntegrationTest::EndDivergence() {
  if (!divergenceReporter_) return;
  // The reporter must go first, or the ADD_FAILURE below would itself be intercepted and lost.
  divergenceReporter_.reset();
  std::string seen;
  for (int i = 0; i < divergenceFailures_.size(); ++i) {
    const testing::TestPartResult& r = divergenceFailures_.GetTestPartResult(i);
    if (!r.failed()) continue;
    // Where, and the message on one line.
    std::string message = std::string(r.file_name() ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) +
                          ": " + r.message();
    for (char& c : message) c = c == '\n' ? ' ' : c;
    seen += (seen.empty() ? "" : " | ") + message;
  }
  if (seen.empty()) {
    ADD_FAILURE() << "known divergence no more: " << *divergence_
                  << "; the case now passes here as on Windows: drop its divergence mark";
    return;
  }
  std::printf("[ KNOWN DIVERGENCE ] %s\n    failed as expected: %s\n", divergence_->c_str(), seen.c_str());
  RecordProperty("known_divergence", *divergence_);
  RecordProperty("divergence_seen", seen);
}

void IntegrationTest::TearDown() {
  // Comes first so that failures raised by the guest's own teardown checks count as real ones.
  EndDivergence();
  if (comStarted_) CoUninitialize();
  yu::ResetStateForTest();
  guest().TearDown();
}

std::optional<std::string> IntegrationTest::Usf(const std::string& name) {
  return guest().ReadText(HKEY_CURRENT_USER, kUsfKey, name);
}

std::optional<std::string> IntegrationTest::Backup(const std::string& name) {
  return guest().ReadText(HKEY_CURRENT_USER, kBackupKey, name);
}

void IntegrationTest::SetUsf(const std::string& name, const std::string& text) {
  guest().WriteText(HKEY_CURRENT_USER, kUsfKey, name, REG_EXPAND_SZ, text);
}

void IntegrationTest::SetBackup(const std::string& name, const std::string& text) {
  guest().WriteText(HKEY_CURRENT_USER, kBackupKey, name, REG_EXPAND_SZ, text);
}
