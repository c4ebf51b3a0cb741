// Share paths below the shared-folders root that the share helper names.
#pragma once

#include "yuWindows.h"

namespace yu {

// The redirector's default shared-folders root (used when no remembered root share reads).
extern const char kDefaultRootShare[];

WCHAR* GetSharesDefaultRootPathW();
char* YeltShareToUncPath(const char* share);
bool UncPathContainsYeltShare(const char* path);
bool UncPathHasPrefix(const char* path, const char* prefix);

// What the share path operations know beyond their published answers, for the library's own
// steps that must tell "not below the root" from "the root can't be had".
enum class RootCheck {
  kBelow,     // the path lies below the shared-folders root
  kNotBelow,  // it doesn't
  kNoRoot,    // the shared-folders root can't be had (logged as UncPathContainsYeltShare does)
};

// The test behind UncPathContainsYeltShare, with its three outcomes.
RootCheck CheckBelowYeltShare(const char* path);

// True when the path is a UNC path on the shared-folders redirector's own server (the server
// of the default root), whichever share of it; server names compare without regard to letter
// case, as Windows compares them.
bool OnRedirectorServer(const char* path);

}  // namespace yu
