// The guest's files: PathAppendW's joining rules and its MAX_PATH boundary, PathFileExistsW,
// DeleteFileW failing as Windows does, listing a folder (FindFirstFileW), and no call
// reaching out of the guest through a link on the host.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "guestTest.h"
#include "win32emu/files.h"
#include "win32emu/guest.h"
#include "yuWindows.h"

namespace {

namespace fs = std::filesystem;

struct AppendCase {
  const char* name;
  std::u16string base;
  std::u16string more;
  bool ok;
  std::u16string result;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

const AppendCase kAppends[] = {
    {"JoinsWithOneBackslash", u"C:\\dir", u"sub", true, u"C:\\dir\\sub"},
    {"BaseEndingInBackslash", u"C:\\dir\\", u"sub", true, u"C:\\dir\\sub"},
    {"MoreStartingWithBackslash", u"C:\\dir\\", u"\\sub", true, u"C:\\dir\\sub"},
    {"EmptyMoreKeepsBase", u"C:\\dir", u"", true, u"C:\\dir"},
    {"DotDotClimbsOutOfTheShare", u"\\\\host\\Shared Folders", u"..\\x", true, u"\\\\host\\x"},
    {"DotDotStopsAtTheDriveRoot", u"C:\\", u"..\\..\\x.lnk", true, u"C:\\x.lnk"},
    {"DotDotStopsAtTheServer", u"\\\\host\\s", u"..\\..\\x", true, u"\\\\host\\x"},
    {"DotPartsVanish", u"C:\\a\\.", u".\\b", true, u"C:\\a\\b"},
    {"DrivePathReplacesBase", u"C:\\Users\\Public\\Desktop", u"D:\\evil.lnk", true, u"D:\\evil.lnk"},
    {"UncPathReplacesBase", u"C:\\a", u"\\\\srv\\s\\x", true, u"\\\\srv\\s\\x"},
};

class PathAppend : public GuestTest, public testing::WithParamInterface<AppendCase> {};

TEST_P(PathAppend, JoinsAsShlwapiDoes) {
  const AppendCase& c = GetParam();
  WCHAR buf[MAX_PATH] = {};
  c.base.copy(buf, c.base.size());
  BOOL ok = PathAppendW(buf, c.more.c_str());
  EXPECT_EQ(c.ok, ok != FALSE);
  EXPECT_EQ(U8(c.result), U8(buf));
}

INSTANTIATE_TEST_SUITE_P(Cases, PathAppend, testing::ValuesIn(kAppends),
                         [](const auto& i) { return std::string(i.param.name); });

// The joined path must fit in MAX_PATH with its NUL: 259 code units do, 260 don't, and a
// failed join leaves "" in the buffer.
TEST_F(GuestTest, PathAppendFailsPastMaxPath) {
  const std::u16string base = u"C:\\" + std::u16string(240, u'd');  // 243 units
  for (size_t total : {258u, 259u, 260u, 300u}) {
    SCOPED_TRACE(total);
    WCHAR buf[MAX_PATH] = {};
    base.copy(buf, base.size());
    const std::u16string more(total - base.size() - 1, u'f');
    BOOL ok = PathAppendW(buf, more.c_str());
    if (total < MAX_PATH) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(total, WLen(buf));
      EXPECT_EQ(U8(base + u"\\" + more), U8(buf));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(u'\0', buf[0]) << U8(buf);
    }
  }
}

class FilesTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fs::create_directories(fsRoot() + "/C/dir");
  }
  // Makes C:\dir\<name> with some bytes and answers its Windows path.
  std::u16string MakeFile(const std::string& name) {
    std::ofstream(fsRoot() + "/C/dir/" + name) << "bytes";
    return u"C:\\dir\\" + U16(name);
  }
  bool OnDisk(const std::string& name) { return fs::exists(fsRoot() + "/C/dir/" + name); }
};

TEST_F(FilesTest, PathFileExistsSeesGuestFilesCaseInsensitively) {
  MakeFile("a.lnk");
  EXPECT_TRUE(PathFileExistsW(u"C:\\dir\\a.lnk"));
  EXPECT_TRUE(PathFileExistsW(u"c:\\DIR\\A.LNK"));
  EXPECT_TRUE(PathFileExistsW(u"C:\\dir"));
  EXPECT_FALSE(PathFileExistsW(u"C:\\dir\\b.lnk"));
  EXPECT_FALSE(PathFileExistsW(u"\\\\nosuch\\share\\a.lnk"));
}

