// The plugin frame's callbacks, shared between its source files and its tests. None of
// these is exported from the plugin module: the agent reaches them only through the
// registration that ToolsOnLoad returns.
#pragma once

#include <cstddef>

#include <glib.h>

#include "agentRecords.h"
#include "catalogIds.h"

extern "C" {

// Known container, COM available, registrations appended: true.
gboolean YUPluginSetUp(AgentAppContext* ctx, PluginRegistration* reg);
// Append the container's AppRegistration records to reg->regs.
void YUPluginRegisterService(AgentAppContext* ctx, PluginRegistration* reg);
void YUPluginRegisterUser(AgentAppContext* ctx, PluginRegistration* reg);

// One-shot idle callback: hands the log-off texts to the library and initialises it.
gboolean YUPluginIdleInit(gpointer data);

// "tcs_capabilities" handlers.
GArray* YUPluginServiceCapabilities(gpointer src, AgentAppContext* ctx, gboolean set,
                                    gpointer data);
GArray* YUPluginUserCapabilities(gpointer src, AgentAppContext* ctx, gboolean set,
                                 gpointer data);

// "tcs_set_option" handlers.
gboolean YUPluginServiceSetOption(gpointer src, AgentAppContext* ctx, const gchar* option,
                                  const gchar* value, gpointer data);
gboolean YUPluginUserSetOption(gpointer src, AgentAppContext* ctx, const gchar* option,
                               const gchar* value, gpointer data);

// "yeltusability.redirectshell".
gboolean YUPluginRedirectShellRpc(RpcInvocation* inv);

}  // extern "C"

// Test seam: the allocator of the RPC command's share-name copies (malloc unless set), so
// that a test can make the allocation fail. Null restores malloc.
using YUPluginShareAllocator = void* (*)(size_t size);
void YUPluginSetShareAllocatorForTest(YUPluginShareAllocator alloc);
