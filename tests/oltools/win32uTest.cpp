// The UTF-8 faces of the shell-folder calls: what they hand back, what they leave alone on
// failure, and their faults.
#include <cstdlib>
#include <set>
#include <string>

#include "guestTest.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"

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

// Where shell32 lacks SHSetFolderPathW, the support library writes the folder's "User Shell
// Folders" value itself, from a CSIDL-to-value-name table of its own; the emulated shell
// reads by another. Every folder the fallback writes must read back through the shell as
// written, and the fallback must know each folder that the plugin sets by CSIDL number.
TEST_F(Win32U, FallbackWritesTheValuesTheShellReads) {
  std::set<int> written;
  for (int csidl = 0; csidl <= 0xFF; ++csidl) {
    SCOPED_TRACE("CSIDL " + kit::Hex(static_cast<uint32_t>(csidl)));
    const std::string location = "\\\\srv\\share\\folder " + std::to_string(csidl);
    const int32_t hr = oltools::test::SetUserShellFolderDirectly(csidl, location);
    if (hr == E_INVALIDARG) continue;  // not one of the fallback's folders
    ASSERT_EQ(S_OK, hr);
    written.insert(csidl);
    char* path = nullptr;
    ASSERT_EQ(S_OK, Win32U_SHGetFolderPath(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, &path));
    EXPECT_STREQ(location.c_str(), path);
    free(path);
  }
  for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_MYPICTURES, CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYVIDEO}) {
    EXPECT_EQ(1u, written.count(csidl)) << "the fallback can't set CSIDL " << csidl;
  }
}

}  // namespace
