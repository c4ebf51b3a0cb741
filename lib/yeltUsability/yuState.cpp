// Stub.
#include "yuState.h"
namespace yu {
void YUPlatformSetLogOffTexts(const char*, const char*) {}
bool YUPlatformInit() { return false; }
const YUFolderTagEntry* YUWin32LookupFolderTag(const char*) { return nullptr; }
bool YUPlatformCanRedirectShell() { return false; }
const WCHAR* LogOffMessage() { return nullptr; }
const WCHAR* LogOffTitle() { return nullptr; }
void ResetStateForTest() {}
}
