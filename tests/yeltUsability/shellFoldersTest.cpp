// Redirecting and restoring shell folders through the library's entry points, on the
// emulated guest: the state table, the failure table, both layouts and hostile share names.
#include <map>
#include <optional>
#include <tuple>

#include "knownFolders.h"
#include "libraryFixture.h"
#include "oltools/oltools.h"
#include "oltools/oltoolsTest.h"
#include "redirCount.h"
#include "shellFolders.h"
#include "yeltUsability.h"
#include "yelt/yeltTest.h"

namespace {

const std::string kRoot = "\\\\yeltsrv\\Shared Folders";
const std::string kOtherRoot = "\\\\mru\\root";
const std::string kOldRoot = "\\\\yeltsrv\\Old Root";                // an earlier root of the redirector
const std::string kOnServer = "\\\\yeltsrv\\Home\\user\\Folder";  // a user's own folder there
const std::u16string kDownloads = u"{374DE290-123F-4565-9164-39C4925E467B}";
const char kBefore[] = "$before";  // expected backup: the location the folder had before

struct Folder {
  const char* tag;
  std::u16string value;
};

void PrintTo(const Folder& f, std::ostream* os) { *os << f.tag; }

const Folder kFolders[] = {{"pictures", u"My Pictures"}, {"downloads", kDownloads}};

class ShellTest : public LibraryTest {
 public:
  bool Redirect(const char* tag, const std::string& share, bool* changed) {
    *changed = false;
    return YUPlatformRedirectShellToYelt(tag, share.c_str(), changed);
  }
  bool Restore(const char* tag, bool* changed) {
    *changed = false;
    return YUPlatformRestoreShell(tag, changed);
  }
  std::optional<DWORD> RdrCount() {
    std::lock_guard<std::recursive_mutex> lock(guest().mu);
    win32emu::RegKey* k = hkcu().Walk(kPluginKey);
    win32emu::RegValue* v = k ? k->Value(u"RdrCount") : nullptr;
    if (!v || v->data.size() != 4) return std::nullopt;
    return static_cast<DWORD>(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | static_cast<DWORD>(v->data[3]) << 24);
  }
  void SetRdrCount(DWORD n) {
    SetRawValue(hkcu(), kPluginKey, u"RdrCount", REG_DWORD,
                {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 24)});
  }
  // The folder's location as the library reads it (expanded, whether or not it exists).
  std::string ReadLocation(const char* tag) {
    const yu::YUFolderTagEntry* e = yu::YUWin32LookupFolderTag(tag);
    char* path = nullptr;
    HRESULT hr = e->isKnownFolder
                     ? yu::YUWin32GetPathForFolderId(e->folderId.kfid, KF_FLAG_DONT_VERIFY, &path)
                     : Win32U_SHGetFolderPath(nullptr, e->folderId.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, &path);
    EXPECT_GE(hr, 0);
    std::string out = path ? path : "(null)";
    std::free(path);
    return out;
  }
};

// ----- The state table, for a CSIDL folder and for Downloads -------------------------------------

