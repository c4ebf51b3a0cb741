// Stub.
#include "sharePaths.h"
namespace yu {
WCHAR* GetSharesMRURootPathW() { return nullptr; }
bool SetSharesMRURootPathW(const WCHAR*) { return false; }
}
