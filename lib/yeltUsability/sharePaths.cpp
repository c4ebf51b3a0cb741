// Stub.
#include "sharePaths.h"
namespace yu {
const char kDefaultRootShare[] = "\\\\yeltsrv\\Shared Folders";
WCHAR* GetSharesDefaultRootPathW() { return nullptr; }
char* YeltShareToUncPath(const char*) { return nullptr; }
bool UncPathContainsYeltShare(const char*) { return false; }
bool UncPathContainsMRURootShare(const char*) { return false; }
bool UncPathHasPrefix(const char*, const char*) { return false; }
}
