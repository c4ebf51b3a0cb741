// Stub: replaced by the GLib part of the support library.
#include "oltools/oltoolsGlib.h"
extern "C" {
GArray* OLTools_WrapArray(const void* data, size_t elemSize, size_t count) {
  GArray* a = g_array_sized_new(FALSE, TRUE, static_cast<guint>(elemSize), static_cast<guint>(count));
  return g_array_append_vals(a, data, static_cast<guint>(count));
}
gboolean RpcChannel_SetRetVals(RpcInvocation*, const char*, gboolean) { return FALSE; }
}
