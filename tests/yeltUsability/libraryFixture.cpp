/*
 * Gives each case a freshly started library on an emulated registry, and the means to plant
 * values, read them back and check the call trace and the log. SetUp clears the trace last, so the
 * trace checks see only what the case itself causes. The registry helpers hold the guest's lock
 * while they walk from a hive to a key: writers create what is missing, readers report it as
 * absent. Text and path lists are turned into UTF-16 bytes and go through SetRawValue, and Record
 * decodes what SetRecord wrote.
 */
#include "libraryFixture.h"

#include <algorithm>

#include "oltools/oltoolsTest.h"
#include "yuState.h"

const std::u16string LibraryTest::kUsf = win32emu::kUserShellFoldersKey;
const std::u16string LibraryTest::kPluginKey = u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
// This constant and the two below are built from kPluginKey, which must stay defined above them:
// statics in one file are initialized in order.
const std::u16string LibraryTest::kBackup = kPluginKey + u"\\Shell Folder Backup";
const std::u16string LibraryTest::kMru = kPluginKey + u"\\MRU RootShare";
const std::u16string LibraryTest::kRecords = kPluginKey + u"\\Shell Folder Redirects";

void LibraryTest::SetUp() {
  GuestTest::SetUp();
  yu::ResetStateForTest();
  yu::SetLogOffTexts("Log off now?", "Shared folders");
  ASSERT_TRUE(yu::Init());
  // Success includes S_FALSE (1), the answer when COM is already initialized on this thread.
  ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
  kit::ClearTrace();
}

void LibraryTest::TearDown() {
  // The reverse of SetUp: the library's state goes while the guest is still there.
  yu::ResetStateForTest();
  GuestTest::TearDown();
}

std::optional<std::string> LibraryTest::Value(win32emu::RegKey& hive, const std::u16string& key,
                                              const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
  win32emu::RegKey* k = hive.Walk(key);
  win32emu::RegValue* v = k ? k->Value(name) : nullptr;
  if (v == nullptr) return std::nullopt;
  return U8(win32emu::StringFromBytes(v->data));
}

void LibraryTest::SetRawValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name,
                              DWORD type, std::vector<uint8_t> data) {
  std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
  // The second argument makes Walk create missing keys, so the result is used without a null
  // check.
  hive.Walk(key, true)->SetValue(name, type, std::move(data));
}

void LibraryTest::SetValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name,
                           DWORD type, const std::string& text) {
  SetRawValue(hive, key, name, type, Utf16Z(text));
}

void LibraryTest::SetRecord(const std::u16string& name, const std::vector<std::string>& paths) {
  std::vector<uint8_t> data;
  auto unit = [&](char16_t c) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  };
  // REG_MULTI_SZ layout: each path with its NUL, then one more NUL. {"a"} becomes the bytes 61 00
  // 00 00 00 00, and an empty list just 00 00. An empty path would end the list early when read.
  for (const std::string& p : paths) {
    for (char16_t c : U16(p)) unit(c);
    unit(0);
  }
  unit(0);
  SetRawValue(hkcu(), kRecords, name, REG_MULTI_SZ, std::move(data));
}

// nullopt means that there is no value; an empty vector means a value that lists no paths.
std::optional<std::vector<std::string>> LibraryTest::Record(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
  win32emu::RegKey* k = hkcu().Walk(kRecords);
  win32emu::RegValue* v = k ? k->Value(name) : nullptr;
  if (v == nullptr) return std::nullopt;
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), v->type);
  std::vector<std::string> paths;
  std::u16string current;
  // Steps through whole UTF-16 units, so an odd last byte is ignored.
  for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
    if (c != 0) {
      current += c;
      continue;
    }
    // A NUL with nothing before it ends the list; anything after it is not read.
    if (current.empty()) break;
    paths.push_back(U8(current));
    current.clear();
  }
  return paths;
}

bool LibraryTest::RemoveValue(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
  win32emu::RegKey* k = hive.Walk(key);
  return k != nullptr && k->RemoveValue(name);
}

DWORD LibraryTest::ValueType(win32emu::RegKey& hive, const std::u16string& key, const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(win32emu::TheGuest().mu);
  win32emu::RegKey* k = hive.Walk(key);
  win32emu::RegValue* v = k ? k->Value(name) : nullptr;
  // REG_NONE also stands for a missing key or value.
  return v ? v->type : REG_NONE;
}

// Each root string handed out must be freed exactly once. Results are cut from their first quote
// to compare with the arguments of the free call; a result without a quote handed out nothing.
// Sorting makes the order irrelevant, but duplicates still count.
void LibraryTest::ExpectHelperRootsReleased() {
  std::vector<std::string> handed;
  std::vector<std::string> released;
  for (const auto& e : kit::TraceSnapshot()) {
    if (e.call == "YeltHlpr_QuerySharesDefaultRootPath" || e.call == "YeltHlpr_ReadRegistryDefaultRootPath") {
      size_t quote = e.result.find('"');
      if (quote != std::string::npos) handed.push_back(e.result.substr(quote));
    } else if (e.call == "YeltHlpr_FreeSharesRootPath" && e.args != "null") {
      released.push_back(e.args);
    }
  }
  std::sort(handed.begin(), handed.end());
  std::sort(released.begin(), released.end());
  EXPECT_EQ(handed, released);
}

// Other calls may lie between the expected ones, but at only moves forward and each trace entry
// serves one expectation. With the trace A, B, A, expecting B then A passes, while B then B fails.
void LibraryTest::ExpectCallsInOrder(const CallArgs& calls) {
  const std::vector<kit::TraceEntry> trace = kit::TraceSnapshot();
  size_t at = 0;
  for (const auto& expected : calls) {
    const std::string& call = expected.first;
    const std::string& args = expected.second;
    // Only the end of the arguments has to match, so a case can leave out leading ones such as
    // handles.
    auto matches = [&](const kit::TraceEntry& e) {
      return e.call == call && e.args.size() >= args.size() &&
             e.args.compare(e.args.size() - args.size(), args.size(), args) == 0;
    };
    while (at < trace.size() && !matches(trace[at])) ++at;
    if (at == trace.size()) {
      std::string made;
      for (const auto& e : Calls(call)) made += "  " + e.args + "\n";
      ADD_FAILURE() << call << "(... " << args << ") not made in this order; made:\n" << made;
      return;
    }
    ++at;
  }
}

void LibraryTest::ExpectMessage(const std::string& message) {
  // An empty message demands that nothing at all was logged.
  if (message.empty()) {
    EXPECT_TRUE(LogLines().empty()) << Lines();
  } else {
    EXPECT_TRUE(Logged(message)) << message << "\nlogged:\n" << Lines();
  }
}

// Little-endian UTF-16 with its terminating NUL, as the registry stores text: "A" gives 41 00 00
// 00.
std::vector<uint8_t> Utf16Z(const std::string& text) {
  std::vector<uint8_t> data;
  for (char16_t c : U16(text)) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Adds no separators, so line breaks come from the captured messages themselves.
std::string Lines() {
  std::string all;
  for (const auto& l : oltools::test::CapturedLines()) all += l;
  return all;
}
