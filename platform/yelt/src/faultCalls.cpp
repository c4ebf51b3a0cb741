// The share helper calls that kit::Fault can fail, by the names they ask it with.
#include "testkit/kit.h"

namespace {

const kit::CallCatalog kCalls{
    "YeltHlpr_QuerySharesDefaultRootPath", "YeltHlpr_ReadRegistryDefaultRootPath", "YeltEscape_GetSize",
    "YeltEscape_Do",
};

}  // namespace
