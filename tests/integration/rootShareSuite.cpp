// The shared-folders root end to end: share paths from the share helper's two sources, the
// remembered root share, the link on the common desktop and the drive mapping.
#include <cstdlib>

#include "integrationGuest.h"
#include "oltools/oltools.h"
#include "mapLinkRootShare/rootShare.h"
#include "sharePaths.h"
#include "winOwners.h"
#include "yeltUsability.h"

namespace {

using SharePaths = IntegrationTest;

// A share's UNC path comes from the registry source; the "below the root" test from the
// query source.
TEST_F(SharePaths, EachOperationUsesItsOwnSourceOfTheRoot) {
  guest().SetSharesRoots("\\\\query\\Root", "\\\\registry\\Root");
  struct Case { const char* share; const char* unc; };
  const Case cases[] = {
      {"Docs", "\\\\registry\\Root\\Docs"},
      {"", "\\\\registry\\Root\\"},
      {"a:b", "\\\\registry\\Root\\a^3Ab"},
      {"100%", "\\\\registry\\Root\\100^25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    UniqueCStr unc(yu::YeltShareToUncPath(c.share));
    ASSERT_TRUE(unc);
    EXPECT_STREQ(c.unc, unc.Get());
  }
  EXPECT_TRUE(yu::UncPathContainsYeltShare("\\\\query\\Root\\Docs"));
  EXPECT_FALSE(yu::UncPathContainsYeltShare("\\\\registry\\Root\\Docs"));
  UniqueWStr root(yu::GetSharesDefaultRootPathW());
  ASSERT_TRUE(root);
  EXPECT_EQ("\\\\query\\Root", U8(root.Get()));
}

// The remembered root share is the default value of its key, REG_SZ with its NUL counted; an
// empty one reads as none.
TEST_F(SharePaths, RememberedRootShareRoundTrips) {
  const char* roots[] = {"\\\\host\\Shared Folders", ""};
  for (const char* r : roots) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(yu::SetSharesMRURootPathW(W(r).c_str()));
    std::optional<RawValue> raw = guest().ReadRaw(HKEY_CURRENT_USER, kMruKey, "");
    ASSERT_TRUE(raw);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), raw->type);
    EXPECT_EQ(2 * (W(r).size() + 1), raw->data.size());
    UniqueWStr read(yu::GetSharesMRURootPathW());
    if (*r == '\0') {
      EXPECT_FALSE(read) << U8(read.Get());
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(r, U8(read.Get()));
    }
  }
  // The last one written (empty) doesn't name this root; the first one does.
  EXPECT_FALSE(yu::UncPathContainsMRURootShare("\\\\host\\Shared Folders\\x"));
  ASSERT_TRUE(yu::SetSharesMRURootPathW(W("\\\\host\\Shared Folders").c_str()));
  EXPECT_TRUE(yu::UncPathContainsMRURootShare("\\\\host\\Shared Folders\\x"));
}

// Without a remembered root share the default root stands in.
TEST_F(SharePaths, NoRememberedRootMeansTheDefaultRoot) {
  UniqueWStr read(yu::GetSharesMRURootPathW());
  EXPECT_FALSE(read);
  EXPECT_TRUE(yu::UncPathContainsMRURootShare("\\\\yeltsrv\\Shared Folders\\Docs"));
  EXPECT_FALSE(yu::UncPathContainsMRURootShare("\\\\other\\Shared Folders\\Docs"));
}

class DesktopLink : public IntegrationTest {
 protected:
  static std::string CommonDesktop() {
    WCHAR path[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path);
    EXPECT_GE(hr, 0);
    return U8(path);
  }
};

// The link goes to the shared-folders root, is described by its name and makes the root the
// remembered root share; unlinking removes it, and a second unlink has nothing to do.
TEST_F(DesktopLink, LinkPointsAtTheRootAndUnlinkRemovesIt) {
  const std::string link = CommonDesktop() + "\\Shared Folders.lnk";
  ASSERT_FALSE(guest().FileExists(link));
  ASSERT_TRUE(YUPlatformLinkRootShare("Shared Folders"));
  ASSERT_TRUE(guest().FileExists(link));
  LinkContents contents = guest().ReadLink(link);
  EXPECT_EQ(kDefaultRoot, contents.target);
  EXPECT_EQ("Shared Folders", contents.description);
  EXPECT_EQ(kDefaultRoot, guest().ReadText(HKEY_CURRENT_USER, kMruKey, ""));
  // scripts/wine-test compares the links of both platforms with lnkinfo.
  if (const char* out = std::getenv("YU_LINK_COPY")) {
    EXPECT_TRUE(guest().CopyOut(link, out)) << out;
  }

  EXPECT_TRUE(YUPlatformLinkRootShare("Shared Folders")) << "already there";
  EXPECT_TRUE(YUPlatformUnlinkRootShare("Shared Folders"));
  EXPECT_FALSE(guest().FileExists(link));
  EXPECT_TRUE(YUPlatformUnlinkRootShare("Shared Folders"));
}

