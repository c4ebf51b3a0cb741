// The emulated shell: folders by CSIDL in both profile layouts, PathUnExpandEnvStringsW,
// COM start-up and the known-folder manager.
#include <filesystem>
#include <thread>

#include "guestTest.h"
#include "uniqueRes.h"
#include "win32emu/windows.h"

namespace {

using win32emu::Layout;
// As a number this is 0x80070002, the code that Get shows as "<0x80070002>".
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// The name of the Downloads entry under the user shell folders key. It is a GUID in braces, unlike
// the entries "Personal" and "My Video".
constexpr char16_t kDownloadsValue[] = u"{374DE290-123F-4565-9164-39C4925E467B}";

// Base of the fixtures here: it switches the profile layout, reads folders as text that covers
// both outcomes, and looks at raw registry values.
class ShellTest : public GuestTest {
 protected:
  // Seeding depends on the layout, so the setting must come first. It also drops redirections made
  // earlier, which lets one test run several layouts in a loop.
  void UseLayout(Layout layout) {
    guest().settings.layout = layout;
    win32emu::SeedDefaultRegistry();
  }
  // The folder's path, or "<hr>" on failure.
  static std::u16string Get(int csidl, DWORD flags = SHGFP_TYPE_CURRENT) {
    // Left unset because it is read only after a success.
    WCHAR buf[MAX_PATH];
    HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, flags, buf);
    // A path can't start with "<", so a failure can't pass for a folder. The cast keeps the hex
    // text at eight digits without a sign.
    if (FAILED(hr)) return u"<" + U16(kit::Hex(static_cast<uint32_t>(hr))) + u">";
    return buf;
  }
  // Null when the key or the value is missing. Tests that expect the value either assert on the
  // pointer first or use it directly.
  win32emu::RegValue* Usf(const char16_t* name) {
    win32emu::RegKey* k = guest().CurrentUserHive().Walk(win32emu::kUserShellFoldersKey);
    return k ? k->Value(name) : nullptr;
  }
  // Builds the bytes that a registry string should hold, for comparison with RegValue::data:
  // UTF-16 with the low byte first and a two-byte NUL. For example, "A" gives 41 00 00 00.
  static std::vector<uint8_t> Sz(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) out.insert(out.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
    out.insert(out.end(), {0, 0});
    return out;
  }
};

