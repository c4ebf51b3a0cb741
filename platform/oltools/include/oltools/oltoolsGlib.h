// The part of the support library that needs GLib and the agent's records.
#pragma once

#include <glib.h>

#include "yuExport.h"

// The agent's record of one RPC command, laid out in agentRecords.h: the plugin hands it on
// as it got it.
struct RpcInvocation;

extern "C" {
// A new GArray of `elemSize`-byte elements holding copies of `count` elements; never null.
YU_OLTOOLS_API GArray* OLTools_WrapArray(const void* data, size_t elemSize, size_t count);
// Records the reply and success flag for the agent to return to the host.
YU_OLTOOLS_API gboolean RpcChannel_SetRetVals(RpcInvocation* inv, const char* result, gboolean retVal);
}