struct StateCase {
  const char* name;
  std::optional<std::string> location = std::nullopt;  // nullopt: as the fresh profile has it
  std::optional<std::string> backup = std::nullopt;
  std::optional<std::string> mru = std::nullopt;
  bool queryRootAvailable = true;
  bool restore = false;  // false: redirect to "Share"
  bool answer = false;
  bool changed = false;
  std::optional<std::string> locationAfter = std::nullopt;  // nullopt: unchanged
  std::optional<std::string> backupAfter = std::nullopt;    // nullopt: absent; kBefore: the location before
  std::vector<std::string> record = {};                      // where the plugin put the folder
  std::optional<std::string> registryRoot = std::nullopt;   // the root share paths are made from
  std::optional<std::vector<std::string>> recordAfter = std::nullopt;  // nullopt: not looked at; {}: absent
  std::optional<std::string> queryRoot = std::nullopt;  // the root the location tests ask for
  bool recordUnreadable = false;  // the record is a REG_SZ
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// A root of another server that the share paths are made from while the root the location
// tests ask for stays the default.
const std::string kElsewhere = "\\\\otherhost\\Shared Folders";
const std::vector<std::string> kNoRecord = {};
// A root written with an environment reference, as admins write home shares; the guest's
// user is "user".
const std::string kUserRoot = "\\\\otherhost\\%USERNAME%";
const std::string kUserRootRead = "\\\\otherhost\\user";

const StateCase kStates[] = {
    {.name = "RedirectLocal", .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = kBefore},
    {.name = "RedirectLocalOverwritesOldBackup", .backup = std::string("C:\\old"), .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = kBefore},
    {.name = "RedirectBelowRootKeepsBackup", .location = kRoot + "\\Old", .backup = std::string("C:\\orig"),
     .answer = true, .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = std::string("C:\\orig")},
    {.name = "RedirectBelowRootWithoutBackup", .location = kRoot + "\\Old", .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share"},
    {.name = "RedirectBelowMruKeepsBackup", .location = kOtherRoot + "\\Old", .backup = std::string("C:\\orig"),
     .mru = kOtherRoot, .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = std::string("C:\\orig")},
    {.name = "RedirectToSameShare", .location = kRoot + "\\Share", .backup = std::string("C:\\orig"), .answer = true,
     .backupAfter = std::string("C:\\orig")},
    {.name = "RestoreBelowMru", .location = kRoot + "\\Share", .backup = std::string("%USERPROFILE%\\Elsewhere"),
     .restore = true, .answer = true, .changed = true, .locationAfter = std::string("%USERPROFILE%\\Elsewhere")},
    {.name = "RestoreBelowMruWithoutBackup", .location = kRoot + "\\Share", .restore = true},
    {.name = "RestoreLocalDropsBackup", .backup = std::string("C:\\orig"), .restore = true, .answer = true},
    {.name = "RestoreLocalWithoutBackup", .restore = true, .answer = true},
    // Below the shared-folders root but not the remembered one: still redirected.
    {.name = "RestoreBelowRootNotMru", .location = kRoot + "\\Share", .backup = std::string("C:\\orig"),
     .mru = kOtherRoot, .restore = true, .answer = true, .changed = true, .locationAfter = std::string("C:\\orig")},
    // The remembered root alone decides when the shared-folders root can't be had.
    {.name = "RestoreBelowMruWithoutHelper", .location = kOtherRoot + "\\Share", .backup = std::string("C:\\orig"),
     .mru = kOtherRoot, .queryRootAvailable = false, .restore = true, .answer = true, .changed = true,
     .locationAfter = std::string("C:\\orig")},
    // Without that root, and below neither of the other tests, nothing tells a folder left
    // on a share from a local one: the restore fails and the backup stays.
    {.name = "RestoreBelowUnavailableRoot", .location = std::string("\\\\hostsrv\\Shares\\Share"),
     .backup = std::string("C:\\orig"), .queryRootAvailable = false, .restore = true,
     .backupAfter = std::string("C:\\orig")},
    // A folder on a drive is local whatever the root: no root is one.
    {.name = "RestoreLocalWithoutRoot", .backup = std::string("C:\\orig"), .queryRootAvailable = false,
     .restore = true, .answer = true},
    {.name = "RestoreLocalWithoutRootOrBackup", .queryRootAvailable = false, .restore = true, .answer = true},
    {.name = "RestoreMovedToADriveWithoutRoot", .location = std::string("D:\\Desk"), .backup = std::string("C:\\orig"),
     .queryRootAvailable = false, .restore = true, .answer = true},
    {.name = "RedirectLocalWithoutRoot", .queryRootAvailable = false, .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = kBefore},
    // A share path without a backup is the user's own: backed up whether or not the root can be
    // had, which overwrites nothing.
    {.name = "RedirectUncWithoutBackupOrRootBacksItUp", .location = std::string("\\\\hostsrv\\Shares\\Mine"),
     .queryRootAvailable = false, .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = kBefore},
    // A root of the redirector's own server that has changed since: redirected while a
    // backup is kept, whatever the case of the server name and whether the root can be had.
    {.name = "RestoreOnOldRootOfTheServer", .location = kOldRoot + "\\Share", .backup = std::string("C:\\orig"),
     .restore = true, .answer = true, .changed = true, .locationAfter = std::string("C:\\orig")},
    {.name = "RestoreOnOldRootServerInOtherCase", .location = std::string("\\\\YeltSrv\\Old Root\\Share"),
     .backup = std::string("C:\\orig"), .restore = true, .answer = true, .changed = true,
     .locationAfter = std::string("C:\\orig")},
    {.name = "RestoreOnOldRootWithoutRoot", .location = kOldRoot + "\\Share", .backup = std::string("C:\\orig"),
     .queryRootAvailable = false, .restore = true, .answer = true, .changed = true,
     .locationAfter = std::string("C:\\orig")},
    {.name = "RedirectOnOldRootKeepsBackup", .location = kOldRoot + "\\Share", .backup = std::string("C:\\orig"),
     .answer = true, .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = std::string("C:\\orig")},
    {.name = "RedirectOnOldRootWithoutRoot", .location = kOldRoot + "\\Share", .backup = std::string("C:\\orig"),
     .queryRootAvailable = false, .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = std::string("C:\\orig")},
    // Without a backup a folder there is the user's own, backed up and judged as ever.
    {.name = "RedirectUsersOwnFolderOnTheServer", .location = kOnServer, .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = kBefore},
    {.name = "RestoreUsersOwnFolderOnTheServer", .location = kOnServer, .restore = true, .answer = true},
    // Another server is judged as ever: its root that has changed since counts as local.
    {.name = "RedirectOnAnotherServerIsLocal", .location = std::string("\\\\yeltsrv2\\Old Root\\Share"),
     .backup = std::string("C:\\orig"), .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = kBefore},
    // Below the remembered root share a folder is known to be redirected: the backup step
    // needs no shared-folders root.
    {.name = "RedirectBelowMruWithoutRoot", .location = kOtherRoot + "\\Old", .backup = std::string("C:\\orig"),
     .mru = kOtherRoot, .queryRootAvailable = false, .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = std::string("C:\\orig")},
    // The record of where the plugin put the folder: every share path it set while the
    // backup is kept, added before the set; a new backup starts it anew.
    {.name = "RedirectLocalRecordsThePath", .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = kBefore, .record = {kElsewhere + "\\Stale"},
     .recordAfter = std::vector<std::string>{kRoot + "\\Share"}},
    {.name = "RedirectFromAnotherRootRecordsItsPath", .answer = true, .changed = true,
     .locationAfter = kElsewhere + "\\Share", .backupAfter = kBefore, .registryRoot = kElsewhere,
     .recordAfter = std::vector<std::string>{kElsewhere + "\\Share"}},
    {.name = "RedirectAtARecordedPathKeepsBackup", .location = kElsewhere + "\\A", .backup = std::string("C:\\orig"),
     .answer = true, .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = std::string("C:\\orig"),
     .record = {kElsewhere + "\\A"}, .recordAfter = std::vector<std::string>{kElsewhere + "\\A", kRoot + "\\Share"}},
    {.name = "RedirectToTheSameShareWritesNoRecord", .location = kRoot + "\\Share", .backup = std::string("C:\\orig"),
     .answer = true, .backupAfter = std::string("C:\\orig"), .recordAfter = kNoRecord},
    // Recorded paths match without regard to letter case, and only whole.
    {.name = "RestoreAtARecordedPath", .location = kElsewhere + "\\A", .backup = std::string("C:\\orig"),
     .restore = true, .answer = true, .changed = true, .locationAfter = std::string("C:\\orig"),
     .record = {"\\\\OTHERHOST\\shared folders\\a"}, .recordAfter = kNoRecord},
    {.name = "RestoreAtARecordedPathWithoutRoot", .location = kElsewhere + "\\A", .backup = std::string("C:\\orig"),
     .queryRootAvailable = false, .restore = true, .answer = true, .changed = true,
     .locationAfter = std::string("C:\\orig"), .record = {kRoot + "\\X", kElsewhere + "\\A"},
     .recordAfter = kNoRecord},
    {.name = "RestoreWithATrailingSeparatorIsLocal", .location = kElsewhere + "\\A\\",
     .backup = std::string("C:\\orig"), .restore = true, .answer = true, .record = {kElsewhere + "\\A"},
     .recordAfter = kNoRecord},
    {.name = "RestoreBelowARecordedPathIsLocal", .location = kElsewhere + "\\A\\B", .backup = std::string("C:\\orig"),
     .restore = true, .answer = true, .record = {kElsewhere + "\\A"}, .recordAfter = kNoRecord},
    // Without a backup the record is never consulted; it goes as a stale backup would.
    {.name = "RestoreAtARecordedPathWithoutBackup", .location = kElsewhere + "\\A", .restore = true, .answer = true,
     .record = {kElsewhere + "\\A"}, .recordAfter = kNoRecord},
    // Roots, remembered roots and recorded paths compare as Windows reads them back.
    {.name = "RedirectToAnEnvironmentRootRecordsThePathAsReadBack", .answer = true, .changed = true,
     .locationAfter = kUserRoot + "\\Share", .backupAfter = kBefore, .registryRoot = kUserRoot,
     .recordAfter = std::vector<std::string>{kUserRootRead + "\\Share"}},
    {.name = "RedirectAgainToAnEnvironmentRootChangesNothing", .location = kUserRoot + "\\Share",
     .backup = std::string("C:\\orig"), .answer = true, .backupAfter = std::string("C:\\orig"),
     .record = {kUserRootRead + "\\Share"}, .registryRoot = kUserRoot,
     .recordAfter = std::vector<std::string>{kUserRootRead + "\\Share"}},
    {.name = "RestoreAtAPathRecordedUnexpanded", .location = kUserRoot + "\\Share", .backup = std::string("C:\\orig"),
     .restore = true, .answer = true, .changed = true, .locationAfter = std::string("C:\\orig"),
     .record = {kUserRoot + "\\Share"}, .recordAfter = kNoRecord},
    {.name = "RestoreBelowAnEnvironmentQueryRoot", .location = std::string("\\\\otherhost\\user\\Share"),
     .backup = std::string("C:\\orig"), .restore = true, .answer = true, .changed = true,
     .locationAfter = std::string("C:\\orig"), .queryRoot = kUserRoot},
    {.name = "RedirectBelowAnEnvironmentRememberedRootKeepsBackup",
     .location = std::string("\\\\otherhost\\user\\Old"), .backup = std::string("C:\\orig"), .mru = kUserRoot,
     .answer = true, .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = std::string("C:\\orig")},
    // A location that is no location can't be read: nothing is written, and it never becomes
    // the backup.
    {.name = "RestoreOfAnEmptiedLocation", .location = std::string(""), .backup = std::string("C:\\orig"),
     .restore = true, .backupAfter = std::string("C:\\orig")},
    {.name = "RestoreOfARelativeLocation", .location = std::string("Documents"), .backup = std::string("C:\\orig"),
     .restore = true, .backupAfter = std::string("C:\\orig")},
    {.name = "RedirectOfAnEmptiedLocationKeepsBackup", .location = std::string(""), .backup = std::string("C:\\orig"),
     .backupAfter = std::string("C:\\orig")},
    // Beside the root, not below it: a folder without a backup is the user's own.
    {.name = "RedirectBesideTheRootWithoutBackupBacksItUp",
     .location = std::string("\\\\yeltsrv\\Shared Folders Old\\user"), .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = kBefore},
    {.name = "RedirectBesideTheRememberedRootWithoutBackupBacksItUp", .location = kOtherRoot + "2\\Mine",
     .mru = kOtherRoot, .answer = true, .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = kBefore},
    // A root that is no share counts as none: no folder below it is taken for one on a share.
    {.name = "RedirectBelowAServerOnlyQueryRootBacksItUp", .location = std::string("\\\\filer\\Docs"),
     .answer = true, .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = kBefore,
     .queryRoot = std::string("\\\\filer")},
    {.name = "RedirectBelowAServerOnlyQueryRootWithBackupIsRefused", .location = std::string("\\\\filer\\Docs"),
     .backup = std::string("C:\\orig"), .backupAfter = std::string("C:\\orig"),
     .queryRoot = std::string("\\\\filer")},
    {.name = "RedirectBelowADriveQueryRootBacksItUp", .location = std::string("D:\\Docs"), .answer = true,
     .changed = true, .locationAfter = kRoot + "\\Share", .backupAfter = kBefore, .queryRoot = std::string("D:\\")},
    {.name = "RedirectBelowADriveRememberedRootBacksItUp", .location = std::string("D:\\Docs"),
     .mru = std::string("D:\\"), .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = kBefore},
    {.name = "RedirectBelowAServerOnlyRememberedRootBacksItUp", .location = std::string("\\\\filer\\Docs"),
     .mru = std::string("\\\\filer"), .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = kBefore},
    {.name = "RedirectFromARelativeRegistryRootIsRefused", .registryRoot = std::string("relative")},
    // A record that can't be read matters only for a share path with a backup: elsewhere the
    // folder is redirected and restored as without one, and a redirect writes it anew.
    {.name = "RedirectLocalWithAnUnreadableRecord", .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = kBefore,
     .recordAfter = std::vector<std::string>{kRoot + "\\Share"}, .recordUnreadable = true},
    {.name = "RestoreLocalWithAnUnreadableRecord", .restore = true, .answer = true, .recordAfter = kNoRecord,
     .recordUnreadable = true},
    {.name = "RedirectBelowTheRootWithAnUnreadableRecord", .location = kRoot + "\\Old",
     .backup = std::string("C:\\orig"), .answer = true, .changed = true, .locationAfter = kRoot + "\\Share",
     .backupAfter = std::string("C:\\orig"), .recordAfter = std::vector<std::string>{kRoot + "\\Old", kRoot + "\\Share"},
     .recordUnreadable = true},
    {.name = "RedirectAtARecordedPathWithoutBackup", .location = kElsewhere + "\\A", .answer = true, .changed = true,
     .locationAfter = kRoot + "\\Share", .backupAfter = kBefore, .record = {kElsewhere + "\\A"},
     .recordAfter = std::vector<std::string>{kRoot + "\\Share"}},
};

class States : public ShellTest, public testing::WithParamInterface<std::tuple<Folder, StateCase>> {};

TEST_P(States, Hold) {
  const auto& [folder, c] = GetParam();
  if (c.location) SetUsf(folder.value, *c.location);
  if (c.backup) SetBackup(folder.value, *c.backup);
  if (c.mru) SetMru(*c.mru);
  if (!c.record.empty()) SetRecord(folder.value, c.record);
  if (c.registryRoot) guest().settings.registryRoot.text = *c.registryRoot;
  if (c.queryRoot) guest().settings.queryRoot.text = *c.queryRoot;
  if (c.recordUnreadable) SetValue(hkcu(), kRecords, folder.value, REG_SZ, "\\\\x\\y");
  guest().settings.queryRoot.available = c.queryRootAvailable;
  const std::optional<std::string> before = Usf(folder.value);
  ASSERT_TRUE(before);

  bool changed = false;
  bool answer = c.restore ? Restore(folder.tag, &changed) : Redirect(folder.tag, "Share", &changed);

  EXPECT_EQ(c.answer, answer) << Lines();
  EXPECT_EQ(c.changed, changed);
  EXPECT_EQ(c.locationAfter ? c.locationAfter : before, Usf(folder.value));
  std::optional<std::string> backup = c.backupAfter;
  if (backup && *backup == kBefore) backup = before;
  EXPECT_EQ(backup, Backup(folder.value));
  if (c.recordAfter) {
    const std::optional<std::vector<std::string>> record = Record(folder.value);
    EXPECT_EQ(*c.recordAfter, record.value_or(kNoRecord));
    if (c.recordAfter->empty()) {
      EXPECT_FALSE(record) << "the record goes with its backup";
    }
  }
  EXPECT_FALSE(RdrCount()) << "only Windows XP keeps a count";
}

INSTANTIATE_TEST_SUITE_P(Table, States, testing::Combine(testing::ValuesIn(kFolders), testing::ValuesIn(kStates)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).tag) + "_" + std::get<1>(i.param).name;
                         });

// ----- The failure table ---------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* tag;
  bool restore = false;  // false: redirect to "Share"
  std::function<void(ShellTest*)> setup;
  const char* fault = nullptr;  // the call that fails, or none
  int64_t faultResult = 0;
  int nth = 0;                  // 0: every call
  bool answer = false;
  bool changed = false;
  bool locationChanged = false;
  std::optional<std::string> backupAfter = std::nullopt;  // nullopt: absent; kBefore: the location before
  std::vector<std::string> messages = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

void Nothing(ShellTest*) {}
void RemoveMyMusic(ShellTest* t) { ASSERT_TRUE(t->RemoveValue(t->hkcu(), LibraryTest::kUsf, u"My Music")); }
void RemoveUsf(ShellTest* t, const char16_t* name) { ASSERT_TRUE(t->RemoveValue(t->hkcu(), LibraryTest::kUsf, name)); }
void Redirected(ShellTest* t) {
  t->SetUsf(u"My Pictures", kRoot + "\\Share");
  t->SetBackup(u"My Pictures", "C:\\orig");
}
// At a share path of another server that the plugin recorded, with the backup kept.
void RedirectedElsewhere(ShellTest* t) {
  t->SetUsf(u"My Pictures", kElsewhere + "\\A");
  t->SetBackup(u"My Pictures", "C:\\orig");
  t->SetRecord(u"My Pictures", {kElsewhere + "\\A"});
}
// At a share path below no root that can be had, with a backup.
void OnAnUnknownShare(ShellTest* t, const char16_t* value) {
  t->SetUsf(value, "\\\\hostsrv\\Shares\\Folder");
  t->SetBackup(value, "C:\\orig");
  t->guest().settings.queryRoot.available = false;
}
void UnreadableRecord(ShellTest* t) {
  t->SetRawValue(t->hkcu(), LibraryTest::kRecords, u"My Pictures", REG_DWORD, {1, 0, 0, 0});
}

