// The shell link class: its interfaces and reference counts, its faults, and the file that
// IPersistFile::Save writes, read back by Debian's lnkinfo.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shellLinkSupport.h"
#include "win32emu/files.h"

namespace {

namespace fs = std::filesystem;

// Drives one COM link object per Make call through the emulated IShellLinkW and IPersistFile, then
// checks return codes, the call trace and the bytes that land on the host disk. Make leaves two
// references, link_ and persist_, and ReleaseBoth gives them back. Guest paths such as
// C:\Links\x.lnk and the host paths built by Host name the same file, so a test saves through the
// first and reads through the second. COM must be initialised before an object is made, and the
// objects must be released before TearDown uninitialises it.
class ShellLinkTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // S_FALSE, the answer when COM is already initialised on this thread, also counts as success
    // and also needs a CoUninitialize, hence the test for >= 0 and not for S_OK.
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    fs::create_directories(fsRoot() + "/C/Links");
  }
  void TearDown() override {
    // Undoes SetUp in reverse order, so COM ends while the base fixture is still up.
    CoUninitialize();
    GuestTest::TearDown();
  }
  // A link object holding `target` and `description`, its IPersistFile asked for.
  void Make(const std::u16string& target, const std::u16string& description) {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&link_)));
    EXPECT_EQ(S_OK, link_->SetPath(target.c_str()));
    EXPECT_EQ(S_OK, link_->SetDescription(description.c_str()));
    ASSERT_EQ(S_OK, link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist_)));
  }
  // The null checks let a test call this when just link_ was obtained, as QueryInterfaceFault
  // does. Clearing both pointers lets a loop call Make again without keeping a stale reference.
  void ReleaseBoth() {
    if (persist_) persist_->Release();
    if (link_) link_->Release();
    persist_ = nullptr;
    link_ = nullptr;
  }
  std::string Host(const std::string& name) { return fsRoot() + "/C/Links/" + name; }

  IShellLinkW* link_ = nullptr;
  IPersistFile* persist_ = nullptr;
};

struct TargetCase {
  const char* name;
  std::u16string target;
  std::vector<std::string> expected;  // texts lnkinfo must show
};
// GoogleTest finds this overload by argument type and prints the case's name in messages in place
// of a dump of the struct's bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// The path below the share is expected as two texts, the share and "docs\2024", because the file
// stores them apart and lnkinfo shows them apart.
const TargetCase kTargets[] = {
    {"UncRoot", u"\\\\yeltsrv\\Shared Folders",
     {"\\\\yeltsrv\\Shared Folders", "Orlavi Shared Folders"}},
    {"UncBelowShare", u"\\\\yeltsrv\\Shared Folders\\docs\\2024",
     {"\\\\yeltsrv\\Shared Folders", "docs\\2024", "Orlavi Shared Folders"}},
    {"LocalFolder", u"C:\\Users\\Public", {"C:\\Users\\Public", "Fixed", "Orlavi Shared Folders"}},
};

class SavedLink : public ShellLinkTest, public testing::WithParamInterface<TargetCase> {};

// The saved file is a Shell Link that a reader of the published format understands.
TEST_P(SavedLink, IsReadByLnkinfo) {
  const TargetCase& c = GetParam();
  Make(c.target, u"Orlavi Shared Folders");
  ASSERT_EQ(S_OK, persist_->Save(u"C:\\Links\\x.lnk", TRUE));
  ReleaseBoth();

  std::vector<uint8_t> bytes = ReadBytes(Host("x.lnk"));
  // The header takes 0x4C bytes and the terminal block 4. This must be an ASSERT, since the fixed
  // offsets below, and size() - 4, would read outside a shorter file.
  ASSERT_GE(bytes.size(), 0x4Cu + 4);
  EXPECT_EQ(0x4Cu, U32At(bytes, 0));
  const uint8_t clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_TRUE(std::equal(clsid, clsid + 16, bytes.begin() + 4));
  // 0x02 + 0x04 + 0x80 = 0x86. Bit 0 is clear, so no item id list stands between the header and
  // the LinkInfo block.
  EXPECT_EQ(0x86u, U32At(bytes, 20)) << "HasLinkInfo | HasName | IsUnicode";
  EXPECT_EQ(1u, U32At(bytes, 60)) << "SW_SHOWNORMAL";
  EXPECT_EQ(0u, U32At(bytes, bytes.size() - 4)) << "terminal block";

  std::string out;
  ASSERT_TRUE(RunLnkinfo(Host("x.lnk"), &out)) << out;
  for (const std::string& text : c.expected) EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out;
}

