// The drive mapping of the shared-folders root.
#pragma once

namespace yu {

bool YUPlatformMapRootShare();
bool YUPlatformUnmapRootShare();

}  // namespace yu