const FailureCase kFailures[] = {
    {.name = "UnknownTag", .tag = "Pictures", .setup = Nothing},
    {.name = "UnknownTagRestore", .tag = "", .restore = true, .setup = Nothing},
    {.name = "MyMusicUnreadable", .tag = "documents", .setup = RemoveMyMusic, .fault = "SHGetFolderPathW",
     .faultResult = E_FAIL, .nth = 1,
     .messages = {"YUWin32SetMyMusicKeyIfEnablingDocuments: Couldn't get a value for My Music.\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Music backup\n"}},
    {.name = "MyMusicNotWritten", .tag = "documents", .setup = RemoveMyMusic, .fault = "WinReg_SetSZEx",
     .faultResult = ERROR_ACCESS_DENIED,
     .messages = {"YUWin32SetMyMusicKeyIfEnablingDocuments: Could not set the My Music key to %USERPROFILE%\\Music\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Music backup\n"}},
    {.name = "MyPicturesNotWritten", .tag = "documents", .setup = [](ShellTest* t) { RemoveUsf(t, u"My Pictures"); },
     .fault = "WinReg_SetSZEx", .faultResult = ERROR_ACCESS_DENIED,
     .messages = {"YUWin32SetMyPicturesKeyIfEnablingDocuments: Could not set the My Pictures key to "
                  "%USERPROFILE%\\Pictures\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Pictures backup\n"}},
    {.name = "MyVideoUnreadable", .tag = "documents", .setup = [](ShellTest* t) { RemoveUsf(t, u"My Video"); },
     .fault = "SHGetFolderPathW", .faultResult = E_FAIL, .nth = 1,
     .messages = {"YUWin32SetMyVideoKeyIfEnablingDocuments: Couldn't get a value for My Video.\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Video backup\n"}},
    // All three pins are read and checked before any is written: the last one unreadable, or
    // read as a success without a location, leaves the first unwritten.
    {.name = "LastPinUnreadable", .tag = "documents",
     .setup = [](ShellTest* t) { RemoveMyMusic(t); RemoveUsf(t, u"My Video"); }, .fault = "SHGetFolderPathW",
     .faultResult = E_FAIL, .nth = 2,
     .messages = {"YUWin32SetMyVideoKeyIfEnablingDocuments: Couldn't get a value for My Video.\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Video backup\n"}},
    {.name = "PinReadAsEmpty", .tag = "documents", .setup = RemoveMyMusic, .fault = "SHGetFolderPathW",
     .faultResult = S_FALSE, .nth = 1,
     .messages = {"YUWin32SetMyMusicKeyIfEnablingDocuments: Couldn't get a value for My Music.\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Music backup\n"}},
    // Documents that can't be told from one on a share is neither pinned for nor moved.
    {.name = "DocumentsWithoutSharedFoldersRoot", .tag = "documents",
     .setup = [](ShellTest* t) { RemoveMyMusic(t); OnAnUnknownShare(t, u"Personal"); },
     .backupAfter = std::string("C:\\orig"), .messages = {"UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n"}},
    // Before the tag table is filled Documents fails as its first steps do without an entry.
    {.name = "DocumentsBeforeTheTableIsFilled", .tag = "documents", .setup = [](ShellTest*) { yu::ResetStateForTest(); },
     .messages = {"YUPlatformRedirectShellToYelt: About to redirect My Documents. Check for My Music key first.\n",
                  "YUPlatformRedirectShellToYelt: Couldn't handle special case My Music backup\n"}},
    {.name = "BackupReadFails", .tag = "pictures",
     .setup = [](ShellTest* t) { t->RemoveValue(t->hkcu(), LibraryTest::kUsf, u"My Pictures"); },
     .fault = "SHGetFolderPathW", .faultResult = E_FAIL},
    {.name = "BackupNotWritten", .tag = "pictures", .setup = Nothing, .fault = "WinReg_SetSZEx",
     .faultResult = ERROR_ACCESS_DENIED},
    // A share path with a backup, below no other root: only the shared-folders root can tell.
    {.name = "BackupWithoutSharedFoldersRoot", .tag = "pictures",
     .setup = [](ShellTest* t) { OnAnUnknownShare(t, u"My Pictures"); },
     .backupAfter = std::string("C:\\orig"), .messages = {"UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n"}},
    {.name = "ReadFailsWhenSetting", .tag = "pictures", .setup = Nothing, .fault = "SHGetFolderPathW",
     .faultResult = E_FAIL, .backupAfter = kBefore,
     .messages = {"YUWin32SetShellRedir: Could not get special windows folder My Pictures.\n"}},
    // Made before anything is written: without it the group writes nothing.
    {.name = "NoUncPath", .tag = "pictures",
     .setup = [](ShellTest* t) { t->guest().settings.registryRoot.available = false; },
     .messages = {"YeltShareToUncPath: Cannot get YELT Default Root Path.\n"}},
    {.name = "NoUncPathNoPin", .tag = "documents",
     .setup = [](ShellTest* t) { RemoveMyMusic(t); t->guest().settings.registryRoot.available = false; },
     .messages = {"YeltShareToUncPath: Cannot get YELT Default Root Path.\n"}},
    {.name = "SetRefused", .tag = "pictures", .setup = Nothing, .fault = "SHSetFolderPathW",
     .faultResult = E_ACCESSDENIED, .backupAfter = kBefore,
     .messages = {"YUWin32SetShellRedir: Could not set special windows folder My Pictures.\n"}},
    {.name = "DownloadsRedirectionDenied", .tag = "downloads",
     .setup = [](ShellTest* t) { t->guest().settings.downloadsRedirectionCaps = 0x101; }, .backupAfter = kBefore,
     .messages = {"YUWin32SetPathForFolderId: Redirection denied/not allowed\n",
                  "YUWin32SetShellRedir: Could not set special windows folder "
                  "{374DE290-123F-4565-9164-39C4925E467B}.\n"}},
    {.name = "RestoreReadFails", .tag = "pictures", .restore = true, .setup = Redirected, .fault = "SHGetFolderPathW",
     .faultResult = E_FAIL, .backupAfter = std::string("C:\\orig"),
     .messages = {"YUWin32RestoreShellRedirKey: Could not get special windows folder My Pictures.\n"}},
    {.name = "RestoreRefused", .tag = "pictures", .restore = true, .setup = Redirected, .fault = "SHSetFolderPathW",
     .faultResult = E_ACCESSDENIED, .backupAfter = std::string("C:\\orig"),
     .messages = {"YUWin32RestoreShellRedirKey: Could not set special windows folder My Pictures.\n"}},
    // A success other than S_OK doesn't count as restored: the backup stays for a later restore.
    {.name = "RestoreAnsweredSFalse", .tag = "pictures", .restore = true, .setup = Redirected,
     .fault = "SHSetFolderPathW", .faultResult = S_FALSE, .backupAfter = std::string("C:\\orig"),
     .messages = {"YUWin32RestoreShellRedirKey: Could not set special windows folder My Pictures.\n"}},
    {.name = "BackupNotDeleted", .tag = "pictures", .restore = true, .setup = Redirected,
     .fault = "WinReg_DeleteValue", .faultResult = ERROR_ACCESS_DENIED, .answer = true, .changed = true,
     .locationChanged = true, .backupAfter = std::string("C:\\orig"),
     .messages = {"YUWin32RestoreShellRedirKey: Failed to remove backup key after restoring the shell folder "
                  "path\n"}},
    {.name = "OsTypeUnknown", .tag = "pictures", .setup = [](ShellTest* t) { t->guest().settings.osType = 99999; },
     .answer = true, .changed = true, .locationChanged = true, .backupAfter = kBefore,
     .messages = {"YUWin32CheckOsIsWinXp: Could not get the OS type\n"}},
    {.name = "CountNotWritten", .tag = "pictures",
     .setup = [](ShellTest* t) { t->guest().settings.osType = OLTOOLS_OS_WINXP; }, .fault = "WinReg_SetDWORD",
     .faultResult = ERROR_ACCESS_DENIED, .answer = true, .changed = true, .locationChanged = true,
     .backupAfter = kBefore,
     .messages = {"YUWin32UpdateShellRedirCount: Could not update WinXP key Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt "
                  "Usability value RdrCount to 1\n"}},
    // The record gains the path before the set: one that can't be written changes nothing.
    {.name = "RecordNotWritten", .tag = "pictures", .setup = Nothing, .fault = "RegSetValueExW",
     .faultResult = ERROR_ACCESS_DENIED, .nth = 2, .backupAfter = kBefore,
     .messages = {"YUWin32SetShellRedir: Could not record the share path of special windows folder My Pictures, "
                  "err = 5\n"}},
    {.name = "RecordNotDeleted", .tag = "pictures", .restore = true, .setup = RedirectedElsewhere,
     .fault = "RegDeleteValueW", .faultResult = ERROR_ACCESS_DENIED, .nth = 2, .answer = true, .changed = true,
     .locationChanged = true,
     .messages = {"YUWin32RestoreShellRedirKey: Failed to remove the share paths recorded for special windows folder "
                  "My Pictures, err = 5\n"}},
    // A record that can't be read can't tell a folder the plugin put somewhere from the user's.
    {.name = "RecordUnreadable", .tag = "pictures", .setup = [](ShellTest* t) { RedirectedElsewhere(t); UnreadableRecord(t); },
     .backupAfter = std::string("C:\\orig"),
     .messages = {"YUWin32BackupShellRedirKey: Could not read the share paths recorded for special windows folder "
                  "My Pictures, err = 1804\n"}},
    {.name = "RecordUnreadableOnRestore", .tag = "pictures", .restore = true,
     .setup = [](ShellTest* t) { RedirectedElsewhere(t); UnreadableRecord(t); }, .backupAfter = std::string("C:\\orig"),
     .messages = {"YUWin32RestoreShellRedirKey: Could not read the share paths recorded for special windows folder "
                  "My Pictures, err = 1804\n"}},
    {.name = "BackupNotExpanded", .tag = "pictures", .restore = true,
     .setup = [](ShellTest* t) { Redirected(t); t->SetBackup(u"My Pictures", "%SystemDrive%\\orig"); },
     .fault = "ExpandEnvironmentStringsW", .faultResult = ERROR_NOT_ENOUGH_MEMORY,
     .backupAfter = std::string("%SystemDrive%\\orig"),
     .messages = {"YUWin32RestoreShellRedirKey: Could not expand the backup of special windows folder My Pictures, "
                  "err = 8\n"}},
};