// ----- SHGetFolderPathW in both layouts --------------------------------------------------------
struct FolderCase {
  // Becomes the suffix of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  Layout layout;
  int csidl;
  const char16_t* path;
};
// GoogleTest finds this by argument type; without it a failing case would be printed as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// In the later layout the media folders are siblings of Documents, while on XP they lie inside My
// Documents. That nesting is why moving Documents can move them there.
const FolderCase kFolderCases[] = {
    {"LaterDesktop", Layout::Later, CSIDL_DESKTOPDIRECTORY, u"C:\\Users\\user\\Desktop"},
    {"LaterDocuments", Layout::Later, CSIDL_PERSONAL, u"C:\\Users\\user\\Documents"},
    {"LaterMusic", Layout::Later, CSIDL_MYMUSIC, u"C:\\Users\\user\\Music"},
    {"LaterPictures", Layout::Later, CSIDL_MYPICTURES, u"C:\\Users\\user\\Pictures"},
    {"LaterVideos", Layout::Later, CSIDL_MYVIDEO, u"C:\\Users\\user\\Videos"},
    {"LaterProfile", Layout::Later, CSIDL_PROFILE, u"C:\\Users\\user"},
    {"LaterAppData", Layout::Later, CSIDL_APPDATA, u"C:\\Users\\user\\AppData\\Roaming"},
    {"LaterCommonDesktop", Layout::Later, CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Users\\Public\\Desktop"},
    {"XpDesktop", Layout::WinXP, CSIDL_DESKTOPDIRECTORY, u"C:\\Documents and Settings\\user\\Desktop"},
    {"XpDocuments", Layout::WinXP, CSIDL_PERSONAL, u"C:\\Documents and Settings\\user\\My Documents"},
    {"XpMusic", Layout::WinXP, CSIDL_MYMUSIC, u"C:\\Documents and Settings\\user\\My Documents\\My Music"},
    {"XpPictures", Layout::WinXP, CSIDL_MYPICTURES, u"C:\\Documents and Settings\\user\\My Documents\\My Pictures"},
    {"XpVideos", Layout::WinXP, CSIDL_MYVIDEO, u"C:\\Documents and Settings\\user\\My Documents\\My Videos"},
    {"XpAppData", Layout::WinXP, CSIDL_APPDATA, u"C:\\Documents and Settings\\user\\Application Data"},
};

class FolderPath : public ShellTest, public testing::WithParamInterface<FolderCase> {};

// A fresh profile's folders exist, so the answer is the same with and without verifying.
TEST_P(FolderPath, FreshProfile) {
  // Must precede the lookups, since the fixture itself doesn't choose the row's layout.
  UseLayout(GetParam().layout);
  EXPECT_EQ(std::u16string(GetParam().path), Get(GetParam().csidl | CSIDL_FLAG_DONT_VERIFY));
  EXPECT_EQ(std::u16string(GetParam().path), Get(GetParam().csidl));
  // Nothing has been redirected yet, so the default type has to agree with the current one.
  EXPECT_EQ(std::u16string(GetParam().path), Get(GetParam().csidl, SHGFP_TYPE_DEFAULT));
}

INSTANTIATE_TEST_SUITE_P(All, FolderPath, testing::ValuesIn(kFolderCases),
                         [](const auto& i) { return std::string(i.param.name); });

// On XP the media folders follow the current Documents unless a value of their own pins
// them; on later Windows they never follow.
TEST_F(ShellTest, MovingDocumentsMovesXpMusicUnlessPinned) {
  struct Case {
    const char* name;
    Layout layout;
    // Whether My Music gets a value of its own before Documents moves.
    bool pin;
    // The expected current music path after Documents has moved.
    const char16_t* music;
  };
  const Case cases[] = {
      {"XpUnpinned", Layout::WinXP, false, u"\\\\yeltsrv\\Shared Folders\\Docs\\My Music"},
      {"XpPinned", Layout::WinXP, true, u"C:\\Documents and Settings\\user\\My Documents\\My Music"},
      {"Later", Layout::Later, false, u"C:\\Users\\user\\Music"},
  };
  // UseLayout seeds again on each turn. Otherwise the value pinned by "XpPinned" would still be
  // there for "Later" and change its music folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseLayout(c.layout);
    if (c.pin) {
      ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_MYMUSIC, nullptr, 0, u"%USERPROFILE%\\My Documents\\My Music"));
    }
    // The share doesn't exist in the guest, so from here on the reads pass CSIDL_FLAG_DONT_VERIFY.
    ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_PERSONAL, nullptr, 0, u"\\\\yeltsrv\\Shared Folders\\Docs"));
    EXPECT_EQ(u"\\\\yeltsrv\\Shared Folders\\Docs", Get(CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY));
    EXPECT_EQ(std::u16string(c.music), Get(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY));
    // True for "XpUnpinned" alone. There the current path is on the share while the default stays
    // in the profile; in the other two rows current and default are the same path, so c.music
    // serves for both.
    const bool follows = c.layout == Layout::WinXP && !c.pin;
    EXPECT_EQ(follows ? u"C:\\Documents and Settings\\user\\My Documents\\My Music" : std::u16string(c.music),
              Get(CSIDL_MYMUSIC | CSIDL_FLAG_DONT_VERIFY, SHGFP_TYPE_DEFAULT))
        << "the default type ignores the values";
  }
}

TEST_F(ShellTest, DontVerifyAnswersForMissingFolders) {
  // Setting succeeds although the folder is missing; existence matters only when a verifying read
  // follows.
  ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_DESKTOPDIRECTORY, nullptr, 0, u"C:\\Nowhere\\Desk"));
  EXPECT_EQ(u"C:\\Nowhere\\Desk", Get(CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_DONT_VERIFY));
  // Starts with text in it, so the empty string below proves that the failing call cleared the
  // buffer.
  WCHAR buf[MAX_PATH] = {u'x', 0};
  EXPECT_EQ(kNotFound, SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, buf));
  EXPECT_EQ(u"", std::u16string(buf));
  // CSIDL_FLAG_CREATE makes the missing folder together with its missing parent, C:\Nowhere.
  EXPECT_EQ(u"C:\\Nowhere\\Desk", Get(CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE));
  // The guest's drive C: is the directory "C" below fsRoot() on the host.
  EXPECT_TRUE(std::filesystem::is_directory(fsRoot() + "/C/Nowhere/Desk"));

  ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_PERSONAL, nullptr, 0, u"\\\\yeltsrv\\Shared Folders\\Docs"));
  EXPECT_EQ(u"<0x80070002>", Get(CSIDL_PERSONAL)) << "a share has no folder in the guest's drives";
}

