// The library's state: log-off texts, the folder tag table and whether shell folders may be
// redirected at all.
#include <cstring>
#include <optional>

#include "libraryFixture.h"
#include "yuState.h"

namespace {

using StateTest = LibraryTest;

// Each lookup must return the neighbour of the one before, so the test fixes the order of the six
// entries in one contiguous array as well as their content. A swap or an insertion in between
// fails it.
TEST_F(StateTest, TableHoldsTheSixFoldersInOrder) {
  struct Row {
    const char* tag;
    const char* valueName;
    int32_t csidl;  // -1: the known folder Downloads
  };
  const Row rows[] = {
      {"desktop", "Desktop", CSIDL_DESKTOPDIRECTORY}, {"pictures", "My Pictures", CSIDL_MYPICTURES},
      {"documents", "Personal", CSIDL_PERSONAL},       {"music", "My Music", CSIDL_MYMUSIC},
      {"downloads", "{374DE290-123F-4565-9164-39C4925E467B}", -1}, {"movies", "My Video", CSIDL_MYVIDEO},
  };
  const yu::YUFolderTagEntry* previous = nullptr;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    const yu::YUFolderTagEntry* e = yu::YUWin32LookupFolderTag(r.tag);
    ASSERT_NE(nullptr, e);
    if (previous) {
      EXPECT_EQ(previous + 1, e);
    }
    previous = e;
    EXPECT_STREQ(r.tag, e->tag);
    EXPECT_STREQ(r.valueName, e->regValueName);
    EXPECT_EQ(r.csidl < 0, e->isKnownFolder);
    if (r.csidl < 0) {
      EXPECT_TRUE(e->folderId.kfid == FOLDERID_Downloads);
    } else {
      // A CSIDL sits in the first four bytes of the 16-byte folderId, with zeros in the rest.
      // Comparing all 16 bytes also catches leftovers behind the number, which a check of the
      // number alone would miss.
      unsigned char expected[16] = {};
      std::memcpy(expected, &r.csidl, sizeof r.csidl);
      EXPECT_EQ(0, std::memcmp(expected, &e->folderId, sizeof expected));
    }
  }
}

TEST_F(StateTest, LookupIsExactAndCaseSensitive) {
  // Near misses: another case, a blank before or after, the empty string, a mere prefix (desk),
  // and registry value names such as Personal and My Video, which belong to entries but are not
  // tags.
  for (const char* tag : {"Desktop", "desktop ", " desktop", "", "My Video", "video", "videos", "Personal", "desk"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(nullptr, yu::YUWin32LookupFolderTag(tag));
  }
  ASSERT_NE(nullptr, yu::YUWin32LookupFolderTag("movies"));
  EXPECT_STREQ("My Video", yu::YUWin32LookupFolderTag("movies")->regValueName);
}

TEST_F(StateTest, NoEntryBeforeASuccessfulInit) {
  yu::ResetStateForTest();
  EXPECT_EQ(nullptr, yu::YUWin32LookupFolderTag("desktop"));
  EXPECT_FALSE(yu::Init());  // no texts yet
  EXPECT_EQ(nullptr, yu::YUWin32LookupFolderTag("desktop"));

  {
    // The message is converted first and the title second, so failing the second conversion leaves
    // the message set and the title null. Init must refuse this half-filled state as well.
    kit::ScopedFault fault{"Unicode_GetAllocBytes", 0, /*nth=*/2};  // the title can't be converted
    yu::SetLogOffTexts("Log off?", "Title");
  }
  EXPECT_NE(nullptr, yu::LogOffMessage());
  EXPECT_EQ(nullptr, yu::LogOffTitle());
  EXPECT_FALSE(yu::Init());
  EXPECT_EQ(nullptr, yu::YUWin32LookupFolderTag("desktop"));

  // Starts over, so the success below owes nothing to the message kept from the failed attempt.
  // The ä is two bytes in UTF-8 but one UTF-16 unit, which tells a real conversion from mere
  // widening.
  yu::ResetStateForTest();
  yu::SetLogOffTexts("Meld dich ab?", "Freigaben ä");
  ASSERT_NE(nullptr, yu::LogOffTitle());
  EXPECT_EQ(u"Freigaben ä", std::u16string(yu::LogOffTitle()));
  EXPECT_TRUE(yu::Init());
  EXPECT_NE(nullptr, yu::YUWin32LookupFolderTag("desktop"));
  EXPECT_TRUE(yu::Init());  // filling again changes nothing
  EXPECT_STREQ("Desktop", yu::YUWin32LookupFolderTag("desktop")->regValueName);
}

// The fixture has set the texts once already. Setting them again replaces them: the first
// pair is released, which LeakSanitizer checks at the end of the test's process.
TEST_F(StateTest, SettingTheTextsAgainReplacesThem) {
  yu::SetLogOffTexts("Jetzt abmelden?", "Freigaben");
  ASSERT_NE(nullptr, yu::LogOffMessage());
  ASSERT_NE(nullptr, yu::LogOffTitle());
  EXPECT_EQ(u"Jetzt abmelden?", std::u16string(yu::LogOffMessage()));
  EXPECT_EQ(u"Freigaben", std::u16string(yu::LogOffTitle()));
}

struct CanRedirectCase {
  const char* name;
  DWORD profileType;
  bool profileFails;
  std::optional<std::vector<uint8_t>> components;  // nullopt: no value
  DWORD componentsType;
  bool expected;
  bool logsProfileFailure;
};

void PrintTo(const CanRedirectCase& c, std::ostream* os) { *os << c.name; }

// Lays text out as the registry stores it: low byte first, then a NUL of two bytes, or two such
// NULs to end a REG_MULTI_SZ. The string "v" becomes 76 00 00 00 in hex.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool extraNul = false) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.insert(out.end(), extraNul ? 4 : 2, 0);
  return out;
}