class Failures : public ShellTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, AnswerLogAndLeaveWhatEarlierStepsWrote) {
  const FailureCase& c = GetParam();
  c.setup(this);
  const yu::YUFolderTagEntry* e = yu::YUWin32LookupFolderTag(c.tag);
  const std::u16string value = e ? U16(e->regValueName) : u"My Pictures";
  const std::optional<std::string> before = Usf(value);
  const std::optional<std::string> music = Usf(u"My Music");
  const std::optional<std::string> pictures = Usf(u"My Pictures");
  std::optional<kit::ScopedFault> fault;
  if (c.fault) fault.emplace(c.fault, c.faultResult, c.nth);

  bool changed = false;
  bool answer = c.restore ? Restore(c.tag, &changed) : Redirect(c.tag, "Share", &changed);
  fault.reset();

  EXPECT_EQ(c.answer, answer) << Lines();
  EXPECT_EQ(c.changed, changed);
  if (c.locationChanged) {
    EXPECT_NE(before, Usf(value));
  } else {
    EXPECT_EQ(before, Usf(value));
  }
  std::optional<std::string> backup = c.backupAfter;
  if (backup && *backup == kBefore) backup = before;
  EXPECT_EQ(backup, Backup(value));
  if (std::string(c.tag) == "documents") {
    EXPECT_EQ(music, Usf(u"My Music")) << "no pin written";
    EXPECT_EQ(pictures, Usf(u"My Pictures")) << "no pin written";
  }
  for (const std::string& m : c.messages) EXPECT_TRUE(Logged(m)) << m << "\n" << Lines();
  EXPECT_FALSE(RdrCount());
}

INSTANTIATE_TEST_SUITE_P(Table, Failures, testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// A backup on the redirector's server that can't be read leaves the folder's redirect and
// restore undecided: each says so, naming the folder and the error, and writes nothing.
TEST_F(ShellTest, UnreadableBackupOnTheRedirectorsServerIsLogged) {
  SetUsf(u"My Pictures", kOldRoot + "\\Share");
  SetRawValue(hkcu(), kBackup, u"My Pictures", REG_DWORD, {7, 0, 0, 0});
  bool changed = false;
  EXPECT_FALSE(Redirect("pictures", "Share", &changed));
  EXPECT_TRUE(Logged("YUWin32BackupShellRedirKey: Could not read the backup of special windows folder My Pictures, "
                     "err = 1804\n"))
      << Lines();
  EXPECT_FALSE(Restore("pictures", &changed));
  EXPECT_TRUE(Logged("YUWin32RestoreShellRedirKey: Could not read the backup of special windows folder My Pictures, "
                     "err = 1804\n"))
      << Lines();
  EXPECT_EQ(kOldRoot + "\\Share", Usf(u"My Pictures"));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), ValueType(hkcu(), kBackup, u"My Pictures"));
  EXPECT_FALSE(Called("WinReg_SetSZEx") || Called("SHSetFolderPathW") || Called("WinReg_DeleteValue"));
}

// A redirect to A, then one to B whose set fails, then the restore: the record gained B before
// the set, so whichever of the two the folder ended at, it comes back.
TEST_F(ShellTest, FailedSetBetweenTwoRedirectsLosesNothing) {
  guest().settings.registryRoot.text = kElsewhere;
  const std::optional<std::string> before = Usf(u"My Pictures");
  bool changed = false;
  ASSERT_TRUE(Redirect("pictures", "A", &changed)) << Lines();
  {
    kit::ScopedFault fault("SHSetFolderPathW", E_ACCESSDENIED);
    EXPECT_FALSE(Redirect("pictures", "B", &changed));
  }
  EXPECT_EQ((std::vector<std::string>{kElsewhere + "\\A", kElsewhere + "\\B"}), Record(u"My Pictures"));
  // As if the refused set had been made all the same.
  SetUsf(u"My Pictures", kElsewhere + "\\B");
  ASSERT_TRUE(Restore("pictures", &changed)) << Lines();
  EXPECT_TRUE(changed);
  EXPECT_EQ(before, Usf(u"My Pictures"));
  EXPECT_FALSE(Backup(u"My Pictures"));
  EXPECT_FALSE(Record(u"My Pictures"));
}

// The record keeps the present location (the plugin set it), the path being set and the 16
// most recent others; a longer one, written by an older build, is cut back on the next redirect.
TEST_F(ShellTest, RecordKeepsThePresentPathTheNewOneAndSixteenOthers) {
  guest().settings.registryRoot.text = kElsewhere;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) paths.push_back(kElsewhere + "\\Old" + std::to_string(i));
  paths.push_back(kElsewhere + "\\Now");
  paths.push_back(kElsewhere + "\\Old19");  // twice
  SetRecord(u"My Pictures", paths);
  SetUsf(u"My Pictures", kElsewhere + "\\Now");
  SetBackup(u"My Pictures", "C:\\orig");
  bool changed = false;
  ASSERT_TRUE(Redirect("pictures", "New", &changed)) << Lines();
  std::vector<std::string> expected;
  for (int i = 4; i < 20; ++i) expected.push_back(kElsewhere + "\\Old" + std::to_string(i));
  expected.push_back(kElsewhere + "\\Now");
  expected.push_back(kElsewhere + "\\New");
  EXPECT_EQ(expected, Record(u"My Pictures"));
  EXPECT_EQ("C:\\orig", Backup(u"My Pictures"));
  // Back at a path it holds, within the bound: nothing to write.
  kit::ClearTrace();
  SetUsf(u"My Pictures", kElsewhere + "\\New");
  ASSERT_TRUE(Redirect("pictures", "Now", &changed)) << Lines();
  EXPECT_EQ(expected, Record(u"My Pictures"));
  EXPECT_FALSE(Called("RegSetValueExW"));
}

// The decision asks the roots before the rules that need the backup: a folder below the
// shared-folders root is redirected although its old backup can't be read (and is kept).
TEST_F(ShellTest, BelowTheRootNeedsNoBackupToBeRead) {
  SetMru("\\\\mru\\root");
  SetUsf(u"My Pictures", kRoot + "\\Pics");
  SetRawValue(hkcu(), kBackup, u"My Pictures", REG_DWORD, {7, 0, 0, 0});
  bool changed = false;
  EXPECT_TRUE(Redirect("pictures", "Share", &changed)) << Lines();
  EXPECT_TRUE(changed);
  EXPECT_EQ(kRoot + "\\Share", Usf(u"My Pictures"));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), ValueType(hkcu(), kBackup, u"My Pictures"));
}

// ----- Only an absolute backup is set back ---------------------------------------------------------

struct BackupTextCase {
  const char* name;
  std::vector<uint8_t> stored;  // the backup's bytes (REG_EXPAND_SZ)
  bool setBack;
};

void PrintTo(const BackupTextCase& c, std::ostream* os) { *os << c.name; }


const BackupTextCase kBackupTexts[] = {
    {"DriveRoot", Utf16Z("C:\\"), true},
    {"LowerCaseDrive", Utf16Z("d:\\Data"), true},
    {"EnvironmentReference", Utf16Z("%USERPROFILE%\\Docs"), true},
    {"Share", Utf16Z("\\\\srv\\share"), true},
    {"BelowAShare", Utf16Z("\\\\srv\\share\\x"), true},
    {"LongDrivePath", Utf16Z("\\\\?\\C:\\x"), true},
    {"LongUncPath", Utf16Z("\\\\?\\UNC\\srv\\share\\x"), true},
    {"Empty", Utf16Z(""), false},
    {"Blanks", Utf16Z("   "), false},
    {"Relative", Utf16Z("relative\\p"), false},
    {"RootRelative", Utf16Z("\\Users\\u"), false},
    {"DriveRelative", Utf16Z("C:x"), false},
    {"DriveOnly", Utf16Z("C:"), false},
    {"ForwardSlashes", Utf16Z("C:/Users/u"), false},
    {"ForwardSlashShare", Utf16Z("//srv/share"), false},
    {"ServerOnly", Utf16Z("\\\\srv"), false},
    {"ServerWithoutShare", Utf16Z("\\\\srv\\"), false},
    {"LongPathWithoutDrive", Utf16Z("\\\\?\\relative"), false},
    {"LongUncWithoutShare", Utf16Z("\\\\?\\UNC\\srv"), false},
    {"DevicePath", Utf16Z("\\\\.\\C:\\x"), false},
    {"UnknownVariable", Utf16Z("%NO_SUCH_VARIABLE%\\x"), false},
    {"OneByte", {'C'}, false},
};

class BackupTexts : public ShellTest, public testing::WithParamInterface<std::tuple<Folder, BackupTextCase>> {};

// A backup that isn't an absolute location once its environment references are expanded
// (written by an outside hand) is never set as the folder's location: the restore fails, and
// the folder and the backup stay.
TEST_P(BackupTexts, OnlyAnAbsoluteLocationIsSetBack) {
  const auto& [folder, c] = GetParam();
  SetUsf(folder.value, kRoot + "\\Share");
  SetRawValue(hkcu(), kBackup, folder.value, REG_EXPAND_SZ, c.stored);
  const std::optional<std::string> stored = Backup(folder.value);
  bool changed = false;
  EXPECT_EQ(c.setBack, Restore(folder.tag, &changed)) << Lines();
  EXPECT_EQ(c.setBack, changed);
  if (c.setBack) {
    EXPECT_EQ(stored, Usf(folder.value)) << "set back with its references kept";
    EXPECT_FALSE(Backup(folder.value));
    return;
  }
  EXPECT_EQ(kRoot + "\\Share", Usf(folder.value));
  EXPECT_EQ(stored, Backup(folder.value));
  EXPECT_FALSE(Called("SHSetFolderPathW") || Called("IKnownFolder::SetPath"));
  EXPECT_TRUE(Logged("YUWin32RestoreShellRedirKey: Backup of special windows folder " + U8(folder.value) +
                     " is not an absolute location.\n"))
      << Lines();
}

// The same texts as the folder's "User Shell Folders" value, written by an outside hand over a
// good backup: only an absolute location becomes the backup. Any other is no location to keep,
// and the redirect fails with nothing written.
TEST_P(BackupTexts, OnlyAnAbsoluteLocationIsBackedUp) {
  const auto& [folder, c] = GetParam();
  SetRawValue(hkcu(), kUsf, folder.value, REG_EXPAND_SZ, c.stored);
  SetBackup(folder.value, "C:\\orig");
  const std::optional<std::string> stored = Usf(folder.value);
  bool changed = false;
  EXPECT_EQ(c.setBack, Redirect(folder.tag, "Share", &changed)) << Lines();
  EXPECT_EQ(c.setBack, changed);
  if (c.setBack) {
    EXPECT_EQ(stored, Backup(folder.value));
    EXPECT_EQ(kRoot + "\\Share", Usf(folder.value));
    return;
  }
  EXPECT_EQ("C:\\orig", Backup(folder.value));
  EXPECT_EQ(stored, Usf(folder.value));
  EXPECT_FALSE(Called("SHSetFolderPathW") || Called("IKnownFolder::SetPath"));
}