// The value is written as given, REG_EXPAND_SZ with its NUL; a read expands it.
TEST_F(ShellTest, SetFolderPathStoresTheTextAsGiven) {
  ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_MYVIDEO, nullptr, 0, u"%USERPROFILE%\\Films"));
  // The value's name is singular, "My Video", although the folder itself is called Videos.
  win32emu::RegValue* v = Usf(u"My Video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), v->type);
  // The reference has to stay unexpanded in the registry: 19 units and the NUL, 40 bytes in all.
  EXPECT_EQ(Sz(u"%USERPROFILE%\\Films"), v->data);
  EXPECT_EQ(u"C:\\Users\\user\\Films", Get(CSIDL_MYVIDEO | CSIDL_FLAG_DONT_VERIFY));

  // The common desktop can be set through the same call as the user's own folders.
  ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, 0, u"D:\\Common"));
  EXPECT_EQ(u"D:\\Common", Get(CSIDL_COMMON_DESKTOPDIRECTORY | CSIDL_FLAG_DONT_VERIFY));

  // Each row spoils one argument of an otherwise acceptable call, so a refusal can be put down to
  // that argument.
  struct Bad {
    const char* name;
    int csidl;
    HANDLE token;
    DWORD flags;
    const char16_t* path;
  };
  // Any handle other than null will do; the call refuses a token without using it.
  HANDLE token = reinterpret_cast<HANDLE>(uintptr_t{4});
  const Bad bad[] = {
      {"Token", CSIDL_PERSONAL, token, 0, u"C:\\x"}, {"Flags", CSIDL_PERSONAL, nullptr, 1, u"C:\\x"},
      {"NoPath", CSIDL_PERSONAL, nullptr, 0, nullptr}, {"Unknown", 0x7F, nullptr, 0, u"C:\\x"},
      {"Profile", CSIDL_PROFILE, nullptr, 0, u"C:\\x"},
  };
  // "Profile" differs from "Unknown": CSIDL_PROFILE can be read, as the folder table shows, but
  // not set.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(E_INVALIDARG, SHSetFolderPathW(b.csidl, b.token, b.flags, b.path));
  }
  // Three of the refused rows aimed at Documents, whose seeded value must still be there.
  EXPECT_EQ(Sz(u"%USERPROFILE%\\Documents"), Usf(u"Personal")->data) << "refused sets change nothing";
}

TEST_F(ShellTest, GetFolderPathRefusals) {
  // 0x80070057 is E_INVALIDARG. CSIDL_FLAG_DONT_VERIFY rules out a missing folder as the cause.
  EXPECT_EQ(u"<0x80070057>", Get(0x7F | CSIDL_FLAG_DONT_VERIFY));
  // 7 is neither SHGFP_TYPE_CURRENT nor SHGFP_TYPE_DEFAULT.
  EXPECT_EQ(u"<0x80070057>", Get(CSIDL_PERSONAL, 7));
  EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, nullptr));

  // "C:\" is 3 units and the name 256, so with its NUL the path fills MAX_PATH (260) exactly.
  const std::u16string longest = u"C:\\" + std::u16string(MAX_PATH - 4, u'a');  // 259 units
  ASSERT_EQ(S_OK, SHSetFolderPathW(CSIDL_PERSONAL, nullptr, 0, longest.c_str()));
  EXPECT_EQ(longest, Get(CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY));
  // One more does not fit MAX_PATH with its NUL: it is neither set nor, when another writer
  // records it, read back (ERROR_FILENAME_EXCED_RANGE, 206).
  for (int folder : {CSIDL_PERSONAL, CSIDL_COMMON_DESKTOPDIRECTORY}) {
    SCOPED_TRACE(folder);
    // Documents holds the 259-unit path at this point and the common desktop its default. Reading
    // first lets one check cover both.
    const std::u16string before = Get(folder | CSIDL_FLAG_DONT_VERIFY);
    EXPECT_EQ(HRESULT_FROM_WIN32(206), SHSetFolderPathW(folder, nullptr, 0, (longest + u"b").c_str()));
    EXPECT_EQ(before, Get(folder | CSIDL_FLAG_DONT_VERIFY));
  }
  // 250 + 4 = 254 units fit, though the same text takes 250 + 11 = 261 bytes in UTF-8. A limit
  // counted in bytes would refuse it.
  EXPECT_EQ(S_OK, SHSetFolderPathW(CSIDL_MYMUSIC, nullptr, 0, (longest.substr(0, 250) + u"日本語ü").c_str()))
      << "counted in code units";
  // Writes the registry directly, because SHSetFolderPathW would refuse this length.
  guest().CurrentUserHive().Walk(win32emu::kUserShellFoldersKey)->SetValue(u"Personal", REG_EXPAND_SZ,
                                                                            Sz(longest + u"b"));
  // 0xce is 206, so the read reports the same error as the refused set.
  EXPECT_EQ(u"<0x800700ce>", Get(CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY));

  // While the fault is in scope the named call gives this result, here for a folder that could
  // otherwise be read.
  kit::ScopedFault fault{"SHGetFolderPathW", E_ACCESSDENIED};
  EXPECT_EQ(u"<0x80070005>", Get(CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_DONT_VERIFY));
}