// The suffix becomes part of the test's name, so a new row needs a unique name of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Targets, SavedLink, testing::ValuesIn(kTargets),
                         [](const auto& i) { return std::string(i.param.name); });

// The network block names the share as NetName and the rest as the common path suffix.
TEST_F(ShellLinkTest, UncTargetSplitsIntoShareAndSuffix) {
  Make(u"\\\\srv\\share\\a\\b", u"d");
  ASSERT_EQ(S_OK, persist_->Save(u"C:\\Links\\x.lnk", FALSE));
  ReleaseBoth();
  std::vector<uint8_t> b = ReadBytes(Host("x.lnk"));
  // LinkInfo starts right after the header because the link has no item id list; with one, this
  // offset would have to skip it.
  const size_t info = 0x4C;
  ASSERT_GT(b.size(), info + 0x24);
  EXPECT_EQ(0x2u, U32At(b, info + 8)) << "CommonNetworkRelativeLinkAndPathSuffix";
  // Offsets inside LinkInfo count from its own start, but the NetName offset at net + 8 counts
  // from the network block. The backslash between "\\srv\share" and "a\b" belongs to neither
  // string.
  const size_t net = info + U32At(b, info + 20);
  EXPECT_EQ("\\\\srv\\share", CStringAt(b, net + U32At(b, net + 8)));
  EXPECT_EQ("a\\b", CStringAt(b, info + U32At(b, info + 24)));
}

// One count for the object whichever interface is used; each Release is traced under its
// interface's name; the object is gone after the last.
TEST_F(ShellLinkTest, InterfacesShareOneReferenceCount) {
  Make(u"\\\\s\\r", u"d");
  EXPECT_EQ(1, kit::LiveCount("COM"));
  IUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, persist_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
  // Three references exist here: link_, persist_ and unk. This release leaves 2, the next 1, and
  // the last 0.
  EXPECT_EQ(2u, unk->Release());
  // A non-null start value shows that the failing call itself writes null to the out pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, link_->QueryInterface(IID_IKnownFolder, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(1u, persist_->Release());
  persist_ = nullptr;
  EXPECT_EQ(1, kit::LiveCount("COM"));
  EXPECT_EQ(0u, link_->Release());
  link_ = nullptr;
  EXPECT_EQ(0, kit::LiveCount("COM"));
  auto persistReleases = Calls("IPersistFile::Release");
  auto linkReleases = Calls("IShellLinkW::Release");
  ASSERT_EQ(1u, persistReleases.size());
  ASSERT_EQ(2u, linkReleases.size());  // the IUnknown and the IShellLinkW
  EXPECT_EQ("1", persistReleases[0].result);
  EXPECT_EQ("0", linkReleases[1].result);
  // The IUnknown release is also traced as IShellLinkW::Release and comes before the persist one,
  // so the search for the final release has to start from the persist entry.
  EXPECT_LT(IndexOf("IPersistFile::Release"), IndexOf("IShellLinkW::Release", IndexOf("IPersistFile::Release")));
}

