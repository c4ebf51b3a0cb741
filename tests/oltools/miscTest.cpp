// The OS type, the allocation helpers and the GLib part (arrays and RPC replies).
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "agentRecords.h"
#include "guestTest.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsGlib.h"
#include "oltools/oltoolsTest.h"

namespace {

class Support : public GuestTest {};

// The count of six is the four calls in the loop plus the two after the fault is armed. With nth=2
// the first call after arming still answers the guest's type, which the loop left at
// OLTOOLS_OS_UNKNOWN, and the second answers -1.
TEST_F(Support, OsTypeIsTheGuestsOrTheArmedValue) {
  for (int32_t type : {OLTOOLS_OS_WINXP, OLTOOLS_OS_WINVISTA, OLTOOLS_OS_WIN11, OLTOOLS_OS_UNKNOWN}) {
    guest().settings.osType = type;
    EXPECT_EQ(Hostinfo_GetOSType(), type);
  }
  kit::ScopedFault fault{"Hostinfo_GetOSType", -1, /*nth=*/2};
  EXPECT_EQ(Hostinfo_GetOSType(), OLTOOLS_OS_UNKNOWN);
  EXPECT_EQ(Hostinfo_GetOSType(), -1);
  EXPECT_EQ(Calls("Hostinfo_GetOSType").size(), 6u);
}

// Strictly rising codes are what let code compare OS types with < and >= to ask for a minimum
// release. OLTOOLS_OS_UNKNOWN isn't in the list, so nothing here says where it sorts.
TEST_F(Support, OsCodesAreOrderedByRelease) {
  const int32_t codes[] = {OLTOOLS_OS_WIN2000, OLTOOLS_OS_WINXP,  OLTOOLS_OS_WIN2003,
                           OLTOOLS_OS_WINVISTA, OLTOOLS_OS_WIN2008, OLTOOLS_OS_WIN7,
                           OLTOOLS_OS_WIN8,    OLTOOLS_OS_WIN81,  OLTOOLS_OS_WIN10,
                           OLTOOLS_OS_WIN11};
  for (size_t i = 1; i < std::size(codes); ++i) EXPECT_LT(codes[i - 1], codes[i]);
  EXPECT_EQ(OLTOOLS_OS_WINXP, 6);
  EXPECT_EQ(OLTOOLS_OS_WINVISTA, 8);
}

TEST_F(Support, AllocationHelpers) {
  char* copy = UtilSafeStrdup0("\\\\yeltsrv\\Shared Folders");
  EXPECT_STREQ(copy, "\\\\yeltsrv\\Shared Folders");
  free(copy);
  auto* zeroed = static_cast<unsigned char*>(UtilSafeCalloc0(1, 51));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  free(zeroed);
  // A size of zero must not end the process. Whether the result is null or a block doesn't matter,
  // since free accepts both.
  free(UtilSafeMalloc0(0));
  // The product of the two arguments doesn't fit in size_t. Multiplying without a check would wrap
  // and ask for a block of the wrong size.
  EXPECT_EQ(UtilSafeCalloc0(SIZE_MAX / 2, 4), nullptr) << "an overflowing size";
  kit::ScopedFault fault{"UtilSafeCalloc0", 0};
  EXPECT_EQ(UtilSafeCalloc0(1, 8), nullptr);
}

TEST_F(Support, WrapArrayCopiesTheElements) {
  struct Entry {
    int32_t kind;
    const char* name;
  };
  Entry entries[] = {{1, "a"}, {2, "b"}};
  GArray* array = OLTools_WrapArray(entries, sizeof(Entry), 2);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->len, 2u);
  // Changing the source after wrapping shows that the array holds its own elements. The copy is
  // shallow: name is copied as a pointer, so the text must outlive the array.
  entries[0].kind = 99;
  EXPECT_EQ(g_array_index(array, Entry, 0).kind, 1) << "a copy, not the caller's storage";
  EXPECT_STREQ(g_array_index(array, Entry, 1).name, "b");
  EXPECT_EQ(g_array_get_element_size(array), sizeof(Entry));
  g_array_free(array, TRUE);
  // Zero elements with a null source gives a real, empty array, so callers can read len without a
  // null check.
  GArray* empty = OLTools_WrapArray(nullptr, sizeof(Entry), 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->len, 0u);
  g_array_free(empty, TRUE);
}

TEST_F(Support, SetRetValsRecordsTheReply) {
  // One zeroed record is reused for all the calls, so each step shows what a later reply replaces
  // (text, length, flag) and what adds up (replies).
  RpcInvocation inv{};
  EXPECT_TRUE(RpcChannel_SetRetVals(&inv, "Invalid arguments. Expected enable / disable flag.", 2));
  EXPECT_STREQ(inv.result, "Invalid arguments. Expected enable / disable flag.");
  EXPECT_EQ(inv.resultLen, std::strlen(inv.result));
  EXPECT_EQ(inv.success, 1) << "any non-zero flag is recorded as 1";
  EXPECT_EQ(inv.replies, 1);
  EXPECT_TRUE(RpcChannel_SetRetVals(&inv, "", FALSE));
  EXPECT_STREQ(inv.result, "");
  EXPECT_EQ(inv.success, 0);
  EXPECT_EQ(inv.replies, 2);
  {
    // The inner scope limits the fault to this one call. A failed call returns FALSE and isn't
    // counted, so replies stays at 2.
    kit::ScopedFault fault{"RpcChannel_SetRetVals", 0};
    EXPECT_FALSE(RpcChannel_SetRetVals(&inv, "x", TRUE));
    EXPECT_EQ(inv.replies, 2);
  }
  // The recorded text lives on the GLib heap and belongs to whoever holds the record, hence
  // g_free.
  g_free(inv.result);
}

}  // namespace