// ----- PathUnExpandEnvStringsW ---------------------------------------------------------------
struct UnexpandCase {
  const char* name;
  const char16_t* path;
  // The buffer size passed to the call, in UTF-16 units with the NUL counted.
  UINT cch;
  const char16_t* out;  // null: FALSE
};
void PrintTo(const UnexpandCase& c, std::ostream* os) { *os << c.name; }

const UnexpandCase kUnexpandCases[] = {
    {"Profile", u"C:\\Users\\user\\Documents", MAX_PATH, u"%USERPROFILE%\\Documents"},
    {"WholeValue", u"C:\\Users\\user", MAX_PATH, u"%USERPROFILE%"},
    {"IgnoresCase", u"c:\\USERS\\User\\Music", MAX_PATH, u"%USERPROFILE%\\Music"},
    {"LongestWins", u"C:\\Users\\user\\AppData\\Roaming\\x", MAX_PATH, u"%APPDATA%\\x"},
    {"SystemRootOverDrive", u"C:\\Windows\\System32", MAX_PATH, u"%SystemRoot%\\System32"},
    {"ProgramFiles", u"C:\\Program Files\\Orlavi", MAX_PATH, u"%ProgramFiles%\\Orlavi"},
    {"AllUsers", u"C:\\ProgramData\\x", MAX_PATH, u"%ALLUSERSPROFILE%\\x"},
    {"NoLongerName", u"C:\\Users\\userx\\Docs", MAX_PATH, u"%SystemDrive%\\Users\\userx\\Docs"},
    {"Unc", u"\\\\yeltsrv\\Shared Folders\\Docs", MAX_PATH, nullptr},
    {"OtherDrive", u"D:\\Data", MAX_PATH, nullptr},
    {"ExactFit", u"C:\\Users\\user\\Documents", 24, u"%USERPROFILE%\\Documents"},
    {"OneShort", u"C:\\Users\\user\\Documents", 23, nullptr},
};

class Unexpand : public ShellTest, public testing::WithParamInterface<UnexpandCase> {};

TEST_P(Unexpand, PutsInTheLongestReference) {
  const UnexpandCase& c = GetParam();
  // One unit more than the call is told about. It holds a NUL, so the buffer can be read as a
  // string even when the call writes nothing.
  std::vector<WCHAR> buf(c.cch + 1, u'#');
  buf[c.cch] = 0;
  BOOL ok = PathUnExpandEnvStringsW(c.path, buf.data(), c.cch);
  // Every '#' must survive a failure, so a partly written result would be noticed as well.
  if (!c.out) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::u16string(c.cch, u'#'), std::u16string(buf.data())) << "a failure leaves the buffer";
    return;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::u16string(c.out), std::u16string(buf.data()));
}

