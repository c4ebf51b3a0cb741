// The part of the support library that needs GLib and the agent's records.
#include <cstring>

#include "agentRecords.h"
#include "oltools/oltoolsGlib.h"
#include "testkit/kit.h"

extern "C" {

// A new GArray holding copies of the elements. A zero element size counts as one byte so
// that GLib never refuses (and the answer is never null).
GArray* OLTools_WrapArray(const void* data, size_t elemSize, size_t count) {
  const guint size = static_cast<guint>(elemSize != 0 ? elemSize : 1);
  GArray* array = g_array_sized_new(FALSE, TRUE, size, static_cast<guint>(count));
  if (data != nullptr && elemSize != 0 && count != 0) {
    g_array_append_vals(array, data, static_cast<guint>(count));
  }
  kit::Trace("OLTools_WrapArray", std::to_string(elemSize) + ", " + std::to_string(count),
             std::to_string(array->len));
  return array;
}

// Records the reply for the agent to send: a copy of the text (freed by the agent with
// g_free), its length, the success flag as 0 or 1, and one more reply counted. A second
// reply replaces the first (the count shows it happened).
gboolean RpcChannel_SetRetVals(RpcInvocation* inv, const char* result, gboolean retVal) {
  std::string args = std::string(result != nullptr ? "\"" + std::string(result) + "\"" : "(null)") +
                     ", " + std::to_string(retVal);
  int64_t r = 0;
  if (kit::Fault("RpcChannel_SetRetVals", &r)) {
    kit::Trace("RpcChannel_SetRetVals", args, "0 [fault]");
    return FALSE;
  }
  if (inv == nullptr) {
    kit::Trace("RpcChannel_SetRetVals", args, "0");
    return FALSE;
  }
  g_free(inv->result);
  inv->result = g_strdup(result != nullptr ? result : "");
  inv->resultLen = std::strlen(inv->result);
  inv->success = retVal ? 1 : 0;
  inv->replies++;
  kit::Trace("RpcChannel_SetRetVals", args, "1");
  return TRUE;
}

}  // extern "C"
