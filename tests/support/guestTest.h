// The fixture of every test that touches the emulated guest: a fresh default guest with its
// own drive folder, faults and trace cleared, and a teardown that fails when a key, COM
// object, CoTaskMem block or enumeration handle is still alive.
#pragma once

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include "testkit/kit.h"
#include "win32emu/guest.h"

class GuestTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  win32emu::Guest& guest() { return win32emu::TheGuest(); }

  // The teardown check: a non-fatal failure naming every kind of object still alive.
  static void ExpectNothingAlive();
  const std::string& fsRoot() const { return fsRoot_; }

  // Calls in the trace with this name, in order.
  static std::vector<kit::TraceEntry> Calls(const std::string& name);
  static bool Called(const std::string& name) { return !Calls(name).empty(); }
  // Index in the trace of the first call of `name` at or after `from`, or -1.
  static int IndexOf(const std::string& name, int from = 0);

  // Debug/Log lines captured since SetUp.
  static std::vector<std::string> LogLines();
  static bool Logged(const std::string& line);

 private:
  std::string fsRoot_;
};

// UTF-8 ↔ UTF-16 for test texts.
std::u16string U16(const std::string& s);
std::string U8(const std::u16string& s);