INSTANTIATE_TEST_SUITE_P(All, Unexpand, testing::ValuesIn(kUnexpandCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ShellTest, UnexpandUsesTheXpProfile) {
  UseLayout(Layout::WinXP);
  WCHAR buf[MAX_PATH];
  // The same variable now stands for the XP profile folder. No variable covers the deeper media
  // folder, so the rest stays as text.
  ASSERT_TRUE(PathUnExpandEnvStringsW(u"C:\\Documents and Settings\\user\\My Documents\\My Music", buf, MAX_PATH));
  EXPECT_EQ(u"%USERPROFILE%\\My Documents\\My Music", std::u16string(buf));
}

// ----- COM ----------------------------------------------------------------------------------------
TEST_F(ShellTest, CoInitializePerThread) {
  void* obj = nullptr;
  // This thread has not started COM yet. The attempt is still traced, as the first of the three
  // counted at the end.
  EXPECT_EQ(CO_E_NOTINITIALIZED,
            CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_ALL, IID_IKnownFolderManager, &obj));
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // S_FALSE means already started in this mode, but it counts as a start and needs its own
  // CoUninitialize.
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // A refused change of mode adds nothing to the count, so two CoUninitialize calls below balance
  // the thread.
  EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // The other thread can pick the multithreaded mode although this one is in a single-threaded
  // apartment. Joining keeps its calls apart from those that follow.
  std::thread([] {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)) << "each thread has its own";
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  // The mode refused above is accepted now, which shows that the count really reached zero.
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)) << "balanced: the thread starts over";
  {
    kit::ScopedFault fault{"CoInitializeEx", E_OUTOFMEMORY};
    EXPECT_EQ(E_OUTOFMEMORY, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }
  const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Set to a non-null value, so the null seen afterwards must have been written by the failing
  // call.
  obj = reinterpret_cast<void*>(uintptr_t{1});
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &obj));
  EXPECT_EQ(nullptr, obj);
  // The class is known but not as a local server, so the context alone causes the refusal.
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_LOCAL_SERVER, IID_IKnownFolderManager, &obj));
  // The three are the call before start-up, the unknown class and the local server; index 2 is the
  // last one.
  auto creates = Calls("CoCreateInstance");
  ASSERT_EQ(3u, creates.size());
  // Class, outer object, context and interface in call order; 0x4 is CLSCTX_LOCAL_SERVER.
  EXPECT_EQ("{4DF0C730-DF9D-4AE3-9153-AA6B82E9795A}, null, 0x4, {8BE2D872-86AA-4D47-B776-32CCA40C7018}",
            creates[2].args);
}

// ----- Known folders --------------------------------------------------------------------------
class KnownFolderTest : public ShellTest {
 protected:
  // COM has to be started on this thread before the manager is created, or creation gives
  // CO_E_NOTINITIALIZED.
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_ALL, IID_IKnownFolderManager,
                                     manager_.PutVoid()));
  }
  // Undoes SetUp in reverse: the manager must be released while COM is still running on the
  // thread.
  void TearDown() override {
    manager_.Reset();
    CoUninitialize();
    ShellTest::TearDown();
  }
  // Hands the folder back through a parameter because ASSERT_EQ needs a function that returns
  // void. A failure leaves this helper but not the calling test, and f is then empty.
  void Folder(REFKNOWNFOLDERID id, ComPtr<IKnownFolder>& f) {
    ASSERT_EQ(S_OK, manager_->GetFolder(id, f.Put()));
  }
  // On success the string belongs to the caller, so it is copied and freed here. On failure the
  // pointer must be null and the code is returned in the same form as Get uses.
  static std::u16string Path(IKnownFolder* f, DWORD flags) {
    LPWSTR p = nullptr;
    HRESULT hr = f->GetPath(flags, &p);
    if (FAILED(hr)) {
      EXPECT_EQ(nullptr, p);
      return u"<" + U16(kit::Hex(static_cast<uint32_t>(hr))) + u">";
    }
    std::u16string out = p;
    CoTaskMemFree(p);
    return out;
  }
  ComPtr<IKnownFolderManager> manager_;
};