// The roaming bit refuses redirection even beside other bits or a harmless list, and so does an
// unreadable profile type. Otherwise a pending vevari refuses it, matched as a case-sensitive
// substring, also in the second string of a REG_MULTI_SZ. The multi-string rows pass an explicit
// length, 8 + 1 + 6 = 15 units in the first, because the literal would otherwise end at its inner
// NUL.
const CanRedirectCase kCanRedirect[] = {
    {"Local", 0, false, std::nullopt, REG_SZ, true, false},
    {"ProfileUnknown", 0, true, std::nullopt, REG_SZ, false, true},
    {"Roaming", PT_ROAMING, false, std::nullopt, REG_SZ, false, false},
    {"RoamingWithOtherBits", PT_ROAMING | PT_TEMPORARY | PT_ROAMING_PREEXISTING, false, std::nullopt, REG_SZ, false,
     false},
    {"TemporaryAndMandatory", PT_TEMPORARY | PT_MANDATORY | PT_ROAMING_PREEXISTING, false, std::nullopt, REG_SZ,
     true, false},
    {"OtherComponentsPending", 0, false, Utf16Bytes(u"netshare,audiofix"), REG_SZ, true, false},
    {"DriverPending", 0, false, Utf16Bytes(u"netshare,vevari"), REG_SZ, false, false},
    {"DriverInsideLongerWord", 0, false, Utf16Bytes(u"xvevarix"), REG_SZ, false, false},
    {"OtherCase", 0, false, Utf16Bytes(u"VEVARI"), REG_SZ, true, false},
    {"DriverSecondOfMultiString", 0, false, Utf16Bytes(std::u16string(u"netshare\0vevari", 15), true), REG_MULTI_SZ,
     false, false},
    {"OtherMultiString", 0, false, Utf16Bytes(std::u16string(u"netshare\0audiofix", 17), true), REG_MULTI_SZ, true,
     false},
    {"ListOfOtherType", 0, false, std::vector<uint8_t>{1, 0, 0, 0}, REG_DWORD, true, false},
    {"RoamingWinsOverList", PT_ROAMING, false, Utf16Bytes(u"netshare"), REG_SZ, false, false},
};

class CanRedirect : public LibraryTest, public testing::WithParamInterface<CanRedirectCase> {};

TEST_P(CanRedirect, FollowsProfileTypeAndPendingReboots) {
  const CanRedirectCase& c = GetParam();
  guest().settings.profileType = c.profileType;
  guest().settings.profileTypeFails = c.profileFails;
  if (c.components) {
    SetRawValue(guest().hklm, u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", u"Components", c.componentsType,
                *c.components);
  }
  EXPECT_EQ(c.expected, yu::CanRedirectShell());
  EXPECT_EQ(c.logsProfileFailure,
            Logged("YUPlatformCanRedirectShell: Could not get the current profile type.\n"))
      << Lines();
  EXPECT_EQ(c.expected, yu::CanRedirectShell()) << "asked afresh, same answer";
}

INSTANTIATE_TEST_SUITE_P(Cases, CanRedirect, testing::ValuesIn(kCanRedirect),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(StateTest, NoNeedRebootKeyMeansRedirectionIsOffered) {
  // The key exists here but has no Components value. The driver's name under another value name
  // must not count.
  SetRawValue(guest().hklm, u"SOFTWARE\\Orlavi, Inc.\\NeedReboot", u"Other", REG_SZ, Utf16Bytes(u"vevari"));
  EXPECT_TRUE(yu::CanRedirectShell());
  {
    // The registry tree is edited directly, so the guest's lock is held, and the block releases it
    // before the library is asked again. Walk finds the parent key because SetRawValue has just
    // used that path.
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    guest().hklm.Walk(u"SOFTWARE\\Orlavi, Inc.")->RemoveChild(u"NeedReboot");
  }
  EXPECT_TRUE(yu::CanRedirectShell());
}

}  // namespace