INSTANTIATE_TEST_SUITE_P(Table, BackupTexts,
                         testing::Combine(testing::ValuesIn(kFolders), testing::ValuesIn(kBackupTexts)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).tag) + "_" + std::get<1>(i.param).name;
                         });

// ----- The restore's decision and the rescue's, side by side ----------------------------------------

// What a restore does with the folder.
enum class RestoreDoes {
  kSetBack,   // true, changed: set to the backup, the backup and the record dropped
  kDropsBackup,  // true, unchanged: local; the stale backup (and record) dropped
  kNothing,   // false: nothing written
};

struct DecisionCase {
  const char* name;
  std::string location;
  std::optional<std::string> backup = std::string("%USERPROFILE%\\Pictures");
  std::vector<std::string> record = {};
  std::optional<std::string> mru = std::nullopt;
  bool queryRootAvailable = true;
  bool recordUnreadable = false;
  RestoreDoes restore;
  YURescueAction rescue;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// The rows are the same for both: where the restore can't tell (the shared-folders root can't
// be had and nothing else decides), the rescue can't either and says so, save for a folder on
// a drive, which no root can hold.
const DecisionCase kDecisions[] = {
    {.name = "BelowTheRoot", .location = kRoot + "\\Share", .restore = RestoreDoes::kSetBack,
     .rescue = YU_RESCUE_SET_BACK},
    {.name = "BelowTheRememberedRoot", .location = kOtherRoot + "\\Share", .mru = kOtherRoot,
     .restore = RestoreDoes::kSetBack, .rescue = YU_RESCUE_SET_BACK},
    {.name = "OnAnOldRootOfTheServer", .location = kOldRoot + "\\Share", .restore = RestoreDoes::kSetBack,
     .rescue = YU_RESCUE_SET_BACK},
    {.name = "AtARecordedPath", .location = kElsewhere + "\\A", .record = {kElsewhere + "\\A"},
     .restore = RestoreDoes::kSetBack, .rescue = YU_RESCUE_SET_BACK},
    {.name = "AtARecordedPathWithoutRoot", .location = kElsewhere + "\\A", .record = {kElsewhere + "\\A"},
     .queryRootAvailable = false, .restore = RestoreDoes::kSetBack, .rescue = YU_RESCUE_SET_BACK},
    {.name = "OnAnOldRootWithoutRoot", .location = kOldRoot + "\\Share", .queryRootAvailable = false,
     .restore = RestoreDoes::kSetBack, .rescue = YU_RESCUE_SET_BACK},
    {.name = "Local", .location = "D:\\Moved", .restore = RestoreDoes::kDropsBackup, .rescue = YU_RESCUE_LEFT},
    {.name = "MovedToAnotherServer", .location = kElsewhere + "\\Mine", .record = {kElsewhere + "\\A"},
     .restore = RestoreDoes::kDropsBackup, .rescue = YU_RESCUE_LEFT},
    {.name = "OnTheShareWithoutBackup", .location = kRoot + "\\Share", .backup = std::nullopt,
     .restore = RestoreDoes::kNothing, .rescue = YU_RESCUE_NO_BACKUP},
    // The one column where the two differ.
    {.name = "BelowAnUnavailableRoot", .location = "\\\\hostsrv\\Shares\\Share", .queryRootAvailable = false,
     .restore = RestoreDoes::kNothing, .rescue = YU_RESCUE_CANT_TELL},
    {.name = "LocalWithoutRoot", .location = "D:\\Moved", .queryRootAvailable = false,
     .restore = RestoreDoes::kDropsBackup, .rescue = YU_RESCUE_LEFT},
    {.name = "RelativeBackup", .location = kRoot + "\\Share", .backup = std::string("relative\\p"),
     .restore = RestoreDoes::kNothing, .rescue = YU_RESCUE_REFUSED},
    {.name = "UnreadableRecord", .location = kElsewhere + "\\A", .recordUnreadable = true,
     .restore = RestoreDoes::kNothing, .rescue = YU_RESCUE_FAILED},
    // No location at all: neither judged local nor set back.
    {.name = "EmptyLocation", .location = "", .restore = RestoreDoes::kNothing, .rescue = YU_RESCUE_FAILED},
    {.name = "RelativeLocation", .location = "Pictures", .restore = RestoreDoes::kNothing,
     .rescue = YU_RESCUE_FAILED},
};

enum class Caller { kRestore, kRescue, kDryRun };

const char* CallerName(Caller c) {
  switch (c) {
    case Caller::kRestore: return "Restore";
    case Caller::kRescue: return "Rescue";
    case Caller::kDryRun: return "DryRun";
  }
  return "?";
}

class Decisions : public ShellTest, public testing::WithParamInterface<std::tuple<DecisionCase, Caller>> {};

TEST_P(Decisions, RestoreAndRescueDecideAlike) {
  const auto& [c, caller] = GetParam();
  SetUsf(u"My Pictures", c.location);
  if (c.backup) SetBackup(u"My Pictures", *c.backup);
  if (!c.record.empty()) SetRecord(u"My Pictures", c.record);
  if (c.recordUnreadable) UnreadableRecord(this);
  if (c.mru) SetMru(*c.mru);
  guest().settings.queryRoot.available = c.queryRootAvailable;
  const std::optional<std::string> backup = Backup(u"My Pictures");
  const std::optional<std::vector<std::string>> record = c.recordUnreadable ? std::nullopt : Record(u"My Pictures");

  bool setBack = false;
  bool backupDropped = false;
  if (caller == Caller::kRestore) {
    bool changed = false;
    const bool answer = Restore("pictures", &changed);
    EXPECT_EQ(c.restore != RestoreDoes::kNothing, answer) << Lines();
    EXPECT_EQ(c.restore == RestoreDoes::kSetBack, changed);
    setBack = c.restore == RestoreDoes::kSetBack;
    backupDropped = c.restore != RestoreDoes::kNothing;
  } else {
    YURescueResult r;
    r.action = static_cast<YURescueAction>(99);
    r.location = r.backup = r.error = reinterpret_cast<char*>(1);  // poisoned: each must be written
    ASSERT_TRUE(YUPlatformRescueShell("pictures", caller == Caller::kDryRun, &r));
    EXPECT_EQ(c.rescue, r.action) << Lines();
    EXPECT_STREQ(c.location.c_str(), r.location);
    EXPECT_EQ(backup.value_or("(none)"), r.backup ? r.backup : "(none)");
    EXPECT_EQ(c.rescue == YU_RESCUE_REFUSED || c.rescue == YU_RESCUE_FAILED || c.rescue == YU_RESCUE_CANT_TELL,
              r.error != nullptr)
        << (r.error ? r.error : "");
    if (c.rescue == YU_RESCUE_CANT_TELL) {
      EXPECT_STREQ("the shared-folders root can't be had", r.error);
    }
    YUPlatformFreeRescueResult(&r);
    setBack = backupDropped = c.rescue == YU_RESCUE_SET_BACK && caller == Caller::kRescue;
  }
  EXPECT_EQ(setBack ? backup.value_or("?") : c.location, Usf(u"My Pictures"));
  EXPECT_EQ(backupDropped ? std::nullopt : backup, Backup(u"My Pictures"));
  if (!c.recordUnreadable) {
    EXPECT_EQ(backupDropped ? std::nullopt : record, Record(u"My Pictures"));
  }
  if (caller == Caller::kDryRun) {
    EXPECT_FALSE(Called("WinReg_SetSZEx") || Called("WinReg_DeleteValue") || Called("RegSetValueExW") ||
                 Called("RegDeleteValueW") || Called("SHSetFolderPathW"))
        << "a dry run writes nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Decisions,
                         testing::Combine(testing::ValuesIn(kDecisions),
                                          testing::Values(Caller::kRestore, Caller::kRescue, Caller::kDryRun)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + CallerName(std::get<1>(i.param));
                         });

// --force sets a folder back whatever the decision when its location is a share's path, none
// (empty, not absolute) or unreadable, and its backup is an absolute location; never a folder
// on a drive.
TEST_F(ShellTest, ForcedRescueSetsBackWhateverTheDecisionButNeverAFolderOnADrive) {
  struct Case {
    const char* name;
    std::optional<std::string> location;  // nullopt: the shell can't read it
    std::optional<std::string> backup;
    YURescueAction action;
  };
  const Case cases[] = {
      {"ShareThatCantBeTold", std::string("\\\\hostsrv\\Shares\\P"), std::string("%USERPROFILE%\\Pictures"),
       YU_RESCUE_SET_BACK},
      {"Empty", std::string(""), std::string("%USERPROFILE%\\Pictures"), YU_RESCUE_SET_BACK},
      {"Relative", std::string("Pics"), std::string("%USERPROFILE%\\Pictures"), YU_RESCUE_SET_BACK},
      {"Unreadable", std::nullopt, std::string("%USERPROFILE%\\Pictures"), YU_RESCUE_SET_BACK},
      {"OnADrive", std::string("D:\\Pics"), std::string("%USERPROFILE%\\Pictures"), YU_RESCUE_LEFT},
      {"RelativeBackup", std::string("\\\\hostsrv\\Shares\\P"), std::string("relative"), YU_RESCUE_REFUSED},
      {"NoBackup", std::string("\\\\hostsrv\\Shares\\P"), std::nullopt, YU_RESCUE_NO_BACKUP},
  };
  guest().settings.queryRoot.available = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUsf(u"My Pictures", c.location.value_or(kRoot + "\\P"));
    RemoveValue(hkcu(), kBackup, u"My Pictures");
    if (c.backup) SetBackup(u"My Pictures", *c.backup);
    YURescueResult r{};
    {
      kit::ScopedFault unreadable{"SHGetFolderPathW", c.location ? S_OK : E_FAIL, c.location ? 99 : 1};
      ASSERT_TRUE(YUPlatformForceRescueShell("pictures", false, &r));
    }
    EXPECT_EQ(c.action, r.action) << Lines();
    YUPlatformFreeRescueResult(&r);
    const bool setBack = c.action == YU_RESCUE_SET_BACK;
    EXPECT_EQ(setBack ? *c.backup : c.location.value_or(kRoot + "\\P"), Usf(u"My Pictures"));
    EXPECT_EQ(setBack ? std::nullopt : c.backup, Backup(u"My Pictures"));
  }
}

// The rescue's error is one line, also for a backup that holds a line break.
TEST_F(ShellTest, RescueErrorIsOneLine) {
  SetUsf(u"My Pictures", kRoot + "\\Share");
  SetBackup(u"My Pictures", "relative\nnext");
  YURescueResult r{};
  ASSERT_TRUE(YUPlatformRescueShell("pictures", false, &r));
  EXPECT_EQ(YU_RESCUE_REFUSED, r.action);
  ASSERT_NE(nullptr, r.error);
  EXPECT_STREQ("the backup \"relative\\x0Anext\" is not an absolute location", r.error);
  YUPlatformFreeRescueResult(&r);
  EXPECT_EQ("relative\nnext", Backup(u"My Pictures"));
}

TEST_F(ShellTest, RescueOfAnUnknownTagOrBeforeStartLeavesTheResultAlone) {
  YURescueResult r{YU_RESCUE_LEFT, nullptr, nullptr, nullptr, nullptr};
  EXPECT_FALSE(YUPlatformRescueShell("Pictures", false, &r));
  yu::ResetStateForTest();
  EXPECT_FALSE(YUPlatformRescueShell("pictures", false, &r));
  EXPECT_EQ(YU_RESCUE_LEFT, r.action);
  EXPECT_EQ(nullptr, r.location);
}

// A dry run asks what the set would ask first: Downloads' redirection capabilities, when they
// refuse, make the dry run fail as the rescue itself then does, nothing written by either.
TEST_F(ShellTest, DryRunAsksWhatTheSetWouldAsk) {
  SetUsf(kDownloads, kRoot + "\\Loads");
  SetBackup(kDownloads, "%USERPROFILE%\\Downloads");
  guest().settings.downloadsRedirectionCaps = KF_REDIRECTION_CAPABILITIES_DENY_ALL;
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "rescue");
    YURescueResult r{};
    ASSERT_TRUE(YUPlatformRescueShell("downloads", dryRun, &r));
    EXPECT_EQ(YU_RESCUE_FAILED, r.action) << Lines();
    EXPECT_STREQ(dryRun ? "Windows would not set the location (0x80070057)"
                        : "Windows did not set the location (0x80070057)",
                 r.error);
    YUPlatformFreeRescueResult(&r);
    EXPECT_EQ(kRoot + "\\Loads", Usf(kDownloads));
    EXPECT_EQ("%USERPROFILE%\\Downloads", Backup(kDownloads));
  }
  guest().settings.redirectorRunning = false;
  YURescueResult r{};
  ASSERT_TRUE(YUPlatformRescueShellToDefault("downloads", true, &r));
  EXPECT_EQ(YU_RESCUE_FAILED, r.action) << Lines();
  EXPECT_STREQ("Windows would not set the location (0x80070057)", r.error);
  YUPlatformFreeRescueResult(&r);
}