struct DeleteCase {
  const char* name;
  std::function<void(const std::u16string& path)> setUp;
  BOOL ok;
  DWORD error;
  bool remains;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

const DeleteCase kDeletes[] = {
    {"PresentFileGoes", [](const std::u16string&) {}, TRUE, 0, false},
    {"ReadOnlyFileIsRefused",
     [](const std::u16string& p) { win32emu::SetFileAttributes(p, win32emu::kFileAttributeReadOnly); },
     FALSE, ERROR_ACCESS_DENIED, true},
    {"HiddenFileGoes",
     [](const std::u16string& p) { win32emu::SetFileAttributes(p, win32emu::kFileAttributeHidden); },
     TRUE, 0, false},
    {"FileHeldOpenIsRefused", [](const std::u16string& p) { win32emu::HoldFileOpen(p); }, FALSE,
     ERROR_SHARING_VIOLATION, true},
    {"FileReleasedAgainGoes",
     [](const std::u16string& p) {
       win32emu::HoldFileOpen(p);
       win32emu::ReleaseHeldFile(p);
     },
     TRUE, 0, false},
    {"ReadOnlyClearedGoes",
     [](const std::u16string& p) {
       win32emu::SetFileAttributes(p, win32emu::kFileAttributeReadOnly);
       win32emu::SetFileAttributes(p, win32emu::kFileAttributeNormal);
     },
     TRUE, 0, false},
    {"AttributesKeyedCaseInsensitively",
     [](const std::u16string&) {
       win32emu::SetFileAttributes(u"c:/DIR/victim.txt", win32emu::kFileAttributeReadOnly);
     },
     FALSE, ERROR_ACCESS_DENIED, true},
};

class DeleteFile : public FilesTest, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteFile, FailsAsWindowsDoes) {
  const DeleteCase& c = GetParam();
  const std::u16string path = MakeFile("victim.txt");
  c.setUp(path);
  SetLastError(0xDEADBEEF);
  BOOL ok = DeleteFileW(path.c_str());
  EXPECT_EQ(c.ok, ok);
  if (!c.ok) {
    EXPECT_EQ(c.error, GetLastError());
  }
  EXPECT_EQ(c.remains, OnDisk("victim.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteFile, testing::ValuesIn(kDeletes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FilesTest, DeleteFileOfWhatIsNotThere) {
  struct Case {
    const char* name;
    std::u16string path;
    DWORD error;
  };
  const Case cases[] = {
      {"missing file", u"C:\\dir\\none.lnk", ERROR_FILE_NOT_FOUND},
      {"missing folder", u"C:\\nodir\\none.lnk", ERROR_PATH_NOT_FOUND},
      {"a folder", u"C:\\dir", ERROR_ACCESS_DENIED},
      {"on a server the redirector doesn't know", u"\\\\srv\\share\\x.lnk", ERROR_BAD_NETPATH},
      {"a share's folder", u"\\\\yeltsrv\\Shared Folders", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(c.path.c_str()));
    EXPECT_EQ(c.error, GetLastError());
  }
  EXPECT_TRUE(fs::is_directory(fsRoot() + "/C/dir"));
}

// A second delete of the same file fails with ERROR_FILE_NOT_FOUND, and the attributes went
// with the first: a new file of that name starts out normal.
TEST_F(FilesTest, DeletedFileTakesItsAttributesAlong) {
  const std::u16string path = MakeFile("x.lnk");
  win32emu::SetFileAttributes(path, win32emu::kFileAttributeHidden);
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  MakeFile("x.lnk");
  EXPECT_EQ(win32emu::kFileAttributeNormal, win32emu::FileAttributes(path));
}

TEST_F(FilesTest, DeleteFileFaultAnswersTheArmedError) {
  const std::u16string path = MakeFile("x.lnk");
  {
    kit::ScopedFault fault{"DeleteFileW", ERROR_SHARING_VIOLATION};
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_TRUE(OnDisk("x.lnk"));
  }
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// What a find lists: each entry as NAME, "NAME/" for a folder, "NAME=SIZE" for a file of
// that many bytes; *error is GetLastError() after the call that ended the list (0 when
// FindFirstFileW failed before it, then the list is empty and *error its code).
std::vector<std::string> Find(const std::u16string& pattern, DWORD* error) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW data;
  std::memset(&data, 0xA5, sizeof data);  // poisoned: every field that matters is written
  SetLastError(0);
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return out;
  }
  do {
    std::string name = U8(data.cFileName);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(name + "/");
    } else {
      out.push_back(name + "=" + std::to_string((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow));
    }
  } while (FindNextFileW(h, &data));
  *error = GetLastError();
  EXPECT_TRUE(FindClose(h));
  return out;
}

using Names = std::vector<std::string>;

// A UNC path is answered by the redirector from the network model: the root's share holds
// the root and the listed shares below it as folders, and nothing else; another share or
// server, or a stopped redirector, answers the network errors Windows gives.
TEST_F(FilesTest, UncPathsAnswerFromTheNetworkModel) {
  guest().settings.shares = {u"Docs", u"Other Share"};
  struct Case {
    const char* name;
    std::u16string path;
    bool redirectorRunning;
    DWORD error;  // PathFileExistsW's; 0: it exists
  };
  const Case cases[] = {
      {"the root", u"\\\\yeltsrv\\Shared Folders", true, 0},
      {"a listed share, in other letter case", u"\\\\YELTSRV\\shared folders\\docs\\", true, 0},
      {"a listed share through \\\\?\\UNC", u"\\\\?\\UNC\\yeltsrv\\Shared Folders\\Other Share", true, 0},
      {"a listed share with forward slashes", u"//yeltsrv/Shared Folders/Docs", true, 0},
      {"back up from a listed share", u"\\\\yeltsrv\\Shared Folders\\Docs\\..", true, 0},
      {"a share that isn't listed", u"\\\\yeltsrv\\Shared Folders\\Gone", true, ERROR_FILE_NOT_FOUND},
      {"inside a listed share", u"\\\\yeltsrv\\Shared Folders\\Docs\\a\\b.txt", true, ERROR_PATH_NOT_FOUND},
      {"another share of the server", u"\\\\yeltsrv\\Other\\Docs", true, ERROR_BAD_NET_NAME},
      {"another server", u"\\\\otherhost\\Shared Folders\\Docs", true, ERROR_BAD_NETPATH},
      {"a server without a share", u"\\\\yeltsrv", true, ERROR_BAD_NETPATH},
      {"the redirector stopped", u"\\\\yeltsrv\\Shared Folders\\Docs", false, ERROR_BAD_NETPATH},
      {"a device path is no UNC path", u"\\\\?\\C:\\dir", true, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    guest().settings.redirectorRunning = c.redirectorRunning;
    SetLastError(0);
    EXPECT_EQ(c.error == 0, PathFileExistsW(c.path.c_str()) != FALSE);
    if (c.error != 0) {
      EXPECT_EQ(c.error, GetLastError());
    }
  }
  // A listing of the root names the shares; a dead one gives the network error.
  guest().settings.redirectorRunning = true;
  DWORD error = 0;
  EXPECT_EQ((Names{"./", "../", "Docs/", "Other Share/"}), Find(u"\\\\yeltsrv\\Shared Folders\\*", &error));
  EXPECT_EQ((Names{"./", "../"}), Find(u"\\\\yeltsrv\\Shared Folders\\Docs\\*", &error));
  guest().settings.redirectorRunning = false;
  EXPECT_EQ(Names{}, Find(u"\\\\yeltsrv\\Shared Folders\\*", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), error);
}

// A pattern's last part matches without case (* and ?), entries come sorted without case,
// a folder other than a drive's root lists "." and "..", and a file's size is its bytes.
TEST_F(FilesTest, FindListsWhatMatchesSortedWithoutCase) {
  MakeFile("b.lnk");
  MakeFile("A.LNK");
  MakeFile("note.txt");
  fs::create_directory(fsRoot() + "/C/dir/sub.lnk");
  struct Case {
    std::u16string pattern;
    Names names;
  };
  const Case cases[] = {
      {u"C:\\dir\\*.lnk", {"A.LNK=5", "b.lnk=5", "sub.lnk/"}},
      {u"c:\\DIR\\*", {"./", "../", "A.LNK=5", "b.lnk=5", "note.txt=5", "sub.lnk/"}},
      {u"C:\\dir\\?.lnk", {"A.LNK=5", "b.lnk=5"}},
      {u"C:\\dir\\NOTE.TXT", {"note.txt=5"}},
      {u"C:\\*", {"dir/", "Program Files/", "Users/", "Windows/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.pattern));
    DWORD error = 0;
    EXPECT_EQ(c.names, Find(c.pattern, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), error);
  }
}

TEST_F(FilesTest, FindFailsAsWindowsDoes) {
  MakeFile("a.lnk");
  struct Case {
    std::u16string pattern;
    DWORD error;
  };
  const Case cases[] = {
      {u"C:\\nosuch\\*", ERROR_PATH_NOT_FOUND},
      {u"C:\\dir\\a.lnk\\*", ERROR_PATH_NOT_FOUND},
      {u"C:\\dir\\*.txt", ERROR_FILE_NOT_FOUND},
      {u"\\\\nosuch\\share\\*", ERROR_BAD_NETPATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.pattern));
    DWORD error = 0;
    EXPECT_EQ(Names{}, Find(c.pattern, &error));
    EXPECT_EQ(c.error, error);
  }
  SetLastError(0);
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  {
    kit::ScopedFault fault{"FindFirstFileW", ERROR_ACCESS_DENIED};
    DWORD error = 0;
    EXPECT_EQ(Names{}, Find(u"C:\\dir\\*", &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
  }
  // The n-th read fails: the list ends there with the armed error, and the handle still closes.
  kit::ScopedFault fault{"FindNextFileW", ERROR_NOT_ENOUGH_MEMORY, 2};
  DWORD error = 0;
  EXPECT_EQ((Names{"./", "../"}), Find(u"C:\\dir\\*", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), error);
}

// A host folder outside the guest, a file in it, and links to it from inside the guest: at
// a file's name (dangling, or to the outside file) and at a folder (C:\out, and the drive
// folder of D:). Every call that creates, writes or deletes fails as on a path that can't be
// reached, and the outside stays as it was.
class HostLinkTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    outside_ = fsRoot() + "-outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ + "/victim.lnk") << "keep";
    fs::create_symlink(outside_ + "/made.lnk", fsRoot() + "/C/dir/dangling.lnk");
    fs::create_symlink(outside_ + "/victim.lnk", fsRoot() + "/C/dir/victim.lnk");
    fs::create_directory_symlink(outside_, fsRoot() + "/C/out");
    fs::create_directory_symlink(outside_, fsRoot() + "/D");
  }
  void TearDown() override {
    CoUninitialize();
    std::error_code ec;
    fs::remove_all(outside_, ec);
    FilesTest::TearDown();
  }
  // The outside folder's entries with their contents.
  std::string Outside() {
    std::string all;
    for (const auto& e : fs::directory_iterator(outside_)) {
      std::ifstream in(e.path());
      all += e.path().filename().string() + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + ";";
    }
    return all;
  }
  static HRESULT SaveLink(const std::u16string& path) {
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr)) return hr;
    link->SetPath(u"\\\\yeltsrv\\Shared Folders");
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) hr = persist->Save(path.c_str(), TRUE);
    if (persist) persist->Release();
    link->Release();
    return hr;
  }

