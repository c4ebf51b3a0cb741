#include "guestTest.h"

#include <cstdlib>
#include <filesystem>

#include "oltools/oltoolsTest.h"
#include "testkit/scratchDir.h"

void GuestTest::SetUp() {
  kit::ResetAll();
  fsRoot_ = kit::MakeScratchDir("yuguest");
  ASSERT_FALSE(fsRoot_.empty());
  win32emu::ResetGuest(fsRoot_);
  oltools::test::ResetForTest();
}

void GuestTest::ExpectNothingAlive() {
  std::vector<std::string> leaks = kit::LiveLeaks();
  EXPECT_TRUE(leaks.empty()) << "still alive at teardown: " << testing::PrintToString(leaks);
}

void GuestTest::TearDown() {
  ExpectNothingAlive();
  // A call that can fail must be in its stand-in's catalog (faultCalls.cpp), or olagent
  // --fault refuses its name.
  std::vector<std::string> undeclared = kit::UndeclaredCalls();
  EXPECT_TRUE(undeclared.empty()) << "faultable calls missing from their stand-in's catalog: "
                                  << testing::PrintToString(undeclared);
  kit::DropScratchDir(fsRoot_, HasFailure());
  kit::ResetAll();
}

std::vector<kit::TraceEntry> GuestTest::Calls(const std::string& name) {
  std::vector<kit::TraceEntry> out;
  for (const auto& e : kit::TraceSnapshot()) {
    if (e.call == name) out.push_back(e);
  }
  return out;
}

int GuestTest::IndexOf(const std::string& name, int from) {
  auto trace = kit::TraceSnapshot();
  for (int i = from; i < static_cast<int>(trace.size()); ++i) {
    if (trace[i].call == name) return i;
  }
  return -1;
}

std::vector<std::string> GuestTest::LogLines() { return oltools::test::CapturedLines(); }

bool GuestTest::Logged(const std::string& line) {
  for (const auto& l : LogLines()) {
    if (l == line) return true;
  }
  return false;
}

std::u16string U16(const std::string& s) { return kit::Utf8ToUtf16Lossy(s); }

std::string U8(const std::u16string& s) { return kit::Utf16ToUtf8Lossy(s.c_str()); }