// The setting to defaults: a folder on a share that doesn't answer goes to Windows' default
// location for it, with %USERPROFILE% put back as Windows writes its defaults (Downloads' by
// the known-folder manager's default path); any other folder is left, a dry run writes
// nothing, and a backup stays as it was.
struct ToDefaultCase {
  const char* name;
  const char* tag;
  std::u16string value;
  std::string location;  // the folder's "User Shell Folders" value before
  bool answers;          // the share is offered and the redirector runs
  bool dryRun;
  YURescueAction action;
  std::string after;  // the value after
};

void PrintTo(const ToDefaultCase& c, std::ostream* os) { *os << c.name; }

const ToDefaultCase kToDefault[] = {
    {"Stranded", "pictures", u"My Pictures", kRoot + "\\Pics", false, false, YU_RESCUE_SET_DEFAULT,
     "%USERPROFILE%\\Pictures"},
    {"StrandedKnownFolder", "downloads", kDownloads, kRoot + "\\Pics", false, false, YU_RESCUE_SET_DEFAULT,
     "%USERPROFILE%\\Downloads"},
    {"StrandedOnAnotherServer", "pictures", u"My Pictures", "\\\\gone\\share\\Pics", true, false,
     YU_RESCUE_SET_DEFAULT, "%USERPROFILE%\\Pictures"},
    {"DryRun", "pictures", u"My Pictures", kRoot + "\\Pics", false, true, YU_RESCUE_SET_DEFAULT, kRoot + "\\Pics"},
    {"ShareAnswers", "pictures", u"My Pictures", kRoot + "\\Pics", true, false, YU_RESCUE_LEFT, kRoot + "\\Pics"},
    {"Local", "pictures", u"My Pictures", "D:\\Bilder", false, false, YU_RESCUE_LEFT, "D:\\Bilder"},
    {"DevicePath", "pictures", u"My Pictures", "\\\\?\\D:\\Bilder", false, false, YU_RESCUE_LEFT,
     "\\\\?\\D:\\Bilder"},
};

class ToDefault : public ShellTest, public testing::WithParamInterface<ToDefaultCase> {};

TEST_P(ToDefault, SetsAStrandedFolderToWindowsDefault) {
  const ToDefaultCase& c = GetParam();
  guest().settings.shares = {u"Pics"};
  guest().settings.redirectorRunning = c.answers;
  SetUsf(c.value, c.location);
  SetBackup(c.value, "D:\\Elsewhere");
  YURescueResult r;
  r.action = static_cast<YURescueAction>(99);
  r.location = r.backup = r.error = r.target = reinterpret_cast<char*>(1);  // poisoned: each must be written
  ASSERT_TRUE(YUPlatformRescueShellToDefault(c.tag, c.dryRun, &r));
  EXPECT_EQ(c.action, r.action) << Lines();
  EXPECT_EQ(c.location, r.location ? r.location : "(null)") << "the location it replaces";
  const std::string target = c.tag == std::string("downloads") ? "%USERPROFILE%\\Downloads" : "%USERPROFILE%\\Pictures";
  EXPECT_EQ(c.action == YU_RESCUE_SET_DEFAULT ? target : "(null)", r.target ? r.target : "(null)");
  EXPECT_EQ(nullptr, r.error);
  YUPlatformFreeRescueResult(&r);
  EXPECT_EQ(c.after, Usf(c.value));
  EXPECT_EQ("D:\\Elsewhere", Backup(c.value)) << "the backup stays";
}

INSTANTIATE_TEST_SUITE_P(Table, ToDefault, testing::ValuesIn(kToDefault),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ShellTest, ToDefaultOfAnUnknownTagOrAFolderThatCantBeReadWritesNothing) {
  YURescueResult r{YU_RESCUE_LEFT, nullptr, nullptr, nullptr, nullptr};
  EXPECT_FALSE(YUPlatformRescueShellToDefault("Pictures", false, &r));
  EXPECT_EQ(YU_RESCUE_LEFT, r.action);
  guest().settings.redirectorRunning = false;
  SetUsf(u"My Pictures", kRoot + "\\Pics");
  {
    kit::ScopedFault fault{"SHGetFolderPathW", E_FAIL, 2};  // the default's read
    ASSERT_TRUE(YUPlatformRescueShellToDefault("pictures", false, &r));
  }
  EXPECT_EQ(YU_RESCUE_FAILED, r.action);
  EXPECT_STREQ("Windows' default location for it can't be read", r.error);
  YUPlatformFreeRescueResult(&r);
  EXPECT_EQ(kRoot + "\\Pics", Usf(u"My Pictures"));
}

// A folder still on a share whose root the helper can't give: the step fails instead of
// overwriting the user's real backup with the share path.
TEST_F(ShellTest, BackupOfUncheckableFolderKeepsTheRealBackup) {
  SetUsf(u"My Pictures", "\\\\old\\root\\Pictures");
  SetBackup(u"My Pictures", "%USERPROFILE%\\Pictures");
  guest().settings.queryRoot.available = false;
  bool changed = false;
  EXPECT_FALSE(Redirect("pictures", "Share", &changed));
  EXPECT_EQ("%USERPROFILE%\\Pictures", Backup(u"My Pictures"));
  EXPECT_EQ("\\\\old\\root\\Pictures", Usf(u"My Pictures"));
}

TEST_F(ShellTest, BackupPrefersTheRecordedValueThenUnexpandsTheShellsAnswer) {
  SetUsf(u"My Pictures", "%USERPROFILE%\\Bilder");
  bool changed = false;
  ASSERT_TRUE(Redirect("pictures", "Share", &changed));
  EXPECT_EQ("%USERPROFILE%\\Bilder", Backup(u"My Pictures"));

  // Without a value the shell's default location is read and environment references put in.
  ASSERT_TRUE(RemoveValue(hkcu(), kUsf, u"My Video"));
  ASSERT_TRUE(Redirect("movies", "Share", &changed));
  EXPECT_EQ("%USERPROFILE%\\Videos", Backup(u"My Video"));
}

// ----- Share paths that don't fit MAX_PATH ----------------------------------------------------------

