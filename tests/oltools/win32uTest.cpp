// The UTF-8 faces of the shell-folder calls: what they hand back, what they leave alone on
// failure, and their faults.
#include <cstdlib>

#include "guestTest.h"
#include "oltools/oltools.h"

namespace {

class Win32U : public GuestTest {};

TEST_F(Win32U, SetThenGetRoundTripsNonAsciiPaths) {
  const char* share = "\\\\yeltsrv\\Shared Folders\\Bj\xc3\xb6rk";
  ASSERT_EQ(Win32U_SHSetFolderPath(CSIDL_PERSONAL, nullptr, 0, share), S_OK);
  char* path = nullptr;
  ASSERT_GE(Win32U_SHGetFolderPath(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, &path), 0);
  EXPECT_STREQ(path, share);
  free(path);
}

TEST_F(Win32U, FailuresLeaveThePathAlone) {
  char poison[] = "poison";
  char* path = poison;
  {
    kit::ScopedFault fault{"Win32U_SHGetFolderPath", E_ACCESSDENIED};
    EXPECT_EQ(Win32U_SHGetFolderPath(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, &path),
              E_ACCESSDENIED);
  }
  {
    kit::ScopedFault fault{"SHGetFolderPathW", E_FAIL};
    EXPECT_EQ(Win32U_SHGetFolderPath(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, &path),
              E_FAIL);
  }
  EXPECT_EQ(path, poison);
  EXPECT_LT(Win32U_SHSetFolderPath(CSIDL_PERSONAL, nullptr, 0, "\\\\srv\\bad\xff"), 0)
      << "a path that isn't UTF-8 can't be set";
  kit::ScopedFault fault{"Win32U_SHSetFolderPath", E_ACCESSDENIED};
  EXPECT_EQ(Win32U_SHSetFolderPath(CSIDL_PERSONAL, nullptr, 0, "C:\\x"), E_ACCESSDENIED);
}

TEST_F(Win32U, UnExpandPutsInAReferenceOrAnswersNull) {
  char* profile = nullptr;
  ASSERT_GE(Win32U_SHGetFolderPath(nullptr, CSIDL_PROFILE | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, &profile), 0);
  std::string documents = std::string(profile) + "\\Documents";
  free(profile);
  char* unexpanded = Win32U_PathUnExpandEnvStrings(documents.c_str());
  EXPECT_STREQ(unexpanded, "%USERPROFILE%\\Documents");
  free(unexpanded);
  EXPECT_EQ(Win32U_PathUnExpandEnvStrings("\\\\yeltsrv\\Shared Folders\\x"), nullptr);
  EXPECT_EQ(Win32U_PathUnExpandEnvStrings("C:\\bad\xff"), nullptr);
  kit::ScopedFault fault{"Win32U_PathUnExpandEnvStrings", 0};
  EXPECT_EQ(Win32U_PathUnExpandEnvStrings(documents.c_str()), nullptr);
}

}  // namespace
