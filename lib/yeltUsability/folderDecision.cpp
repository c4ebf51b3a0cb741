// The folder decision and what it reads.
#include "folderDecision.h"

#include <cstdio>
#include <vector>

#include "locations.h"
#include "mapLinkRootShare/rootShare.h"
#include "oltools/oltools.h"
#include "pluginKeys.h"
#include "redirectRecord.h"

namespace yu {

std::string ErrorText(const char* what, long code) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (error %ld)", what, code);
  return buf;
}

std::string HResultText(const char* what, HRESULT hr) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (0x%08x)", what, static_cast<unsigned>(hr));
  return buf;
}

std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) {
      out += *p;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  }
  return out;
}

bool FolderBackup::Read(const char* op, const YUFolderTagEntry* entry, std::string* why) {
  if (read_) return err_ == ERROR_SUCCESS || err_ == ERROR_FILE_NOT_FOUND;
  read_ = true;
  char* text = nullptr;
  err_ = WinReg_GetSZEx(HKEY_CURRENT_USER, kBackupKey.c_str(), entry->regValueName, 0, &text, nullptr);
  text_.Reset(text);
  if (err_ == ERROR_SUCCESS || err_ == ERROR_FILE_NOT_FOUND) return true;
  Debug("%s: Could not read the backup of special windows folder %s, err = %d\n", op, entry->regValueName,
        static_cast<int>(err_));
  if (why != nullptr) *why = ErrorText("the backup record can't be read", err_);
  return false;
}

namespace {

// Whether the path lies below the root by the rules' test; a match of the text alone that
// isn't one on whole components asks for the backup (unknown when it can't be read).
Standing BelowRoot(const char* op, const YUFolderTagEntry* entry, const std::string& path, const std::string& root,
                   RootTest test, FolderBackup* backup, std::string* why) {
  if (!LiesBelow(path.c_str(), root.c_str(), RootMatch::kTextual)) return Standing::kLocal;
  if (test == RootTest::kTextual || LiesBelow(path.c_str(), root.c_str(), RootMatch::kWholeComponents)) {
    return Standing::kOnShare;
  }
  if (!backup->Read(op, entry, why)) return Standing::kUnknown;
  return backup->Text() != nullptr ? Standing::kOnShare : Standing::kLocal;
}

// True when the path is one of the share paths recorded for the folder; false, logged and
// said in *why, when the record can't be read (*unreadable is then set).
bool AtRecordedPath(const char* op, const YUFolderTagEntry* entry, const std::string& path, bool* unreadable,
                    std::string* why) {
  std::vector<std::string> paths;
  LONG err = ReadRedirects(entry->regValueName, &paths);
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) {
    Debug("%s: Could not read the share paths recorded for special windows folder %s, err = %d\n", op,
          entry->regValueName, static_cast<int>(err));
    if (why != nullptr) *why = ErrorText("the record of where the plugin put it can't be read", err);
    *unreadable = true;
    return false;
  }
  return AmongRedirects(path.c_str(), paths);
}

// A text that is no location (empty, relative, a device path) can't be judged, save one the
// plugin set itself while the backup is kept (an older build set relative share paths): that
// one points at a share.
Standing JudgeNoLocation(const char* op, const YUFolderTagEntry* entry, const char* location, const std::string& path,
                         FolderBackup* backup, std::string* why) {
  if (!backup->Read(op, entry, why)) return Standing::kUnknown;
  bool unreadable = false;
  if (backup->Text() != nullptr && AtRecordedPath(op, entry, path, &unreadable, why)) return Standing::kOnShare;
  if (unreadable) return Standing::kUnknown;
  Debug("%s: Could not get special windows folder %s.\n", op, entry->regValueName);
  if (why != nullptr) *why = "the location \"" + OneLine(location) + "\" is not an absolute location";
  return Standing::kUnknown;
}

}  // namespace

Standing Judge(const char* op, const YUFolderTagEntry* entry, const char* location, const JudgeRules& rules,
               FolderBackup* backup, std::string* why, bool* rootMissing) {
  std::string path;
  DWORD expandErr = ERROR_SUCCESS;
  if (!ExpandLocation(location, &path, &expandErr)) {
    Debug("%s: Could not expand special windows folder %s, err = %d\n", op, entry->regValueName,
          static_cast<int>(expandErr));
    if (why != nullptr) *why = ErrorText("the location's environment references can't be expanded", expandErr);
    return Standing::kUnknown;
  }
  if (!IsAbsoluteLocation(path.c_str())) return JudgeNoLocation(op, entry, location, path, backup, why);
  if (!IsAbsoluteUncLocation(path.c_str())) return Standing::kLocal;  // a drive: no root is one
  Standing remembered = BelowRoot(op, entry, path, RememberedRootShare(), rules.rootTest, backup, why);
  if (remembered != Standing::kLocal) return remembered;
  std::string root;
  const bool haveRoot = GetQueryRoot(&root);
  if (haveRoot) {
    Standing below = BelowRoot(op, entry, path, root, rules.rootTest, backup, why);
    if (below != Standing::kLocal) return below;
  }
  if (!backup->Read(op, entry, why)) return Standing::kUnknown;
  if (backup->Text() == nullptr) return Standing::kLocal;
  if (OnRedirectorServer(path.c_str())) return Standing::kOnShare;
  bool unreadable = false;
  if (AtRecordedPath(op, entry, path, &unreadable, why)) return Standing::kOnShare;
  if (unreadable) return Standing::kUnknown;
  if (!haveRoot) {
    if (why != nullptr) *why = "the shared-folders root can't be had to tell whether it lies below it";
    if (rootMissing != nullptr) *rootMissing = true;
    return Standing::kUnknown;
  }
  return Standing::kLocal;
}

}  // namespace yu