struct LengthCase {
  const char* name;
  std::string share;
  bool fits;
  std::u16string shares = u"";  // what %SHARES% expands to, for a root written as "%SHARES%"
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

std::string Times(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Below the default root (24 code units and a backslash), a share of 234 code units makes a
// path of 259, which fits MAX_PATH with its NUL.
const LengthCase kLengths[] = {
    {"Fits", std::string(234, 'x'), true},
    {"OneTooMany", std::string(235, 'x'), false},
    {"TwoByteCharactersCountOnce", Times("\xc3\xa9", 200), true},
    {"SurrogatePairsCountTwice", Times("\xf0\x9f\x98\x80", 118), false},
    {"EscapedFormCounts", std::string(79, '%'), false},  // each '%' becomes "^25"
    // Counted as Windows reads it back: a short root that expands to a long one.
    {"ExpandedRootCounts", "x", false, u"\\\\yeltsrv\\" + std::u16string(250, u'r')},
};

class ShareLengths : public ShellTest, public testing::WithParamInterface<std::tuple<const char*, LengthCase>> {};

// Too long a path strands the folder (the shell can't read it back), so the group fails before
// anything is written: no pin, no backup, no change. The rule is the same for every folder.
TEST_P(ShareLengths, PathsThatDontFitMaxPathAreRefusedBeforeAnythingIsWritten) {
  const auto& [tag, c] = GetParam();
  const std::u16string value = U16(yu::YUWin32LookupFolderTag(tag)->regValueName);
  const bool documents = std::string(tag) == "documents";
  if (documents) RemoveUsf(this, u"My Music");  // the redirect would pin it
  if (!c.shares.empty()) {
    guest().settings.environment.emplace_back(u"SHARES", c.shares);
    guest().settings.registryRoot.text = "%SHARES%";
  }
  const std::optional<std::string> before = Usf(value);
  bool changed = false;
  EXPECT_EQ(c.fits, Redirect(tag, c.share, &changed)) << Lines();
  EXPECT_EQ(c.fits, changed);
  if (c.fits) {
    EXPECT_EQ(kRoot + "\\" + yelt::EscapeShareName(c.share), ReadLocation(tag)) << "the shell reads it back";
    EXPECT_EQ(before, Backup(value));
    return;
  }
  EXPECT_EQ(before, Usf(value));
  EXPECT_FALSE(Backup(value));
  if (documents) {
    EXPECT_FALSE(Usf(u"My Music"));
  }
  EXPECT_FALSE(Called("SHSetFolderPathW") || Called("IKnownFolder::SetPath"));
  EXPECT_TRUE(Logged("YUPlatformRedirectShellToYelt: Share path too long for special windows folder " + U8(value) +
                     ".\n"))
      << Lines();
}

const char* const kAllTags[] = {"desktop", "pictures", "documents", "music", "downloads", "movies"};

INSTANTIATE_TEST_SUITE_P(Table, ShareLengths,
                         testing::Combine(testing::ValuesIn(kAllTags), testing::ValuesIn(kLengths)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).name;
                         });

// ----- What the folder steps hand to Windows ------------------------------------------------------

// Locations are read unverified (CSIDL_FLAG_DONT_VERIFY, KF_FLAG_DONT_VERIFY) and set without
// flags, the known-folder manager is made with CLSCTX_ALL, and backups are REG_EXPAND_SZ.
TEST_F(ShellTest, FolderCallsCarryTheFlagsTheStepsName) {
  const std::string kKfm =
      "{4DF0C730-DF9D-4AE3-9153-AA6B82E9795A}, null, 0x17, {8BE2D872-86AA-4D47-B776-32CCA40C7018}";
  const std::string kBackupKey = R"("Software\Orlavi, Inc.\Orlavi Tools\Yelt Usability\Shell Folder Backup")";
  const std::string kShare = "\"" + kRoot + "\\Share\"";
  struct Row {
    const char* tag;
    CallArgs redirect;
    CallArgs restore;
  };
  const Row rows[] = {
      {"pictures",
       {{"SHGetFolderPathW", "0x4027, 0x0"},
        {"WinReg_SetSZEx", kBackupKey + R"(, "My Pictures", "%USERPROFILE%\Pictures", 2)"},
        {"SHGetFolderPathW", "0x4027, 0x0"},
        {"SHSetFolderPathW", "0x27, null, 0x0, " + kShare}},
       {{"SHGetFolderPathW", "0x4027, 0x0"}, {"SHSetFolderPathW", R"(0x27, null, 0x0, "%USERPROFILE%\Pictures")"}}},
      {"downloads",
       {{"CoCreateInstance", kKfm},
        {"IKnownFolder::GetPath", "0x4000"},
        {"WinReg_SetSZEx", kBackupKey + R"(, "{374DE290-123F-4565-9164-39C4925E467B}", "%USERPROFILE%\Downloads", 2)"},
        {"CoCreateInstance", kKfm},
        {"IKnownFolder::GetPath", "0x4000"},
        {"CoCreateInstance", kKfm},
        {"IKnownFolder::SetPath", "0x0, " + kShare}},
       {{"CoCreateInstance", kKfm},
        {"IKnownFolder::GetPath", "0x4000"},
        {"CoCreateInstance", kKfm},
        {"IKnownFolder::SetPath", R"(0x0, "%USERPROFILE%\Downloads")"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    // Without a value of its own the backup comes from the shell's (or manager's) answer.
    ASSERT_TRUE(RemoveValue(hkcu(), kUsf, U16(yu::YUWin32LookupFolderTag(r.tag)->regValueName)));
    bool changed = false;
    kit::ClearTrace();
    ASSERT_TRUE(Redirect(r.tag, "Share", &changed)) << Lines();
    ExpectCallsInOrder(r.redirect);
    kit::ClearTrace();
    ASSERT_TRUE(Restore(r.tag, &changed)) << Lines();
    ExpectCallsInOrder(r.restore);
  }
}

// ----- Later Windows: redirect then restore gives back exactly what each folder had -----------

TEST_F(ShellTest, RedirectThenRestoreGivesBackEveryLocationExactly) {
  const char* tags[] = {"desktop", "pictures", "documents", "music", "downloads", "movies"};
  SetUsf(u"My Pictures", "D:\\Bilder");  // one without environment references
  std::map<std::string, std::optional<std::string>> before;
  for (const char* tag : tags) before[tag] = Usf(U16(yu::YUWin32LookupFolderTag(tag)->regValueName));
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    bool changed = false;
    ASSERT_TRUE(Redirect(tag, std::string("Share ") + tag, &changed)) << Lines();
    EXPECT_TRUE(changed);
    EXPECT_EQ(kRoot + "\\Share " + tag, Usf(U16(yu::YUWin32LookupFolderTag(tag)->regValueName)));
  }
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    bool changed = false;
    ASSERT_TRUE(Restore(tag, &changed)) << Lines();
    EXPECT_TRUE(changed);
  }
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    const std::u16string value = U16(yu::YUWin32LookupFolderTag(tag)->regValueName);
    EXPECT_EQ(before[tag], Usf(value));
    EXPECT_FALSE(Backup(value));
  }
  EXPECT_TRUE(Logged("YUWin32SetMyMusicKeyIfEnablingDocuments: My Music key exists.\n")) << Lines();
  EXPECT_FALSE(RdrCount());
}

// ----- Windows XP: My Music pinned before Documents moves, and the redirect count ------------------

class XpShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    guest().settings.layout = win32emu::Layout::WinXP;
    guest().settings.osType = OLTOOLS_OS_WINXP;
    win32emu::SeedDefaultRegistry();
    oltools::test::ResetForTest();
  }
};

