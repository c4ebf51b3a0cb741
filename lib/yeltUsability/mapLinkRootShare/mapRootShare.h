// The drive mapping of the shared-folders root.
#pragma once

namespace yu {

bool MapRootShare();
bool UnmapRootShare();

}  // namespace yu
