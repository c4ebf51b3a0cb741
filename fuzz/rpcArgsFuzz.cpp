// The argument of "yeltusability.redirectshell" as the host sends it: any bytes, NULs
// included, in a buffer of exactly those bytes and a NUL, with the argument length counted
// both ways an agent may count it (without and with the NUL).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agentRecords.h"
#include "fuzzGuest.h"
#include "pluginFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzguest::SetUpOnce([] {});
  for (uint64_t extra : {0, 1}) {
    char* args = static_cast<char*>(std::malloc(size + 1));
    if (size != 0) std::memcpy(args, data, size);
    args[size] = '\0';
    RpcInvocation inv = {};
    inv.name = "yeltusability.redirectshell";
    inv.args = args;
    inv.argsSize = size + extra;
    gboolean ok = YUPluginRedirectShellRpc(&inv);
    if (inv.replies != 1 || inv.result == nullptr || ok != TRUE) std::abort();  // exactly one reply, always sent
    g_free(inv.result);
    std::free(args);
    fuzzguest::Finish();
  }
  return 0;
}
