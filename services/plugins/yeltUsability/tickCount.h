// The 64-bit tick count made from GetTickCount's 32-bit one, for a Windows without
// GetTickCount64 (xpTickCount.cpp).
#pragma once

#include <cstdint>

namespace yu {

// The tick count after LAST (a 64-bit count answered before) when GetTickCount now reads
// NOW: NOW's 32 bits under LAST's high part, one wrap of the 32-bit count (every 49.7 days)
// more when NOW reads below LAST's low part. A wrap is counted only while the count is read
// at least once between two wraps.
constexpr uint64_t ExtendTickCount(uint64_t last, uint32_t now) {
  uint64_t next = (last & ~uint64_t{0xFFFFFFFF}) | now;
  return next < last ? next + (uint64_t{1} << 32) : next;
}

}  // namespace yu
