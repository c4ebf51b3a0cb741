// Locations as Windows reads them back: environment references expanded, and what counts as
// an absolute location, a share root and a path below one.
#pragma once

#include <string>

#include "yuWindows.h"

namespace yu {

// The text with its environment references expanded, as Windows expands a REG_EXPAND_SZ
// folder value (ExpandEnvironmentStringsW; an unknown reference stays as written); a text
// without "%" is taken as it is. False, with the code in *err, when a text with one isn't
// valid UTF-8 or can't be expanded.
bool ExpandLocation(const char* text, std::string* expanded, DWORD* err);

// An absolute location, as Windows reads it without a current drive or directory: a drive
// letter with ":\" (also behind "\\?\"), or "\\server\share" (also as "\\?\UNC\server\share").
// Forward slashes don't count, and neither do device paths ("\\.\").
bool IsAbsoluteLocation(const char* path);

// The UNC half of that test: "\\server\share" with non-empty names, optionally followed by
// "\" and further names, or its "\\?\UNC\" form. What a share root must be.
bool IsAbsoluteUncLocation(const char* path);

// How a path is tested against a root: as a plain prefix over code points (any continuation
// counts, also one that makes a longer name of the root's last component), or on whole
// components (the root, without a trailing "\", followed by "\" or the end). Letter case
// counts either way.
enum class RootMatch { kTextual, kWholeComponents };

bool LiesBelow(const char* path, const char* root, RootMatch match);

}  // namespace yu
