#include "guestTest.h"

#include <algorithm>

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

// Uses are counted from arming; every use fires when nth is 0; disarming stops it.
TEST(Kit, EveryUseFaultAndUseCount) {
  kit::ResetAll();
  int64_t r = 0;
  EXPECT_FALSE(kit::Fault("Y", &r));
  kit::ArmFault({"Y", 7, 0});
  EXPECT_EQ(0, kit::Uses("Y")) << "arming restarts the count";
  EXPECT_TRUE(kit::Fault("Y", &r));
  EXPECT_TRUE(kit::Fault("Y", &r));
  EXPECT_EQ(2, kit::Uses("Y"));
  kit::DisarmFault("Y");
  EXPECT_FALSE(kit::Fault("Y", &r));
  kit::ResetAll();
}

// Only kinds whose count is off zero are reported, whichever way they are off.
TEST(Kit, LiveLeaksNameOnlyUnbalancedKinds) {
  kit::ResetAll();
  kit::Live("HKEY", +1);
  kit::Live("COM", +1);
  kit::Live("COM", -1);
  kit::Live("CoTaskMem", -1);
  EXPECT_EQ(std::vector<std::string>({"CoTaskMem=-1", "HKEY=1"}), kit::LiveLeaks());
  kit::ResetLive();
  EXPECT_TRUE(kit::LiveLeaks().empty());
  kit::Trace("A", "1", "x");
  kit::Trace("B", "2", "y");
  auto t = kit::TraceSnapshot();
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ("A", t[0].call);
  EXPECT_EQ("y", t[1].result);
  kit::ResetAll();
}

// Each stand-in declares the calls it can fail; a call that asks without being declared is
// reported, so that a catalog can't silently miss one.
TEST(Kit, StandInsDeclareTheirCallsAndUndeclaredOnesAreReported) {
  kit::ResetAll();
  for (const char* call : {"RegSetValueExW", "IPersistFile::Save", "RpcChannel_SetRetVals", "WinReg_GetSZ",
                           "YeltHlpr_QuerySharesDefaultRootPath"}) {
    EXPECT_TRUE(kit::IsKnownCall(call)) << call;
  }
  std::vector<std::string> known = kit::KnownCalls();
  EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));
  EXPECT_FALSE(kit::IsKnownCall("NotACall"));
  int64_t r = 0;
  EXPECT_FALSE(kit::Fault("NotACall", &r));
  EXPECT_FALSE(kit::Fault("RegSetValueExW", &r));
  EXPECT_EQ(std::vector<std::string>{"NotACall"}, kit::UndeclaredCalls());
  kit::ResetAll();
  EXPECT_TRUE(kit::UndeclaredCalls().empty());
  EXPECT_TRUE(kit::IsKnownCall("RegSetValueExW")) << "the catalog outlives a reset";
}
