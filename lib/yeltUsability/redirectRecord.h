// The record of where the plugin put each folder: the share paths it set for the folder while
// the folder's backup is kept (the most recent, and the present one), so that a folder still
// at one of them is known to be the plugin's doing whichever root it was made from.
#pragma once

#include <string>
#include <vector>

#include "yuWindows.h"

namespace yu {

// The folder's recorded paths (UTF-8, environment references expanded) into *paths;
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there is no record (*paths then empty), or the
// registry's (or ERROR_INVALID_DATATYPE, ERROR_NO_UNICODE_TRANSLATION, or the expansion's)
// code when it can't be read.
LONG ReadRedirects(const char* valueName, std::vector<std::string>* paths);

// How many paths the record keeps besides the folder's present location and the path being
// set: the most recent ones.
constexpr size_t kRecordedOthers = 16;

// Adds the path, as Windows reads it back (expanded), to the folder's record, or makes the
// record hold only it when `fresh` (a new backup was just written, so the paths of any
// earlier one no longer belong). `present` is the folder's location as read back: it stays in
// the record when the record holds it (the plugin set it), and of the others only the
// kRecordedOthers most recent stay. A record that can't be read is written anew, with the
// present location when it is a UNC path. Nothing is written when the record holds the path
// already and is within that bound. ERROR_SUCCESS or the failing call's code.
LONG AddRedirect(const char* valueName, const char* present, const char* path, bool fresh);

// Drops the folder's record; ERROR_SUCCESS also when there was none.
LONG DeleteRedirects(const char* valueName);

// True when the location equals one of the paths, letter case aside (no separator folding).
bool AmongRedirects(const char* location, const std::vector<std::string>& paths);

}  // namespace yu
