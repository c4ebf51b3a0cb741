#include "guestTest.h"

// A fault fires on exactly its n-th use and is undone at scope exit.
TEST(Kit, FaultOnNthUseAndUndoneAtScopeExit) {
  kit::ResetAll();
  int64_t r = 0;
  {
    kit::ScopedFault f{"X", 5, 2};
    EXPECT_FALSE(kit::Fault("X", &r));
    EXPECT_TRUE(kit::Fault("X", &r));
    EXPECT_EQ(r, 5);
    EXPECT_FALSE(kit::Fault("X", &r));
  }
  EXPECT_FALSE(kit::Fault("X", &r));
}