TEST_F(KnownFolderTest, GetPathSetPathRoundTrip) {
  ComPtr<IKnownFolder> downloads;
  Folder(FOLDERID_Downloads, downloads);
  ASSERT_TRUE(downloads);
  EXPECT_EQ(u"C:\\Users\\user\\Downloads", Path(downloads.Get(), KF_FLAG_DONT_VERIFY));
  EXPECT_EQ(u"C:\\Users\\user\\Downloads", Path(downloads.Get(), 0));

  const char16_t* share = u"\\\\yeltsrv\\Shared Folders\\Downloads";
  ASSERT_EQ(S_OK, downloads->SetPath(0, share));
  win32emu::RegValue* v = Usf(kDownloadsValue);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), v->type);
  EXPECT_EQ(Sz(share), v->data);
  // SetPath stores a path that doesn't exist; the verifying read below then fails with "not
  // found".
  EXPECT_EQ(std::u16string(share), Path(downloads.Get(), KF_FLAG_DONT_VERIFY)) << "recorded, though missing";
  EXPECT_EQ(u"<0x80070002>", Path(downloads.Get(), 0));
  EXPECT_EQ(u"C:\\Users\\user\\Downloads", Path(downloads.Get(), KF_FLAG_DEFAULT_PATH | KF_FLAG_DONT_VERIFY))
      << "the default, whatever is recorded";
  // Path freed each string it received, so anything left would be an allocation that GetPath lost
  // on its own.
  EXPECT_EQ(0, kit::LiveCount("CoTaskMem"));

  // Documents is the shell's "Personal".
  ComPtr<IKnownFolder> documents;
  Folder(FOLDERID_Documents, documents);
  // Written through the known-folder object and read back by CSIDL: both interfaces must share one
  // registry value.
  ASSERT_EQ(S_OK, documents->SetPath(0, u"%USERPROFILE%\\Docs"));
  EXPECT_EQ(Sz(u"%USERPROFILE%\\Docs"), Usf(u"Personal")->data);
  EXPECT_EQ(u"C:\\Users\\user\\Docs", Get(CSIDL_PERSONAL | CSIDL_FLAG_DONT_VERIFY));
}

TEST_F(KnownFolderTest, XpDownloadsHasNoValue) {
  // The manager already exists here, so the layout has to take effect on calls made after its
  // creation.
  UseLayout(Layout::WinXP);
  EXPECT_EQ(nullptr, Usf(kDownloadsValue));
  ComPtr<IKnownFolder> downloads;
  Folder(FOLDERID_Downloads, downloads);
  // With no value to read, the path still comes out, below the XP profile folder.
  EXPECT_EQ(u"C:\\Documents and Settings\\user\\Downloads", Path(downloads.Get(), KF_FLAG_DONT_VERIFY));
}

TEST_F(KnownFolderTest, UnknownFolderAndFaults) {
  // A well-formed id that this manager has no folder for.
  const GUID other = {0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
  IKnownFolder* f = reinterpret_cast<IKnownFolder*>(uintptr_t{1});
  EXPECT_EQ(kNotFound, manager_->GetFolder(other, &f));
  EXPECT_EQ(nullptr, f);

  ComPtr<IKnownFolder> downloads;
  Folder(FOLDERID_Downloads, downloads);
  {
    kit::ScopedFault fault{"IKnownFolder::SetPath", E_ACCESSDENIED};
    EXPECT_EQ(E_ACCESSDENIED, downloads->SetPath(0, u"\\\\h\\s"));
  }
  // The value still holds its seeded text, so the fault struck before anything was written.
  EXPECT_EQ(Sz(u"%USERPROFILE%\\Downloads"), Usf(kDownloadsValue)->data) << "a failed set changes nothing";
  {
    kit::ScopedFault fault{"IKnownFolder::GetPath", E_FAIL};
    EXPECT_EQ(u"<0x80004005>", Path(downloads.Get(), KF_FLAG_DONT_VERIFY));
  }
  {
    // Makes the allocation return null, which GetPath has to report as E_OUTOFMEMORY, 0x8007000e.
    kit::ScopedFault fault{"CoTaskMemAlloc", 0};
    EXPECT_EQ(u"<0x8007000e>", Path(downloads.Get(), KF_FLAG_DONT_VERIFY));
  }
  kit::ScopedFault fault{"IKnownFolder::GetRedirectionCapabilities", E_FAIL};
  KF_REDIRECTION_CAPABILITIES caps = 0;
  EXPECT_EQ(E_FAIL, downloads->GetRedirectionCapabilities(&caps));
}

struct CapsCase {
  const char* name;
  // Bits 0xFF allow redirection and bits 0xFFF00 deny it; one deny bit outweighs all the allow
  // bits.
  KF_REDIRECTION_CAPABILITIES caps;
  bool settable;
};
void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.name; }