// The link of older versions goes when ours is made; a name that is the old link's file name
// itself is refused.
TEST_F(DesktopLink, LegacyLinkIsReplaced) {
  const std::string legacy = CommonDesktop() + "\\Orlavi Shared Folders.lnk";
  ASSERT_NO_FATAL_FAILURE(guest().WriteFile(legacy, "old link"));
  ASSERT_TRUE(guest().FileExists(legacy));
  EXPECT_FALSE(YUPlatformLinkRootShare("Orlavi Shared Folders.lnk"));
  EXPECT_TRUE(guest().FileExists(legacy));
  EXPECT_TRUE(YUPlatformLinkRootShare("Shared Folders"));
  EXPECT_FALSE(guest().FileExists(legacy));
  EXPECT_TRUE(guest().FileExists(CommonDesktop() + "\\Shared Folders.lnk"));
}

using DriveMapping = IntegrationTest;

// The root goes to the highest free letter as a remembered connection; the letter and the
// root are recorded, and the unmap takes all of it away again.
TEST_F(DriveMapping, MapsToTheHighestFreeLetterAndUnmaps) {
  SKIP_WHERE_PLATFORM_DIVERGES(Divergence::kNoNetworkProvider);
  DWORD used = GetLogicalDrives();
  char letter = 0;
  for (char l = 'Z'; l >= 'D' && letter == 0; --l) {
    if (!(used & (1u << (l - 'A')))) letter = l;
  }
  ASSERT_NE(0, letter);
  const std::string network = std::string("Network\\") + letter;

  ASSERT_TRUE(YUPlatformMapRootShare());
  std::optional<RawValue> recorded = guest().ReadRaw(HKEY_CURRENT_USER, kPluginKey, "mappedDriveLetter");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), recorded->type);
  EXPECT_EQ((std::vector<uint8_t>{static_cast<uint8_t>(letter), 0, 0, 0}), recorded->data);
  EXPECT_EQ(kDefaultRoot, guest().ReadText(HKEY_CURRENT_USER, network, "RemotePath"));
  EXPECT_EQ(kDefaultRoot, guest().ReadText(HKEY_CURRENT_USER, kMruKey, ""));

  // The second mapping finds the remembered connection and makes no new one.
  EXPECT_TRUE(YUPlatformMapRootShare()) << "mapped already";
  std::optional<RawValue> again = guest().ReadRaw(HKEY_CURRENT_USER, kPluginKey, "mappedDriveLetter");
  ASSERT_TRUE(again);
  EXPECT_EQ(recorded->data, again->data);
  EXPECT_FALSE(guest().ReadText(HKEY_CURRENT_USER, std::string("Network\\") + static_cast<char>(letter - 1),
                                "RemotePath"));

  KNOWN_DIVERGENCE_FROM_HERE(Divergence::kGetConnectionIgnoresProviders);
  EXPECT_TRUE(YUPlatformUnmapRootShare());
  EXPECT_FALSE(guest().ReadRaw(HKEY_CURRENT_USER, kPluginKey, "mappedDriveLetter"));
  EXPECT_FALSE(guest().ReadText(HKEY_CURRENT_USER, network, "RemotePath"));
}

// An empty remembered root share names no root: the unmap compares the letter with the
// current root and takes the plugin's drive away with its record.
TEST_F(DriveMapping, EmptyRememberedRootShareIsNoRoot) {
  SKIP_WHERE_PLATFORM_DIVERGES(Divergence::kNoNetworkProvider);
  ASSERT_TRUE(YUPlatformMapRootShare());
  std::optional<RawValue> recorded = guest().ReadRaw(HKEY_CURRENT_USER, kPluginKey, "mappedDriveLetter");
  ASSERT_TRUE(recorded);
  const std::string network = std::string("Network\\") + static_cast<char>(recorded->data.at(0));
  guest().WriteText(HKEY_CURRENT_USER, kMruKey, "", REG_SZ, "");

  EXPECT_TRUE(YUPlatformMapRootShare()) << "no earlier root: nothing is unmapped";
  EXPECT_TRUE(guest().ReadRaw(HKEY_CURRENT_USER, kPluginKey, "mappedDriveLetter"));
  EXPECT_EQ(kDefaultRoot, guest().ReadText(HKEY_CURRENT_USER, network, "RemotePath"));

  guest().WriteText(HKEY_CURRENT_USER, kMruKey, "", REG_SZ, "");
  KNOWN_DIVERGENCE_FROM_HERE(Divergence::kGetConnectionIgnoresProviders);
  EXPECT_TRUE(YUPlatformUnmapRootShare());
  EXPECT_FALSE(guest().ReadRaw(HKEY_CURRENT_USER, kPluginKey, "mappedDriveLetter"));
  EXPECT_FALSE(guest().ReadText(HKEY_CURRENT_USER, network, "RemotePath"));
}

}  // namespace
