// Known-folder access: every path releases the manager (first) and the folder, messages carry
// the failing HRESULT, and the capability mask decides whether a path is set.
#include <cstdio>
#include <optional>

#include "knownFolders.h"
#include "libraryFixture.h"

namespace {

// The Downloads folder's id as text, which is the name of its value in the user shell folders key.
const std::u16string kDownloads = u"{374DE290-123F-4565-9164-39C4925E467B}";
// An id that no known folder has, so that GetFolder itself fails without an injected fault.
const KNOWNFOLDERID kUnknownFolder = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
// A non-null marker that is never dereferenced. It tells an out-parameter left untouched from one
// that was set to null.
char* const kPoison = reinterpret_cast<char*>(0x1);
const char kNewPath[] = "\\\\yeltsrv\\Shared Folders\\Downloads";

// Results are compared as hex text, so that a failed check prints 0x80070005 and not a negative
// decimal. "0x", eight digits and the NUL need 11 of the 16 characters.
std::string Hr(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(hr));
  return buf;
}

class KnownFolderTest : public LibraryTest {
 protected:
  // Both objects are gone, the manager released before the folder when both were made.
  void ExpectReleasedInOrder() {
    EXPECT_EQ(0, kit::LiveCount("COM"));
    EXPECT_EQ(0, kit::LiveCount("CoTaskMem"));
    int manager = IndexOf("IKnownFolderManager::Release");
    int folder = IndexOf("IKnownFolder::Release");
    // When GetFolder was never reached there is no order to check. When it was called but failed,
    // there is no folder to release, so only the manager's release is required.
    if (Called("IKnownFolderManager::GetFolder")) {
      ASSERT_GE(manager, 0);
      if (folder >= 0) {
        EXPECT_LT(manager, folder);
      }
    }
  }
};

// The recorded folder doesn't exist on purpose: with KF_FLAG_DONT_VERIFY the path must come back
// all the same. The caller owns the returned string and releases it with free.
TEST_F(KnownFolderTest, GetReturnsTheRecordedPathUnverified) {
  SetUsf(kDownloads, "D:\\does not exist\\Downloads");
  char* path = nullptr;
  HRESULT hr = yu::YUWin32GetPathForFolderId(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, &path);
  EXPECT_EQ(S_OK, hr) << Lines();
  ASSERT_NE(nullptr, path);
  EXPECT_STREQ("D:\\does not exist\\Downloads", path);
  std::free(path);
  ExpectReleasedInOrder();
  EXPECT_GE(IndexOf("IKnownFolder::Release"), 0);
}

// One way for the getter to fail, and what the caller then sees.
struct GetFailure {
  const char* name;
  // The call to make fail, or null when the unknown folder id causes the failure by itself.
  const char* fault;
  int64_t faultResult;
  bool unknownFolder;
  HRESULT hr;
  bool outWritten;  // the out-parameter is written (with null)
  std::string message;
};

void PrintTo(const GetFailure& c, std::ostream* os) { *os << c.name; }

const GetFailure kGetFailures[] = {
    {"NoManager", "CoCreateInstance", REGDB_E_CLASSNOTREG, false, REGDB_E_CLASSNOTREG, false,
     "YUWin32GetPathForFolderId: Failed to create KnownFolderManager instance, hr = 0x80040154\n"},
    {"NoFolder", nullptr, 0, true, static_cast<HRESULT>(0x80070002u), false,
     "YUWin32GetPathForFolderId: Failed to get folder, hr = 0x80070002\n"},
    {"GetFolderFails", "IKnownFolderManager::GetFolder", E_FAIL, false, E_FAIL, false,
     "YUWin32GetPathForFolderId: Failed to get folder, hr = 0x80004005\n"},
    {"GetPathFails", "IKnownFolder::GetPath", E_ACCESSDENIED, false, E_ACCESSDENIED, false,
     "YUWin32GetPathForFolderId: Failed to get path, hr = 0x80070005\n"},
    // A success code without the object or path: the call's failure, never a null followed.
    {"ManagerSucceedsWithoutObject", "CoCreateInstance", S_FALSE, false, E_FAIL, false,
     "YUWin32GetPathForFolderId: Failed to create KnownFolderManager instance, hr = 0x1\n"},
    {"GetFolderSucceedsWithoutObject", "IKnownFolderManager::GetFolder", S_FALSE, false, E_FAIL, false,
     "YUWin32GetPathForFolderId: Failed to get folder, hr = 0x1\n"},
    {"GetPathSucceedsWithoutPath", "IKnownFolder::GetPath", S_FALSE, false, E_FAIL, false,
     "YUWin32GetPathForFolderId: Failed to get path, hr = 0x1\n"},
    {"ConversionFails", "Unicode_AllocWithLength", 0, false, E_OUTOFMEMORY, true,
     "YUWin32GetPathForFolderId: Failed to convert UTF16 string to UTF8\n"},
};

class GetPathFailure : public KnownFolderTest, public testing::WithParamInterface<GetFailure> {};

TEST_P(GetPathFailure, AnswersTheFailureAndReleasesEverything) {
  const GetFailure& c = GetParam();
  // Held in an optional because a row may have no fault. It stays in force until the test ends.
  std::optional<kit::ScopedFault> fault;
  if (c.fault) fault.emplace(c.fault, c.faultResult);
  char* path = kPoison;
  HRESULT hr = yu::YUWin32GetPathForFolderId(c.unknownFolder ? kUnknownFolder : FOLDERID_Downloads,
                                             KF_FLAG_DONT_VERIFY, &path);
  EXPECT_EQ(Hr(c.hr), Hr(hr));
  EXPECT_EQ(c.outWritten ? nullptr : kPoison, path);
  EXPECT_TRUE(Logged(c.message)) << Lines();
  ExpectReleasedInOrder();
}

