// The one decision of whether a folder points at a share the plugin put it on, as the backup
// step, the restore and the rescue make it (and `show`, through the rescue's dry run), with
// what it reads: the folder's location as Windows reads it back, the roots, the backup and the
// record of where the plugin put the folder.
#pragma once

#include <string>

#include "sharePaths.h"
#include "uniqueRes.h"
#include "yuState.h"
#include "yuWindows.h"

namespace yu {

// "what (error N)": a failure's reason, for a rescue's result.
std::string ErrorText(const char* what, long code);
// "what (0xHHHHHHHH)": a COM call's failure, likewise.
std::string HResultText(const char* what, HRESULT hr);

// Text from the registry for a one-line report: control characters as \xHH.
std::string OneLine(const char* text);

// The folder's backup record, read at most once per decision.
class FolderBackup {
 public:
  // False when it exists but can't be read (logged with the reporting operation's name, and
  // said in *why when given); Text() is then null, as it is when there is none.
  bool Read(const char* op, const YUFolderTagEntry* entry, std::string* why);
  const char* Text() const { return text_.Get(); }

 private:
  bool read_ = false;
  LONG err_ = ERROR_SUCCESS;
  UniqueCStr text_;
};

// How a location is tested against a root. The restore and the rescue take the root's text as
// a plain prefix; so does the backup step for a folder with a backup, so that no kept backup
// is ever overwritten. For a folder without one the backup step asks for whole components:
// backing it up overwrites nothing, and a folder of the user's own beside the root
// ("\\srv\Shared Folders Old\user") is then backed up instead of moved without one.
enum class RootTest { kTextual, kWholeWithoutBackup };

// A shared-folders root that can't be had, where it would decide, leaves the folder unknown
// for every caller alike: a rescue that took it as not below would leave a folder the plugin
// may have put there.
struct JudgeRules {
  RootTest rootTest;
};

constexpr JudgeRules kBackupRules{RootTest::kWholeWithoutBackup};
constexpr JudgeRules kRestoreRules{RootTest::kTextual};
constexpr JudgeRules kRescueRules{RootTest::kTextual};

// The one decision of whether the folder at `location` points at a share, as the backup step,
// the restore and the rescue make it, on the location as Windows reads it back. A drive path
// is local whatever the roots. A UNC path points at a share below either root (the remembered
// root share, then the shared-folders root); else, only while a backup is kept (without one
// it is the user's own), on the redirector's own server (left there by a root that has changed
// since) or at one of the share paths the plugin recorded for the folder. Unknown when the
// location is no absolute location (and none the plugin recorded), the backup, or the record
// where it would decide, can't be read, or the shared-folders root can't be had where it
// would decide. The backup, when it was read, is left in *backup; *why (when given) says what
// couldn't be read; *rootMissing (when given) is set when it is the shared-folders root that
// can't be had and nothing else decided.
Standing Judge(const char* op, const YUFolderTagEntry* entry, const char* location, const JudgeRules& rules,
               FolderBackup* backup, std::string* why, bool* rootMissing = nullptr);

}  // namespace yu