// 0x101 carries the deny bit 0x100, so it is refused. 0x100001 has its high bit outside 0xFFF00,
// so that bit is ignored and 0x1 allows the change.
const CapsCase kCapsCases[] = {
    {"Nothing", 0x0, false},          {"Redirectable", 0x1, true},
    {"AllowAndDeny", 0x101, false},   {"AllowAndHighBits", 0x100001, true},
    {"AllowAll", 0xFF, true},         {"DenyPolicy", 0xFF | 0x200, false},
};

class Capabilities : public KnownFolderTest, public testing::WithParamInterface<CapsCase> {};

TEST_P(Capabilities, AreReportedAndHonoured) {
  guest().settings.downloadsRedirectionCaps = GetParam().caps;
  ComPtr<IKnownFolder> downloads;
  Folder(FOLDERID_Downloads, downloads);
  // Starts with a value that no row uses, so even the row that expects 0 proves that the call
  // wrote it.
  KF_REDIRECTION_CAPABILITIES caps = 0xDEAD;
  ASSERT_EQ(S_OK, downloads->GetRedirectionCapabilities(&caps));
  EXPECT_EQ(GetParam().caps, caps);
  EXPECT_EQ(GetParam().settable ? S_OK : E_ACCESSDENIED, downloads->SetPath(0, u"\\\\h\\s\\D"));
  // Compares two truths: the share must be recorded when setting is allowed and must not be when
  // it is refused.
  EXPECT_EQ(GetParam().settable, Sz(u"\\\\h\\s\\D") == Usf(kDownloadsValue)->data);
}

INSTANTIATE_TEST_SUITE_P(All, Capabilities, testing::ValuesIn(kCapsCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Real reference counts: objects live while referenced, in any release order.
TEST_F(KnownFolderTest, ReferenceCountsAndReleaseTrace) {
  // A raw pointer, so the test decides on each Release and can check the count it returns.
  IKnownFolder* folder = nullptr;
  ASSERT_EQ(S_OK, manager_->GetFolder(FOLDERID_Downloads, &folder));
  // The manager and one folder. This counts objects, not references, so the QueryInterface below
  // adds nothing to it.
  EXPECT_EQ(2, kit::LiveCount("COM"));
  IUnknown* unk = nullptr;
  ASSERT_EQ(S_OK, folder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
  void* none = reinterpret_cast<void*>(uintptr_t{1});
  EXPECT_EQ(E_NOINTERFACE, folder->QueryInterface(IID_IKnownFolderManager, &none));
  EXPECT_EQ(nullptr, none);
  // One reference is left, the one held by folder.
  EXPECT_EQ(1u, unk->Release());

  // The order checked below must come from the releases that follow, not from the one just made.
  kit::ClearTrace();
  manager_.Reset();  // the manager goes first; the folder outlives it
  EXPECT_EQ(1, kit::LiveCount("COM"));
  EXPECT_EQ(u"C:\\Users\\user\\Downloads", Path(folder, KF_FLAG_DONT_VERIFY));
  EXPECT_EQ(0u, folder->Release());
  EXPECT_EQ(0, kit::LiveCount("COM"));
  // Shows in the trace that the manager was released before the folder.
  EXPECT_LT(IndexOf("IKnownFolderManager::Release"), IndexOf("IKnownFolder::Release"));
  EXPECT_EQ("0", Calls("IKnownFolder::Release").back().result);
}

// An object of a single-threaded apartment answers only the thread that made it.
TEST_F(KnownFolderTest, ApartmentThreadIsEnforced) {
  // Starts as S_OK, so the check fails if the call on the other thread gives no error.
  HRESULT hr = S_OK;
  IKnownFolder* f = nullptr;
  // The manager was made on the test's thread in SetUp. The results are read after the join, when
  // the other thread has finished writing them.
  std::thread([&] { hr = manager_->GetFolder(FOLDERID_Downloads, &f); }).join();
  // 0x8001010E is RPC_E_WRONG_THREAD.
  EXPECT_EQ(static_cast<HRESULT>(0x8001010Eu), hr);
  EXPECT_EQ(nullptr, f);
}

}  // namespace