TEST_F(XpShellTest, MediaFoldersArePinnedBeforeDocumentsMoves) {
  ASSERT_FALSE(Usf(u"My Music"));
  bool changed = false;
  kit::ClearTrace();
  ASSERT_TRUE(Redirect("documents", "Docs", &changed)) << Lines();
  EXPECT_TRUE(changed);
  // Each pin is read by CSIDL (13, 39, 14) and written before Documents is backed up and moved.
  // All three are read and checked before any is written.
  ExpectCallsInOrder({{"SHGetFolderPathW", "0x400d, 0x0"},
                      {"SHGetFolderPathW", "0x4027, 0x0"},
                      {"SHGetFolderPathW", "0x400e, 0x0"},
                      {"WinReg_SetSZEx", R"("My Music", "%USERPROFILE%\My Documents\My Music", 2)"},
                      {"WinReg_SetSZEx", R"("My Pictures", "%USERPROFILE%\My Documents\My Pictures", 2)"},
                      {"WinReg_SetSZEx", R"("My Video", "%USERPROFILE%\My Documents\My Videos", 2)"},
                      {"WinReg_SetSZEx", R"(Shell Folder Backup", "Personal", "%USERPROFILE%\My Documents", 2)"},
                      {"SHSetFolderPathW", "0x5, null, 0x0, \"" + kRoot + "\\Docs\""}});
  EXPECT_EQ(kRoot + "\\Docs", Usf(u"Personal"));
  EXPECT_EQ("%USERPROFILE%\\My Documents\\My Music", Usf(u"My Music"));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), ValueType(hkcu(), kUsf, u"My Music"));
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), ValueType(hkcu(), kUsf, u"My Video"));
  EXPECT_EQ("%USERPROFILE%\\My Documents", Backup(u"Personal"));
  const std::string documents = "C:\\Documents and Settings\\user\\My Documents";
  EXPECT_EQ(documents + "\\My Music", ReadLocation("music"));
  EXPECT_EQ(documents + "\\My Pictures", ReadLocation("pictures"));
  EXPECT_EQ(documents + "\\My Videos", ReadLocation("movies"));
  struct Pin {
    const char* op;
    const char* folder;
    const char* tag;
  };
  for (const Pin& p : {Pin{"YUWin32SetMyMusicKeyIfEnablingDocuments", "My Music", "music"},
                       Pin{"YUWin32SetMyPicturesKeyIfEnablingDocuments", "My Pictures", "pictures"},
                       Pin{"YUWin32SetMyVideoKeyIfEnablingDocuments", "My Video", "movies"}}) {
    EXPECT_TRUE(Logged(std::string(p.op) + ": " + p.folder + " shell folder path of " + ReadLocation(p.tag) + "\n"))
        << Lines();
  }

  const std::string key = "Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability";
  EXPECT_TRUE(Logged("YUWin32QueryShellRedirCount: No WinXP key " + key + " value RdrCount\n")) << Lines();
  EXPECT_TRUE(Logged("YUWin32UpdateShellRedirCount:(1) No WinXP key " + key + " value RdrCount\n"));
  EXPECT_TRUE(Logged("YUWin32UpdateShellRedirCount:(1) Set WinXP key " + key + " value RdrCount to 1\n"));
  EXPECT_EQ(1u, RdrCount());

  // Again to the same share: nothing changes; Documents is on a share, so nothing is pinned;
  // the count stays.
  ASSERT_TRUE(Redirect("documents", "Docs", &changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(Logged("YUPlatformRedirectShellToYelt: My Documents points at a share. Its folders are not pinned.\n"))
      << Lines();
  EXPECT_EQ("%USERPROFILE%\\My Documents\\My Music", Usf(u"My Music"));
  EXPECT_EQ(1u, RdrCount());

  ASSERT_TRUE(Restore("documents", &changed)) << Lines();
  EXPECT_TRUE(changed);
  EXPECT_EQ("%USERPROFILE%\\My Documents", Usf(u"Personal"));
  EXPECT_EQ("%USERPROFILE%\\My Documents\\My Music", Usf(u"My Music")) << "a restore keeps the pin";
  EXPECT_EQ(0u, RdrCount());
}

// Pictures and Videos that followed Documents keep their own locations: after Documents has
// moved they are still local, so a redirect backs them up and a restore brings them back.
TEST_F(XpShellTest, PicturesAndVideosKeepTheirBackupsAfterDocumentsMoved) {
  const std::string documents = "C:\\Documents and Settings\\user\\My Documents";
  bool changed = false;
  ASSERT_TRUE(Redirect("documents", "Docs", &changed)) << Lines();
  ASSERT_TRUE(Redirect("pictures", "Pics", &changed)) << Lines();
  ASSERT_TRUE(Redirect("movies", "Vids", &changed)) << Lines();
  EXPECT_EQ("%USERPROFILE%\\My Documents\\My Pictures", Backup(u"My Pictures"));
  EXPECT_EQ("%USERPROFILE%\\My Documents\\My Videos", Backup(u"My Video"));
  for (const char* tag : {"pictures", "movies", "documents"}) {
    SCOPED_TRACE(tag);
    ASSERT_TRUE(Restore(tag, &changed)) << Lines();
    EXPECT_TRUE(changed);
  }
  EXPECT_EQ(documents, ReadLocation("documents"));
  EXPECT_EQ(documents + "\\My Pictures", ReadLocation("pictures"));
  EXPECT_EQ(documents + "\\My Videos", ReadLocation("movies"));
  EXPECT_EQ(documents + "\\My Music", ReadLocation("music"));
  EXPECT_FALSE(Logged("Could not set special windows folder")) << Lines();
}

// A pin writes a location only when Documents is local (by the backup step's decision) and
// the folder's own location lies below neither root: a pin onto a share would hold the
// folder there after Documents comes back. When Documents points at a share nothing is
// pinned: the three follow it, and its restore brings them back.
struct PinCase {
  const char* name;
  std::optional<std::string> documents = std::nullopt;  // nullopt: as the fresh profile has it
  std::optional<std::string> backup = std::nullopt;     // Documents' backup
  std::vector<std::string> record = {};                 // where the plugin put Documents
  std::optional<std::string> mru = std::nullopt;
  bool queryRootAvailable = true;
  bool answer = false;
  bool pinned = false;  // My Music, My Pictures and My Video get values of their own
  const char* message = nullptr;
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

const char kNotPinned[] =
    "YUPlatformRedirectShellToYelt: My Documents points at a share. Its folders are not pinned.\n";
const std::string kXpDocuments = "%USERPROFILE%\\My Documents";

const PinCase kPins[] = {
    {.name = "Local", .answer = true, .pinned = true},
    {.name = "BelowTheRoot", .documents = kRoot + "\\Old", .answer = true, .message = kNotPinned},
    {.name = "BelowTheRememberedRoot", .documents = kOtherRoot + "\\Old", .mru = kOtherRoot, .answer = true,
     .message = kNotPinned},
    {.name = "BelowTheRememberedRootWithoutRoot", .documents = kOtherRoot + "\\Old", .mru = kOtherRoot,
     .queryRootAvailable = false, .answer = true, .message = kNotPinned},
    // On a drive, Documents and its folders are local whatever the root.
    {.name = "LocalWithoutRoot", .queryRootAvailable = false, .answer = true, .pinned = true},
    // Documents on a share of its own (no backup) would be backed up, but the folders in it
    // can't be told from ones on the shared-folders root: nothing is pinned and Documents stays.
    {.name = "OnAShareWithoutRoot", .documents = std::string("\\\\hostsrv\\Shares\\Docs"), .queryRootAvailable = false,
     .message = "UncPathContainsYeltShare: Cannot get YELT Default Root Path.\n"},
    // The pins' own test knows neither of these; Documents' decision does.
    {.name = "OnAnOldRootOfTheServer", .documents = std::string("\\\\yeltsrv\\Old\\D"), .backup = kXpDocuments,
     .answer = true, .message = kNotPinned},
    // Beside the root, not below it: Documents is backed up and the folders in it are pinned.
    {.name = "BesideTheRoot", .documents = std::string("\\\\yeltsrv\\Shared Folders Old\\user"), .answer = true,
     .pinned = true},
    {.name = "AtAPathThePluginSetOnAnotherServer", .documents = std::string("\\\\otherhost\\Shared Folders\\D"),
     .backup = kXpDocuments, .record = {"\\\\otherhost\\Shared Folders\\D"}, .answer = true, .message = kNotPinned},
};

class Pins : public XpShellTest, public testing::WithParamInterface<PinCase> {};

TEST_P(Pins, WriteOnlyLocationsKnownToBeLocal) {
  const PinCase& c = GetParam();
  if (c.documents) SetUsf(u"Personal", *c.documents);
  if (c.backup) SetBackup(u"Personal", *c.backup);
  if (!c.record.empty()) SetRecord(u"Personal", c.record);
  if (c.mru) SetMru(*c.mru);
  guest().settings.queryRoot.available = c.queryRootAvailable;
  const std::optional<std::string> before = Usf(u"Personal");
  bool changed = false;
  EXPECT_EQ(c.answer, Redirect("documents", "Docs", &changed)) << Lines();
  EXPECT_EQ(c.answer ? kRoot + "\\Docs" : before, Usf(u"Personal"));
  for (const char16_t* value : {u"My Music", u"My Pictures", u"My Video"}) {
    SCOPED_TRACE(U8(value));
    EXPECT_EQ(c.pinned, Usf(value).has_value()) << Usf(value).value_or("");
  }
  if (c.message) {
    EXPECT_TRUE(Logged(c.message)) << Lines();
  }
  if (!c.backup) return;
  // Documents' restore brings the three back with it: none is left on a share.
  guest().settings.queryRoot.available = true;
  ASSERT_TRUE(Restore("documents", &changed)) << Lines();
  EXPECT_EQ(c.backup, Usf(u"Personal"));
  for (const char* tag : {"music", "pictures", "movies"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(0u, ReadLocation(tag).rfind("C:\\", 0)) << ReadLocation(tag);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Pins, testing::ValuesIn(kPins),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(XpShellTest, CountWrapsAndOnlyChangesCount) {
  SetRdrCount(0);
  SetUsf(u"My Pictures", kRoot + "\\P");
  SetBackup(u"My Pictures", "C:\\orig");
  bool changed = false;
  ASSERT_TRUE(Restore("pictures", &changed)) << Lines();
  EXPECT_EQ(4294967295u, RdrCount());
  EXPECT_TRUE(Logged(
      "YUWin32UpdateShellRedirCount:(0) Set WinXP key Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability value "
      "RdrCount to -1\n"))
      << Lines();
  ASSERT_TRUE(Restore("pictures", &changed));  // now local: no change, no count
  EXPECT_FALSE(changed);
  EXPECT_EQ(4294967295u, RdrCount());
  ASSERT_TRUE(Redirect("pictures", "P", &changed));
  EXPECT_EQ(0u, RdrCount());
}

// The rescue sets a folder back as the restore does, the count lowered with it; a dry run
// leaves the count.
TEST_F(XpShellTest, RescueLowersTheCountAsARestoreDoes) {
  SetRdrCount(3);
  SetUsf(u"My Pictures", kRoot + "\\P");
  SetBackup(u"My Pictures", "C:\\orig");
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    YURescueResult r{};
    ASSERT_TRUE(YUPlatformRescueShell("pictures", dryRun, &r));
    EXPECT_EQ(YU_RESCUE_SET_BACK, r.action);
    YUPlatformFreeRescueResult(&r);
    EXPECT_EQ(dryRun ? 3u : 2u, RdrCount());
  }
  EXPECT_EQ("C:\\orig", Usf(u"My Pictures"));
}

// The setting to defaults lowers the count as the rescue's setting back does; on Windows XP the
// default lies inside the default Documents.
TEST_F(XpShellTest, ToDefaultLowersTheCount) {
  SetRdrCount(1);
  guest().settings.redirectorRunning = false;
  SetUsf(u"My Pictures", kRoot + "\\Pics");
  YURescueResult r{};
  ASSERT_TRUE(YUPlatformRescueShellToDefault("pictures", false, &r));
  EXPECT_EQ(YU_RESCUE_SET_DEFAULT, r.action) << Lines();
  YUPlatformFreeRescueResult(&r);
  EXPECT_EQ("%USERPROFILE%\\My Documents\\My Pictures", Usf(u"My Pictures"));
  EXPECT_EQ(0u, RdrCount());
}

TEST_F(XpShellTest, FirstRestoreWithoutCountWritesZero) {
  SetUsf(u"My Pictures", kRoot + "\\P");
  SetBackup(u"My Pictures", "C:\\orig");
  bool changed = false;
  ASSERT_TRUE(Restore("pictures", &changed));
  EXPECT_EQ(0u, RdrCount());
  EXPECT_TRUE(Logged(
      "YUWin32UpdateShellRedirCount:(0) No WinXP key Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability value "
      "RdrCount\n"));
}

TEST_F(XpShellTest, CountBelowAUsersPrefixUnderHkeyUsers) {
  std::string sid = U8(guest().settings.userSid);
  SetRdrCount(7);
  DWORD count = 0;
  ASSERT_TRUE(yu::YUWin32QueryShellRedirCount(HKEY_USERS, sid.c_str(), &count)) << Lines();
  EXPECT_EQ(7u, count);
  ASSERT_TRUE(yu::YUWin32UpdateShellRedirCount(HKEY_USERS, sid.c_str(), true)) << Lines();
  EXPECT_EQ(8u, RdrCount());
  EXPECT_TRUE(Logged("YUWin32UpdateShellRedirCount:(1) Set WinXP key " + sid +
                     "\\Software\\Orlavi, Inc.\\Orlavi Tools\\Yelt Usability value RdrCount to 8\n"))
      << Lines();
}

TEST_F(ShellTest, CountIsNeitherReadNorWrittenOffXp) {
  for (int32_t os : {OLTOOLS_OS_WIN7, OLTOOLS_OS_WIN2003, OLTOOLS_OS_UNKNOWN}) {
    SCOPED_TRACE(os);
    guest().settings.osType = os;
    SetRdrCount(5);
    DWORD count = 99;
    EXPECT_EQ(os != OLTOOLS_OS_UNKNOWN, yu::YUWin32QueryShellRedirCount(HKEY_CURRENT_USER, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(os != OLTOOLS_OS_UNKNOWN, yu::YUWin32UpdateShellRedirCount(HKEY_CURRENT_USER, nullptr, true));
    EXPECT_EQ(5u, RdrCount());
  }
}

// ----- Hostile share names stay inside their share ----------------------------------------------

class HostileNames : public ShellTest, public testing::WithParamInterface<std::tuple<Folder, std::string>> {};

TEST_P(HostileNames, NeverLeaveTheirShareAndReadBackAsSet) {
  const auto& [folder, share] = GetParam();
  bool changed = false;
  ASSERT_TRUE(Redirect(folder.tag, share, &changed)) << Lines();
  const std::optional<std::string> stored = Usf(folder.value);
  ASSERT_TRUE(stored);
  ASSERT_EQ(0u, stored->rfind(kRoot + "\\", 0)) << *stored;
  std::string component = stored->substr(kRoot.size() + 1);
  EXPECT_EQ(std::string::npos, component.find_first_of("\\/:%*?\"<>|")) << component;
  EXPECT_NE(".", component);
  EXPECT_NE("..", component);
  std::string decoded;
  ASSERT_TRUE(yelt::UnescapeShareName(component, &decoded)) << component;
  EXPECT_EQ(share, decoded);
  EXPECT_EQ(*stored, ReadLocation(folder.tag)) << "nothing expanded";
}

const std::string kHostile[] = {"a\\b",   "..\\..\\C$", "..",     ".",          "%USERPROFILE%", "x:y",
                                "trail.", "trail ",     "a/b/../c", "\xff\xfe", "日本語",       "^5C"};

INSTANTIATE_TEST_SUITE_P(Names, HostileNames,
                         testing::Combine(testing::ValuesIn(kFolders), testing::ValuesIn(kHostile)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).tag) + "_" + std::to_string(i.index);
                         });

}  // namespace
