// Share paths below the shared-folders root that the share helper names.
#pragma once

#include <string>

#include "locations.h"
#include "yuWindows.h"

namespace yu {

// The redirector's default shared-folders root (used when no remembered root share reads).
extern const char kDefaultRootShare[];

WCHAR* GetSharesDefaultRootPathW();
char* YeltShareToUncPath(const char* share);
bool UncPathContainsYeltShare(const char* path);
bool UncPathHasPrefix(const char* path, const char* prefix);

// Where a location stands against the shares: the answer of the library's tests of a location
// that can fail to tell, and of the decision that all its tests add up to.
enum class Standing {
  kOnShare,  // it points at a share
  kLocal,    // it doesn't
  kUnknown,  // it can't be told (what would decide can't be had or read)
};

// The shared-folders root (Query source) with its environment references expanded; false,
// logged as UncPathContainsYeltShare logs it, when it can't be had or is no share root.
bool GetQueryRoot(std::string* root);

// The test behind UncPathContainsYeltShare, for the library's own steps that must tell "not
// below the shared-folders root" (kLocal) from "the root can't be had" (kUnknown, logged as
// UncPathContainsYeltShare logs it). The path is given as Windows reads it back (expanded).
Standing CheckBelowYeltShare(const char* path, RootMatch match);

// True when the path is a UNC path on the shared-folders redirector's own server (the server
// of the default root), whichever share of it; server names compare without regard to letter
// case, as Windows compares them.
bool OnRedirectorServer(const char* path);

}  // namespace yu
