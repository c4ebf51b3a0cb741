// Stub.
#include "mapRootShare.h"
namespace yu {
bool YUPlatformMapRootShare() { return false; }
bool YUPlatformUnmapRootShare() { return false; }
}
