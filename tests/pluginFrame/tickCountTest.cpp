// The 64-bit tick count made from GetTickCount's 32-bit one where Windows has no
// GetTickCount64: the high part kept, one wrap counted when the reading falls below the last.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tickCount.h"

namespace {

struct TickCase {
  const char* name;
  uint64_t last;
  uint32_t now;
  uint64_t expected;
};

const TickCase kTicks[] = {
    {"FirstReading", 0, 1234, 1234},
    {"SameReading", 0x100000010, 0x10, 0x100000010},
    {"LaterInThePeriod", 0x100000010, 0x20, 0x100000020},
    {"TopOfTheFirstPeriod", 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFFFFFF},
    {"WrapToZero", 0xFFFFFFFF, 0, 0x100000000},
    {"WrapPastZero", 0xFFFFFFF0, 5, 0x100000005},
    {"SecondWrap", 0x1FFFFFFFF, 3, 0x200000003},
    {"OneBelowTheLastIsAWrap", 0x100000010, 0xF, 0x20000000F},
};

class TickCount : public testing::TestWithParam<TickCase> {};

TEST_P(TickCount, ExtendsTheReading) {
  const TickCase& c = GetParam();
  EXPECT_EQ(c.expected, yu::ExtendTickCount(c.last, c.now))
      << std::hex << "last 0x" << c.last << ", reading 0x" << c.now;
}

INSTANTIATE_TEST_SUITE_P(All, TickCount, testing::ValuesIn(kTicks),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
