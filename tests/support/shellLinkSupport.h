// Reading saved shell links back in tests: raw bytes, and Debian's lnkinfo.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guestTest.h"
#include "yuWindows.h"

inline std::vector<uint8_t> ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0xFFFFFFFFu;
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline std::string CStringAt(const std::vector<uint8_t>& b, size_t at) {
  std::string s;
  while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
  return s;
}

// Runs lnkinfo on a host file; false (with the reason in *out) when it can't be run or
// doesn't accept the file. A missing lnkinfo is a failure, not a skip: the check is that
// the link can be read by a reader of the published format.
inline bool RunLnkinfo(const std::string& hostPath, std::string* out) {
  out->clear();
  if (std::system("command -v lnkinfo >/dev/null 2>&1") != 0) {
    *out = "lnkinfo is not installed (Debian package liblnk-utils)";
    return false;
  }
  std::string cmd = "lnkinfo '" + hostPath + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *out = "popen failed";
    return false;
  }
  char buf[512];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return status == 0 && out->find("Unable") == std::string::npos;
}