TEST_F(ShellLinkTest, QueryInterfaceFault) {
  // Make is not used because it asks for IPersistFile itself. The fault is armed after creation,
  // so it meets just the query below.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkW, reinterpret_cast<void**>(&link_)));
  kit::ScopedFault fault{"IShellLinkW::QueryInterface", E_NOINTERFACE};
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, link_->QueryInterface(IID_IPersistFile, &out));
  EXPECT_EQ(nullptr, out);
  ReleaseBoth();
}

// Save answers what Windows would, and writes nothing when it fails.
TEST_F(ShellLinkTest, SaveFailures) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::u16string file;
    HRESULT hr;
  };
  // S_FALSE passes a SUCCEEDED test, yet no file may appear for it either. The last row arms no
  // fault: the folder really is absent, and Win32 code 3 becomes 0x80070003.
  const Case cases[] = {
      {"fault S_FALSE", [] { kit::ArmFault({"IPersistFile::Save", S_FALSE, 0}); },
       u"C:\\Links\\x.lnk", S_FALSE},
      {"fault access denied", [] { kit::ArmFault({"IPersistFile::Save", E_ACCESSDENIED, 0}); },
       u"C:\\Links\\x.lnk", E_ACCESSDENIED},
      {"missing folder", [] {}, u"C:\\NoFolder\\x.lnk", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(u"\\\\s\\r", u"d");
    // Runs after Make, so the object is created normally and the fault waits for Save.
    c.setUp();
    EXPECT_EQ(c.hr, persist_->Save(c.file.c_str(), TRUE));
    // Without this, an armed fault could carry over into the next case.
    kit::DisarmAllFaults();
    EXPECT_FALSE(fs::exists(Host("x.lnk")));
    ReleaseBoth();
  }
}

// An existing link that is read-only, or held open elsewhere, is not overwritten.
TEST_F(ShellLinkTest, SaveDoesNotReplaceABlockedFile) {
  // The temporary stream is destroyed at the end of the statement, so the three bytes are on disk
  // and the file is closed before a Save is tried.
  std::ofstream(Host("x.lnk")) << "old";
  struct Case {
    const char* name;
    std::function<void()> block, unblock;
    HRESULT hr;
  };
  const std::u16string file = u"C:\\Links\\x.lnk";
  const Case cases[] = {
      {"read-only", [&] { win32emu::SetFileAttributes(file, win32emu::kFileAttributeReadOnly); },
       [&] { win32emu::SetFileAttributes(file, 0); }, E_ACCESSDENIED},
      {"held open", [&] { win32emu::HoldFileOpen(file); }, [&] { win32emu::ReleaseHeldFile(file); },
       HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(u"\\\\s\\r", u"d");
    c.block();
    EXPECT_EQ(c.hr, persist_->Save(file.c_str(), TRUE));
    // Three bytes is still the length of "old"; a written link would take at least 0x4C + 4.
    EXPECT_EQ(3u, fs::file_size(Host("x.lnk")));
    // Lifts this block before the next case sets its own, so that case's error has a single cause.
    c.unblock();
    ReleaseBoth();
  }
}

// The calls are traced with their arguments: the tests of the desktop link read them.
TEST_F(ShellLinkTest, CallsAreTracedWithArguments) {
  Make(u"\\\\s\\r", u"desc");
  ASSERT_EQ(S_OK, persist_->Save(u"C:\\Links\\x.lnk", TRUE));
  ReleaseBoth();
  ASSERT_EQ(1u, Calls("IShellLinkW::SetPath").size());
  // The trace puts quotes around a string but does not double its backslashes; the escapes here
  // are those of the C++ literal. Save's BOOL appears as 1.
  EXPECT_EQ("\"\\\\s\\r\"", Calls("IShellLinkW::SetPath")[0].args);
  EXPECT_EQ("\"desc\"", Calls("IShellLinkW::SetDescription")[0].args);
  EXPECT_EQ("\"C:\\Links\\x.lnk\", 1", Calls("IPersistFile::Save")[0].args);
}

}  // namespace
