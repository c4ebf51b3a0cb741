// The link to the shared-folders root on the common desktop: every failure of a link
// request, what two requests in a row do, the release order, and unlinking.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "mapLinkRootShare/linkRootShare.h"
#include "shellLinkSupport.h"
#include "win32emu/files.h"

namespace {

namespace fs = std::filesystem;

const std::string kDefaultName = "Orlavi Shared Folders";
const std::string kLegacy = "Orlavi Shared Folders.lnk";
const std::u16string kDesktop = u"C:\\Users\\Public\\Desktop";
const std::u16string kRoot = u"\\\\yeltsrv\\Shared Folders";

class LinkTest : public GuestTest {
 public:
  using GuestTest::guest;  // the cases' set-up steps reach the guest and the helpers

 protected:
  void SetUp() override {
    GuestTest::SetUp();
    guest().account = win32emu::Account::System;  // links are made by the service container
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    UseDesktop(kDesktop);
  }
  void TearDown() override {
    CoUninitialize();
    GuestTest::TearDown();
  }

 public:
  // Makes `desktop` the common desktop, as a folder that exists.
  void UseDesktop(const std::u16string& desktop) {
    desktop_ = desktop;
    guest().settings.commonDesktop = desktop;
    fs::create_directories(Host(u""));
  }
  std::string Host(const std::u16string& name) {
    std::string dir = fsRoot() + "/C" + U8(desktop_.substr(2));
    for (char& ch : dir) {
      if (ch == '\\') ch = '/';
    }
    return name.empty() ? dir : dir + "/" + U8(name);
  }
  std::u16string Windows(const std::string& file) { return desktop_ + u"\\" + U16(file); }
  void Place(const std::string& file) { std::ofstream(Host(U16(file))) << "old"; }
  bool Present(const std::string& file) { return fs::exists(Host(U16(file))); }
  std::string Contents(const std::string& file) {
    std::vector<uint8_t> b = ReadBytes(Host(U16(file)));
    return std::string(b.begin(), b.end());
  }

  // The remembered root share of the calling account, or none.
  std::optional<std::u16string> Remembered() {
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    win32emu::RegKey* key = guest().CurrentUserHive().Walk(
        u"Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability\\MRU RootShare");
    win32emu::RegValue* v = key ? key->Value(u"") : nullptr;
    if (!v) return std::nullopt;
    return win32emu::StringFromBytes(v->data);
  }

