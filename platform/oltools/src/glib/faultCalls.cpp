// The GLib part's calls that kit::Fault can fail, by the names they ask it with.
#include "testkit/kit.h"

namespace {

const kit::CallCatalog kCalls{"RpcChannel_SetRetVals"};

}  // namespace