  std::string outside_;
};

TEST_F(HostLinkTest, NoCallReachesOutOfTheGuest) {
  const std::string before = Outside();
  ASSERT_EQ("victim.lnk=keep;", before);
  const std::u16string paths[] = {u"C:\\dir\\dangling.lnk", u"C:\\dir\\victim.lnk", u"C:\\out\\victim.lnk",
                                  u"C:\\out\\made.lnk", u"D:\\victim.lnk", u"c:\\OUT\\Victim.lnk"};
  for (const std::u16string& path : paths) {
    SCOPED_TRACE(U8(path));
    EXPECT_EQ("", win32emu::HostPath(path));
    EXPECT_FALSE(PathFileExistsW(path.c_str()));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), SaveLink(path));
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_FALSE(win32emu::CreateGuestFolder(path + u"\\new"));
    EXPECT_EQ(before, Outside());
  }
  EXPECT_TRUE(fs::is_symlink(fsRoot() + "/C/dir/victim.lnk")) << "the guest's own entry stays too";
  // A listing leaves out what is a link on the host, and lists no folder reached through one.
  DWORD error = 0;
  EXPECT_EQ(Names{}, Find(u"C:\\dir\\*.lnk", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
  for (const char16_t* folder : {u"C:\\out\\*", u"D:\\*", u"C:\\OUT\\*.lnk"}) {
    SCOPED_TRACE(U8(folder));
    EXPECT_EQ(Names{}, Find(folder, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
  }
  // Beside the links, the guest's files are reached as before.
  EXPECT_EQ(S_OK, SaveLink(u"C:\\dir\\plain.lnk"));
  EXPECT_TRUE(win32emu::CreateGuestFolder(u"C:\\dir\\sub\\deeper"));
  EXPECT_TRUE(fs::is_directory(fsRoot() + "/C/dir/sub/deeper"));
}

// The records belong to one guest: a guest with another drive folder starts without them.
TEST_F(FilesTest, RecordsDoNotOutliveTheirGuest) {
  win32emu::SetFileAttributes(u"C:\\dir\\x", win32emu::kFileAttributeReadOnly);
  win32emu::HoldFileOpen(u"C:\\dir\\y");
  const std::string saved = guest().fsRoot;
  {
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    guest().fsRoot = saved + "-other";
  }
  EXPECT_EQ(win32emu::kFileAttributeNormal, win32emu::FileAttributes(u"C:\\dir\\x"));
  {
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    EXPECT_TRUE(win32emu::Files().heldOpen.empty());
    guest().fsRoot = saved;
  }
}

}  // namespace