  std::u16string desktop_;
};

// ----- Every failure of a link request -----------------------------------------------------

struct LinkCase {
  const char* name;
  std::string linkName;
  std::function<void(LinkTest&)> setUp;
  bool placeLegacy;
  bool result;
  std::string fileAfter;  // the link file that must exist afterwards ("" = none checked)
  std::string absentAfter;  // a link file that must not exist afterwards
  bool legacyAfter;
  bool remembered;
  const char* message;  // a line that must be logged, or null
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

const std::string k40 = std::string(40, 'n');

const LinkCase kLinks[] = {
    {"Succeeds", "Shares", [](LinkTest&) {}, true, true, "Shares.lnk", "", false, true, nullptr},
    {"NameNotConvertible", "bad\xff", [](LinkTest&) {}, true, false, "", "", true, false, nullptr},
    {"NameIsTheLegacyFileName", kLegacy, [](LinkTest&) {}, true, false, "",
     "Orlavi Shared Folders.lnk.lnk", true, false, nullptr},
    {"LegacyReadOnly", "Shares",
     [](LinkTest& t) {
       win32emu::SetFileAttributes(t.Windows(kLegacy), win32emu::kFileAttributeReadOnly);
     },
     true, false, "", "Shares.lnk", true, false, nullptr},
    {"LegacyHeldOpen", "Shares",
     [](LinkTest& t) { win32emu::HoldFileOpen(t.Windows(kLegacy)); }, true, false, "",
     "Shares.lnk", true, false, nullptr},
    {"LegacyPathPastMaxPath", "S",
     [](LinkTest& t) { t.UseDesktop(u"C:\\" + std::u16string(231, u'd')); }, false, false, "",
     "S.lnk", false, false, nullptr},
    {"LinkPathPastMaxPath", k40,
     [](LinkTest& t) { t.UseDesktop(u"C:\\" + std::u16string(220, u'd')); }, true, false, "",
     "", false, false, nullptr},
    {"LinkFileNameNotMade", "Shares",
     [](LinkTest&) { kit::ArmFault({"Str_Aswprintf", 0, 0}); }, true, false, "", "Shares.lnk",
     false, false, nullptr},
    {"DesktopNotHadForLegacy", "Shares",
     [](LinkTest&) { kit::ArmFault({"SHGetFolderPathW", E_FAIL, 1}); }, true, false, "",
     "Shares.lnk", true, false, nullptr},
    {"DesktopNotHadForLink", "Shares",
     [](LinkTest&) { kit::ArmFault({"SHGetFolderPathW", E_FAIL, 2}); }, true, false, "",
     "Shares.lnk", false, false, nullptr},
    {"ShellLinkNotCreated", "Shares",
     [](LinkTest&) { kit::ArmFault({"CoCreateInstance", REGDB_E_CLASSNOTREG, 0}); }, true, false,
     "", "Shares.lnk", false, false, nullptr},
    {"ShellLinkSucceedsWithoutObject", "Shares",
     [](LinkTest&) { kit::ArmFault({"CoCreateInstance", S_FALSE, 0}); }, true, false, "",
     "Shares.lnk", false, false, nullptr},
    {"NoRoot", "Shares",
     [](LinkTest& t) { t.guest().settings.queryRoot.available = false; }, true, false, "",
     "Shares.lnk", false, false, "YUPlatformLinkRootShare: Could not get the YELT Default Root Path.\n"},
    // A root that is no share is none: no link to it, nothing remembered.
    {"ServerOnlyRoot", "Shares", [](LinkTest& t) { t.guest().settings.queryRoot.text = "\\\\filer"; }, true,
     false, "", "Shares.lnk", false, false, "YUPlatformLinkRootShare: Could not get the YELT Default Root Path.\n"},
    {"NoPersistFile", "Shares",
     [](LinkTest&) { kit::ArmFault({"IShellLinkW::QueryInterface", E_NOINTERFACE, 0}); }, true,
     false, "", "Shares.lnk", false, false, nullptr},
    {"PersistFileSucceedsWithoutObject", "Shares",
     [](LinkTest&) { kit::ArmFault({"IShellLinkW::QueryInterface", S_FALSE, 0}); }, true,
     false, "", "Shares.lnk", false, false, nullptr},
    {"SaveAnswersFalse", "Shares",
     [](LinkTest&) { kit::ArmFault({"IPersistFile::Save", S_FALSE, 0}); }, true, false, "",
     "Shares.lnk", false, true, nullptr},
    {"SaveDenied", "Shares",
     [](LinkTest&) { kit::ArmFault({"IPersistFile::Save", E_ACCESSDENIED, 0}); }, true, false,
     "", "Shares.lnk", false, true, nullptr},
};

class LinkRequest : public LinkTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkRequest, EndsAsTheFailureTableSays) {
  const LinkCase& c = GetParam();
  c.setUp(*this);
  if (c.placeLegacy) Place(kLegacy);
  EXPECT_EQ(c.result, yu::LinkRootShare(c.linkName.c_str()));
  kit::DisarmAllFaults();
  if (!c.fileAfter.empty()) {
    EXPECT_TRUE(Present(c.fileAfter)) << c.fileAfter;
  }
  if (!c.absentAfter.empty()) {
    EXPECT_FALSE(Present(c.absentAfter)) << c.absentAfter;
  }
  if (c.placeLegacy) {
    EXPECT_EQ(c.legacyAfter, Present(kLegacy));
  }
  if (c.remembered) {
    EXPECT_EQ(U8(kRoot), U8(Remembered().value_or(u"<none>")));
  } else {
    EXPECT_FALSE(Remembered().has_value());
  }
  if (c.message) {
    EXPECT_TRUE(Logged(c.message)) << testing::PrintToString(LogLines());
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, LinkRequest, testing::ValuesIn(kLinks),
                         [](const auto& i) { return std::string(i.param.name); });

// A name equal to the legacy file name fails before anything is asked of Windows.
TEST_F(LinkTest, LegacyFileNameTouchesNothing) {
  EXPECT_FALSE(yu::LinkRootShare(kLegacy.c_str()));
  EXPECT_FALSE(Called("SHGetFolderPathW"));
  EXPECT_FALSE(Called("DeleteFileW"));
  EXPECT_FALSE(Called("CoCreateInstance"));
}

// The link made has the root as its target and the name as its description, and is saved
// with fRemember TRUE.
TEST_F(LinkTest, LinkPointsAtTheRoot) {
  ASSERT_TRUE(yu::LinkRootShare("Gemeinsame Ordner"));
  std::string out;
  ASSERT_TRUE(RunLnkinfo(Host(u"Gemeinsame Ordner.lnk"), &out)) << out;
  EXPECT_NE(std::string::npos, out.find(U8(kRoot))) << out;
  EXPECT_NE(std::string::npos, out.find("Description\t\t\t: Gemeinsame Ordner")) << out;
  auto saves = Calls("IPersistFile::Save");
  ASSERT_EQ(1u, saves.size());
  EXPECT_EQ("\"" + U8(Windows("Gemeinsame Ordner.lnk")) + "\", 1", saves[0].args);
  auto setPath = Calls("IShellLinkW::SetPath");
  ASSERT_EQ(1u, setPath.size());
  EXPECT_EQ("\"" + U8(kRoot) + "\"", setPath[0].args);

  // The exact arguments Windows is asked with: the common desktop (current path) for the
  // legacy link and for ours, an in-process shell link, and its IPersistFile face.
  auto desktops = Calls("SHGetFolderPathW");
  ASSERT_EQ(2u, desktops.size());
  for (const auto& d : desktops) EXPECT_EQ("0x19, 0x0", d.args);
  auto creates = Calls("CoCreateInstance");
  ASSERT_EQ(1u, creates.size());
  EXPECT_EQ("{00021401-0000-0000-C000-000000000046}, null, 0x1, "
            "{000214F9-0000-0000-C000-000000000046}",
            creates[0].args);
  auto queries = Calls("IShellLinkW::QueryInterface");
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ("{0000010B-0000-0000-C000-000000000046}", queries[0].args);
}

// The interfaces go after the remembered root is written, IPersistFile before IShellLinkW;
// without a root or an IPersistFile the link object still goes.
TEST_F(LinkTest, ReleasesInTheRequiredOrder) {
  struct Case {
    const char* name;
    std::function<void(LinkTest&)> setUp;
    bool persistReleased;
  };
  const Case cases[] = {
      {"saved", [](LinkTest&) {}, true},
      {"save failed", [](LinkTest&) { kit::ArmFault({"IPersistFile::Save", E_ACCESSDENIED, 0}); },
       true},
      {"no IPersistFile",
       [](LinkTest&) { kit::ArmFault({"IShellLinkW::QueryInterface", E_NOINTERFACE, 0}); }, false},
      {"no root", [](LinkTest& t) { t.guest().settings.queryRoot.available = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::ClearTrace();
    c.setUp(*this);
    yu::LinkRootShare("Shares");
    kit::DisarmAllFaults();
    guest().settings.queryRoot.available = true;
    int link = IndexOf("IShellLinkW::Release");
    ASSERT_GE(link, 0);
    EXPECT_EQ("0", Calls("IShellLinkW::Release").back().result);
    EXPECT_EQ(0, kit::LiveCount("COM"));
    if (c.persistReleased) {
      int persist = IndexOf("IPersistFile::Release");
      ASSERT_GE(persist, 0);
      EXPECT_LT(persist, link);
      EXPECT_LT(IndexOf("RegSetValueExW"), persist) << "the root is remembered first";
      EXPECT_LT(IndexOf("IPersistFile::Save"), IndexOf("RegSetValueExW"));
    } else {
      EXPECT_EQ(-1, IndexOf("IPersistFile::Release"));
    }
    fs::remove(Host(u"Shares.lnk"));
  }
}

// ----- What link requests do when every call succeeds ----------------------------------------

// With the default name the link and the legacy link are one file: each request deletes it,
// makes it afresh with the current root, and remembers that root.
TEST_F(LinkTest, DefaultNameTwiceRecreatesTheLinkEachTime) {
  const std::string file = kDefaultName + ".lnk";
  for (const std::string root : {"\\\\yeltsrv\\Shared Folders", "\\\\yeltsrv2\\Other Root"}) {
    SCOPED_TRACE(root);
    kit::ClearTrace();
    guest().settings.queryRoot.text = root;
    bool existed = Present(file);
    ASSERT_TRUE(yu::LinkRootShare(kDefaultName.c_str()));
    EXPECT_EQ(existed, Called("DeleteFileW"));
    EXPECT_EQ(1u, Calls("IPersistFile::Save").size());
    EXPECT_EQ(root, U8(Remembered().value_or(u"<none>")));
    std::string out;
    ASSERT_TRUE(RunLnkinfo(Host(U16(file)), &out)) << out;
    EXPECT_NE(std::string::npos, out.find(root)) << out;
  }
}

TEST_F(LinkTest, DefaultNameWithoutRootLeavesNoLink) {
  const std::string file = kDefaultName + ".lnk";
  Place(file);
  guest().settings.queryRoot.available = false;
  EXPECT_FALSE(yu::LinkRootShare(kDefaultName.c_str()));
  EXPECT_FALSE(Present(file));
  EXPECT_FALSE(Remembered().has_value());
}

struct OtherNameCase {
  const char* name;
  bool legacyBefore;
  bool linkBefore;
  bool saved;  // a new link is made and the root remembered
};
void PrintTo(const OtherNameCase& c, std::ostream* os) { *os << c.name; }

const OtherNameCase kOtherNames[] = {
    {"NeitherPresent", false, false, true},
    {"LegacyPresent", true, false, true},
    {"LinkPresent", false, true, false},
    {"BothPresent", true, true, false},
};

class OtherName : public LinkTest, public testing::WithParamInterface<OtherNameCase> {};

// Another name: the legacy link goes whenever it is there; an existing link of the name is
// left as it is, and then nothing is remembered.
TEST_P(OtherName, RemovesTheLegacyLinkAndKeepsAnExistingOne) {
  const OtherNameCase& c = GetParam();
  if (c.legacyBefore) Place(kLegacy);
  if (c.linkBefore) Place("Shares.lnk");
  EXPECT_TRUE(yu::LinkRootShare("Shares"));
  EXPECT_FALSE(Present(kLegacy));
  ASSERT_TRUE(Present("Shares.lnk"));
  EXPECT_EQ(c.saved, Contents("Shares.lnk") != "old");
  EXPECT_EQ(c.saved, Remembered().has_value());
  EXPECT_EQ(c.saved, Called("IPersistFile::Save"));
}

INSTANTIATE_TEST_SUITE_P(States, OtherName, testing::ValuesIn(kOtherNames),
                         [](const auto& i) { return std::string(i.param.name); });

// ----- Unlinking -------------------------------------------------------------------------------

struct UnlinkCase {
  const char* name;
  std::string linkName;
  std::function<void(LinkTest&)> setUp;
  bool linkBefore;
  bool result;
  bool linkAfter;
};
void PrintTo(const UnlinkCase& c, std::ostream* os) { *os << c.name; }

const UnlinkCase kUnlinks[] = {
    {"Present", "Shares", [](LinkTest&) {}, true, true, false},
    {"Absent", "Shares", [](LinkTest&) {}, false, true, false},
    {"ReadOnly", "Shares",
     [](LinkTest& t) { win32emu::SetFileAttributes(t.Windows("Shares.lnk"), win32emu::kFileAttributeReadOnly); },
     true, false, true},
    {"HeldOpen", "Shares", [](LinkTest& t) { win32emu::HoldFileOpen(t.Windows("Shares.lnk")); },
     true, false, true},
    {"NameNotConvertible", "bad\xff", [](LinkTest&) {}, true, false, true},
    {"LinkFileNameNotMade", "Shares", [](LinkTest&) { kit::ArmFault({"Str_Aswprintf", 0, 0}); },
     true, false, true},
    {"DesktopNotHad", "Shares",
     [](LinkTest&) { kit::ArmFault({"SHGetFolderPathW", E_FAIL, 0}); }, true, false, true},
    {"PathPastMaxPath", k40, [](LinkTest& t) { t.UseDesktop(u"C:\\" + std::u16string(220, u'd')); },
     false, false, false},
};

class Unlink : public LinkTest, public testing::WithParamInterface<UnlinkCase> {};

// Only the named link is removed: the legacy link and the remembered root stay as they are.
TEST_P(Unlink, RemovesOnlyTheNamedLink) {
  const UnlinkCase& c = GetParam();
  c.setUp(*this);
  Place(kLegacy);
  if (c.linkBefore) Place("Shares.lnk");
  EXPECT_EQ(c.result, yu::UnlinkRootShare(c.linkName.c_str()));
  kit::DisarmAllFaults();
  if (c.linkBefore) {
    EXPECT_EQ(c.linkAfter, Present("Shares.lnk"));
  }
  EXPECT_TRUE(Present(kLegacy));
  EXPECT_FALSE(Called("RegSetValueExW"));
  EXPECT_TRUE(LogLines().empty()) << testing::PrintToString(LogLines());
}

INSTANTIATE_TEST_SUITE_P(Cases, Unlink, testing::ValuesIn(kUnlinks),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
