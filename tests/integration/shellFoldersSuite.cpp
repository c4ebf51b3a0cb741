// Redirecting the user's shell folders into shares and restoring them, end to end on the
// guest's registry and shell folders.
#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>

#include "integrationGuest.h"
#include "knownFolders.h"
#include "oltools/oltools.h"
#include "shellFolders.h"
#include "uniqueRes.h"
#include "yeltUsability.h"
#include "yuState.h"

namespace {

struct FolderCase {
  const char* name;
  const char* tag;
  const char* value;  // under "User Shell Folders" and in the backup key
  // Where a platform can't redirect this folder as Windows does: from the case's start when
  // the shell reads the folder from another value, from the first redirect when redirection
  // itself is refused.
  std::optional<Divergence> divergence;
};

const FolderCase kFolders[] = {
    {"Desktop", "desktop", "Desktop", std::nullopt},
    {"Pictures", "pictures", "My Pictures", std::nullopt},
    {"Documents", "documents", "Personal", std::nullopt},
    {"Music", "music", "My Music", std::nullopt},
    {"Movies", "movies", "My Video", Divergence::kMyVideoValueIgnored},
    {"Downloads", "downloads", "{374DE290-123F-4565-9164-39C4925E467B}", Divergence::kKnownFolderRedirectionDenied},
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class ShellFolders : public IntegrationTest, public testing::WithParamInterface<FolderCase> {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    if (HasFatalFailure()) return;
    if (GetParam().divergence == Divergence::kMyVideoValueIgnored) KNOWN_DIVERGENCE_FROM_HERE(*GetParam().divergence);
  }

  // The folder of the case redirected to SHARE, as the library's entry point does it.
  bool Redirect(const char* share, bool* changed) {
    if (GetParam().divergence == Divergence::kKnownFolderRedirectionDenied) {
      KNOWN_DIVERGENCE_FROM_HERE(*GetParam().divergence);
    }
    return YUPlatformRedirectShellToYelt(GetParam().tag, share, changed);
  }

  // Where the shell (or the known-folder manager) says the folder is now.
  static std::string Location(const char* tag) {
    const yu::YUFolderTagEntry* entry = yu::YUWin32LookupFolderTag(tag);
    char* read = nullptr;
    HRESULT hr = entry->isKnownFolder
                     ? yu::YUWin32GetPathForFolderId(entry->folderId.kfid, KF_FLAG_DONT_VERIFY, &read)
                     : Win32U_SHGetFolderPath(nullptr, entry->folderId.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr,
                                              SHGFP_TYPE_CURRENT, &read);
    UniqueCStr location(read);
    EXPECT_GE(hr, 0) << tag << " hr 0x" << std::hex << static_cast<uint32_t>(hr);
    return location ? location.Get() : "";
  }

  static DWORD UsfType(const std::string& name) {
    std::optional<RawValue> raw = guest().ReadRaw(HKEY_CURRENT_USER, kUsfKey, name);
    return raw ? raw->type : REG_NONE;
  }
};

// The folder's location moves to the share and back; the backup holds the location as the
// profile recorded it (environment references kept) through any number of redirects.
TEST_P(ShellFolders, RedirectKeepsOneBackupAndRestoreBringsItBack) {
  const FolderCase& c = GetParam();
  const std::optional<std::string> before = Usf(c.value);
  ASSERT_TRUE(before) << "a fresh profile records " << c.value;
  const std::string docs = std::string(kDefaultRoot) + "\\Docs";
  const std::string other = std::string(kDefaultRoot) + "\\Other Share";

  bool changed = false;
  ASSERT_TRUE(Redirect("Docs", &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(docs, Usf(c.value));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), UsfType(c.value));
  EXPECT_EQ(docs, Location(c.tag));
  EXPECT_EQ(before, Backup(c.value));

  changed = false;
  ASSERT_TRUE(Redirect("Other Share", &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(other, Location(c.tag));
  EXPECT_EQ(before, Backup(c.value)) << "a share location is never backed up";

  changed = false;
  ASSERT_TRUE(Redirect("Other Share", &changed));
  EXPECT_FALSE(changed) << "already there";

  changed = false;
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(before, Usf(c.value));
  EXPECT_FALSE(Backup(c.value));

  changed = false;
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_FALSE(changed) << "nothing left to restore";
  EXPECT_EQ(before, Usf(c.value));
}

// A folder below the remembered root share (an earlier root) counts as redirected: a restore
// sets it back to its backup, and a redirect keeps that backup.
TEST_P(ShellFolders, FolderBelowRememberedRootIsRedirected) {
  const FolderCase& c = GetParam();
  guest().WriteText(HKEY_CURRENT_USER, kMruKey, "", REG_SZ, "\\\\oldhost\\Old Root");
  SetUsf(c.value, "\\\\oldhost\\Old Root\\Kept");
  SetBackup(c.value, "%USERPROFILE%\\Elsewhere");

  bool changed = false;
  ASSERT_TRUE(Redirect("Docs", &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ("%USERPROFILE%\\Elsewhere", Backup(c.value));

  changed = false;
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ("%USERPROFILE%\\Elsewhere", Usf(c.value));
  EXPECT_FALSE(Backup(c.value));
}

// A folder left on an earlier root of the redirector's own server counts as redirected while
// its backup is kept: a redirect keeps that backup and a restore sets the folder back to it.
// Without a backup a folder there is the user's own, and it is backed up as any other.
TEST_P(ShellFolders, FolderOnAnOldRootOfTheRedirectorsServerKeepsItsBackup) {
  const FolderCase& c = GetParam();
  SetUsf(c.value, "\\\\yeltsrv\\Old Root\\Kept");
  SetBackup(c.value, "%USERPROFILE%\\Elsewhere");
  bool changed = false;
  ASSERT_TRUE(Redirect("Docs", &changed));
  EXPECT_EQ("%USERPROFILE%\\Elsewhere", Backup(c.value));
  SetUsf(c.value, "\\\\YELTSRV\\Old Root\\Kept");  // server names compare without case
  changed = false;
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ("%USERPROFILE%\\Elsewhere", Usf(c.value));
  EXPECT_FALSE(Backup(c.value));

  const std::string own = "\\\\yeltsrv\\Home\\user\\Folder";
  SetUsf(c.value, own);
  ASSERT_TRUE(Redirect("Docs", &changed));
  EXPECT_EQ(own, Backup(c.value));
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_EQ(own, Usf(c.value));
}

// The share helper's registry source on another server than its query source: the share
// paths are made below a root that no test of the location recognises. The plugin's record of
// where it put the folder finds it there, over two redirects, and the restore brings it back;
// the record goes with the backup.
TEST_P(ShellFolders, FolderPutBelowTheRegistrySourcesRootComesBack) {
  const FolderCase& c = GetParam();
  const std::string elsewhere = "\\\\otherhost\\Shared Folders";
  guest().SetSharesRoots(kDefaultRoot, elsewhere);
  const std::optional<std::string> before = Usf(c.value);
  bool changed = false;
  ASSERT_TRUE(Redirect("Docs", &changed));
  ASSERT_TRUE(Redirect("Other Share", &changed));
  EXPECT_EQ(elsewhere + "\\Other Share", Location(c.tag));
  EXPECT_EQ(before, Backup(c.value)) << "a share location is never backed up";
  std::optional<RawValue> record = guest().ReadRaw(HKEY_CURRENT_USER, kRecordKey, c.value);
  ASSERT_TRUE(record);
  EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), record->type);

  changed = false;
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(before, Usf(c.value));
  EXPECT_FALSE(Backup(c.value));
  EXPECT_FALSE(guest().ReadRaw(HKEY_CURRENT_USER, kRecordKey, c.value));
}

// The registry source's root written with an environment reference, as admins write home
// shares: the folder is set to the path as written, and the plugin compares and records it as
// Windows reads it back, expanded. A second redirect to the same share finds the folder there
// already; a redirect to another share keeps the backup; the restore finds the folder at a
// path it recorded and brings it back. Last, the shell itself reads the location back expanded.
TEST_P(ShellFolders, EnvironmentReferenceRootIsComparedAsWindowsReadsIt) {
  const FolderCase& c = GetParam();
  const std::string root = "\\\\otherhost\\%USERNAME%";
  guest().SetSharesRoots(kDefaultRoot, root);
  WCHAR expanded[MAX_PATH] = {};
  ASSERT_GT(ExpandEnvironmentStringsW(W(root).c_str(), expanded, MAX_PATH), 0u);
  const std::string readBack = U8(expanded);
  ASSERT_NE(root, readBack) << "USERNAME is set";
  const std::optional<std::string> before = Usf(c.value);

  bool changed = false;
  ASSERT_TRUE(Redirect("Docs", &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(root + "\\Docs", Usf(c.value)) << "set as made, for Windows to expand";
  EXPECT_EQ(before, Backup(c.value));
  std::optional<RawValue> record = guest().ReadRaw(HKEY_CURRENT_USER, kRecordKey, c.value);
  ASSERT_TRUE(record);
  const std::string recorded = U8(reinterpret_cast<const WCHAR*>(record->data.data()));
  EXPECT_EQ(readBack + "\\Docs", recorded) << "recorded as Windows reads it";
  std::printf("[ read back ] %s: \"User Shell Folders\" holds \"%s\" (type %u), the shell reads \"%s\", "
              "recorded \"%s\"\n",
              c.name, Usf(c.value).value_or("(none)").c_str(), static_cast<unsigned>(UsfType(c.value)),
              Location(c.tag).c_str(), recorded.c_str());

  changed = false;
  ASSERT_TRUE(Redirect("Docs", &changed));
  EXPECT_FALSE(changed) << "already there, as Windows reads it";

  ASSERT_TRUE(Redirect("Other Share", &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(before, Backup(c.value)) << "a share location is never backed up";

  changed = false;
  ASSERT_TRUE(YUPlatformRestoreShell(c.tag, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(before, Usf(c.value));
  EXPECT_FALSE(Backup(c.value));

  ASSERT_TRUE(Redirect("Docs", &changed));
  KNOWN_DIVERGENCE_FROM_HERE(Divergence::kFolderValueKeepsReferences);
  EXPECT_EQ(readBack + "\\Docs", Location(c.tag));
}

// A backup that isn't an absolute location is never set back: the folder and the backup stay.
TEST_P(ShellFolders, RelativeBackupIsNotSetBack) {
  const FolderCase& c = GetParam();
  const std::string share = std::string(kDefaultRoot) + "\\Docs";
  SetUsf(c.value, share);
  for (const char* text : {"", "relative\\p", "C:/Users"}) {
    SCOPED_TRACE(text);
    SetBackup(c.value, text);
    bool changed = false;
    EXPECT_FALSE(YUPlatformRestoreShell(c.tag, &changed));
    EXPECT_EQ(share, Usf(c.value));
    EXPECT_EQ(text, Backup(c.value));
  }
}

// A share path that doesn't fit MAX_PATH (with its NUL, in UTF-16 code units) is refused
// before anything is written: the shell could not read such a location back.
TEST_P(ShellFolders, SharePathThatDoesNotFitMaxPathChangesNothing) {
  const FolderCase& c = GetParam();
  const std::optional<std::string> before = Usf(c.value);
  const std::string root(kDefaultRoot);
  bool changed = false;
  EXPECT_FALSE(Redirect(std::string(MAX_PATH - root.size() - 1, 'x').c_str(), &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(before, Usf(c.value));
  EXPECT_FALSE(Backup(c.value));

  const std::string fits(MAX_PATH - root.size() - 2, 'x');
  ASSERT_TRUE(Redirect(fits.c_str(), &changed));
  EXPECT_EQ(root + "\\" + fits, Location(c.tag));
}

INSTANTIATE_TEST_SUITE_P(All, ShellFolders, testing::ValuesIn(kFolders),
                         [](const auto& i) { return std::string(i.param.name); });

using DocumentsAndMusic = IntegrationTest;

// Before Documents moves, My Music's present location is pinned as its own value, with its
// environment reference, so that it stays where it is.
TEST_F(DocumentsAndMusic, RedirectingDocumentsPinsMyMusic) {
  guest().RemoveValue(HKEY_CURRENT_USER, kUsfKey, "My Music");
  bool changed = false;
  ASSERT_TRUE(YUPlatformRedirectShellToYelt("documents", "Docs", &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(std::string(kDefaultRoot) + "\\Docs", Usf("Personal"));
  EXPECT_EQ("%USERPROFILE%\\Music", Usf("My Music"));
  std::optional<RawValue> music = guest().ReadRaw(HKEY_CURRENT_USER, kUsfKey, "My Music");
  ASSERT_TRUE(music);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), music->type);
}

// A pinned My Music value stays as it is.
TEST_F(DocumentsAndMusic, ExistingMyMusicValueStays) {
  SetUsf("My Music", "D:\\Tunes");
  bool changed = false;
  ASSERT_TRUE(YUPlatformRedirectShellToYelt("documents", "Docs", &changed));
  EXPECT_EQ("D:\\Tunes", Usf("My Music"));
}

using SessionLock = IntegrationTest;

// The session's shell-folder lock on the platform's own mutexes: a holder in another thread
// is waited for, the redirect then goes through, and the release lets the next taker in at
// once.
TEST_F(SessionLock, WaitsForAHolderAndLetsTheNextIn) {
  constexpr WCHAR kName[] = TEXT("Local\\Orlavi Tools Yelt Usability Shell Folders");
  std::atomic<bool> held{false}, lettingGo{false};
  std::thread holder([&] {
    HANDLE m = CreateMutexW(nullptr, TRUE, kName);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lettingGo = true;
    ReleaseMutex(m);
    CloseHandle(m);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ASSERT_TRUE(YUPlatformAcquireShellFolderLock());
  EXPECT_TRUE(lettingGo) << "the acquire returned while the other holder still had the lock";
  bool changed = false;
  EXPECT_TRUE(YUPlatformRedirectShellToYelt("documents", "Docs", &changed));
  EXPECT_EQ(std::string(kDefaultRoot) + "\\Docs", Usf("Personal"));
  YUPlatformReleaseShellFolderLock();
  holder.join();

  DWORD next = WAIT_FAILED;
  std::thread([&] {
    HANDLE m = CreateMutexW(nullptr, FALSE, kName);
    next = WaitForSingleObject(m, 0);
    if (next == WAIT_OBJECT_0) ReleaseMutex(m);
    CloseHandle(m);
  }).join();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), next);
}

struct RebootCase {
  const char* name;
  std::optional<std::string> components;  // HKLM "SOFTWARE\Orlavi, Inc.\NeedReboot" "Components"
  bool canRedirect;
};

const RebootCase kReboots[] = {
    {"NoPendingReboot", std::nullopt, true},
    {"OtherComponents", std::string("net audio"), true},
    {"SharedFolderDriver", std::string("vevari"), false},
    {"DriverInsideAWord", std::string("audio xvevarix"), false},
};

void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class CanRedirect : public IntegrationTest, public testing::WithParamInterface<RebootCase> {};

// Redirection waits while the shared-folder driver waits for a reboot of the guest.
TEST_P(CanRedirect, FollowsThePendingRebootList) {
  if (GetParam().components) {
    guest().WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlavi, Inc.\\NeedReboot", "Components", REG_SZ,
                      *GetParam().components);
  }
  EXPECT_EQ(GetParam().canRedirect, YUPlatformCanRedirectShell());
}

INSTANTIATE_TEST_SUITE_P(All, CanRedirect, testing::ValuesIn(kReboots),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