INSTANTIATE_TEST_SUITE_P(Cases, GetPathFailure, testing::ValuesIn(kGetFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// A capability mask that the folder reports, and whether redirection must then go ahead.
struct MaskCase {
  const char* name;
  KF_REDIRECTION_CAPABILITIES caps;
  bool allowed;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

// The low byte holds the allow bits and 0xFFF00 the deny bits. One deny bit outweighs any allow
// bit, so 0x101 is refused. 0x100000 lies above the deny bits and must be ignored, so 0x1 with it
// is allowed.
const MaskCase kMasks[] = {
    {"NothingAllowed", 0x0, false},
    {"AllowAndDeny", 0x101, false},
    {"DenyOnly", 0x100, false},
    {"AllowAndHighBits", 0x1 | 0x100000, true},
    {"AllowAndAllHighBits", 0x1 | 0xFFF00000u, true},
    {"AllAllowBits", 0xFF, true},
};

class RedirectionCaps : public KnownFolderTest, public testing::WithParamInterface<MaskCase> {};

TEST_P(RedirectionCaps, DecideWhetherSetPathRuns) {
  guest().settings.downloadsRedirectionCaps = GetParam().caps;
  // Read before the call, because a refused redirection must leave exactly this value.
  const std::optional<std::string> before = Usf(kDownloads);
  HRESULT hr = yu::YUWin32SetPathForFolderId(FOLDERID_Downloads, 0, kNewPath);
  // A refusal is reported as E_INVALIDARG although no COM call has failed. It must also log its
  // message and never reach SetPath.
  EXPECT_EQ(Hr(GetParam().allowed ? S_OK : E_INVALIDARG), Hr(hr)) << Lines();
  EXPECT_EQ(GetParam().allowed, Called("IKnownFolder::SetPath"));
  EXPECT_EQ(GetParam().allowed ? std::optional<std::string>(kNewPath) : before, Usf(kDownloads));
  EXPECT_EQ(!GetParam().allowed, Logged("YUWin32SetPathForFolderId: Redirection denied/not allowed\n")) << Lines();
  ExpectReleasedInOrder();
  EXPECT_GE(IndexOf("IKnownFolder::Release"), 0);
}

INSTANTIATE_TEST_SUITE_P(Masks, RedirectionCaps, testing::ValuesIn(kMasks),
                         [](const auto& i) { return std::string(i.param.name); });

// Like GetFailure, but the setter has no out-parameter to check.
struct SetFailure {
  const char* name;
  const char* fault;
  int64_t faultResult;
  bool unknownFolder;
  HRESULT hr;
  std::string message;
};

void PrintTo(const SetFailure& c, std::ostream* os) { *os << c.name; }

const SetFailure kSetFailures[] = {
    {"NoManager", "CoCreateInstance", REGDB_E_CLASSNOTREG, false, REGDB_E_CLASSNOTREG,
     "YUWin32SetPathForFolderId: Failed to create KnownFolderManager instance, hr = 0x80040154\n"},
    {"NoFolder", nullptr, 0, true, static_cast<HRESULT>(0x80070002u),
     "YUWin32SetPathForFolderId: Failed to get folder, hr = 0x80070002\n"},
    {"ManagerSucceedsWithoutObject", "CoCreateInstance", S_FALSE, false, E_FAIL,
     "YUWin32SetPathForFolderId: Failed to create KnownFolderManager instance, hr = 0x1\n"},
    {"GetFolderSucceedsWithoutObject", "IKnownFolderManager::GetFolder", S_FALSE, false, E_FAIL,
     "YUWin32SetPathForFolderId: Failed to get folder, hr = 0x1\n"},
    {"CapsFail", "IKnownFolder::GetRedirectionCapabilities", E_FAIL, false, E_FAIL,
     "YUWin32SetPathForFolderId: Failed get redirection capabilities, hr = 0x80004005\n"},
    {"ConversionFails", "Unicode_GetAllocBytes", 0, false, E_OUTOFMEMORY,
     "YUWin32SetPathForFolderId: Out of memory allocating UTF16 string\n"},
    {"SetPathFails", "IKnownFolder::SetPath", E_ACCESSDENIED, false, E_ACCESSDENIED,
     "YUWin32SetPathForFolderId: Failed to set folder path, hr = 0x80070005\n"},
};

class SetPathFailure : public KnownFolderTest, public testing::WithParamInterface<SetFailure> {};

TEST_P(SetPathFailure, AnswersTheFailureLeavesTheLocationAndReleasesEverything) {
  const SetFailure& c = GetParam();
  const std::optional<std::string> before = Usf(kDownloads);
  std::optional<kit::ScopedFault> fault;
  if (c.fault) fault.emplace(c.fault, c.faultResult);
  HRESULT hr = yu::YUWin32SetPathForFolderId(c.unknownFolder ? kUnknownFolder : FOLDERID_Downloads, 0, kNewPath);
  // Lifts the fault before the checks, so that the value is read back under normal conditions.
  fault.reset();
  EXPECT_EQ(Hr(c.hr), Hr(hr));
  // Holds for every row, including the one where SetPath itself is reached and refuses.
  EXPECT_EQ(before, Usf(kDownloads));
  EXPECT_TRUE(Logged(c.message)) << Lines();
  ExpectReleasedInOrder();
}

INSTANTIATE_TEST_SUITE_P(Cases, SetPathFailure, testing::ValuesIn(kSetFailures),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
