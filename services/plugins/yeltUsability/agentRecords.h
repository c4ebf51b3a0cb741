// The records that the agent service and the plugin exchange, with their 64-bit layout, and
// the shapes of the callbacks the agent calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glib.h>

struct RpcChannel;  // the agent's channel to the host; the plugin only tests it for being set
struct AgentAppContext;
struct RpcInvocation;

// A "tcs_capabilities" handler: returns a new GArray of CapabilityEntry, which passes to the
// agent service.
using CapabilitiesCallback = GArray* (*)(gpointer src, AgentAppContext* ctx, gboolean set,
                                         gpointer data);
// A "tcs_set_option" handler: the option name is the third, the value the fourth argument.
using SetOptionCallback = gboolean (*)(gpointer src, AgentAppContext* ctx, const gchar* option,
                                       const gchar* value, gpointer data);
// An RPC command handler: returns what RpcChannel_SetRetVals returned.
using RpcCallback = gboolean (*)(RpcInvocation* inv);

struct AgentAppContext {
  const char* agentName;      // 0: the agent's own name
  const char* name;           // 8: container name
  char** envp;                // 16
  GMainContext* mainCtx;      // 24
  RpcChannel* rpc;            // 32: only tested for being set
  void* serviceObj;           // 40
  int32_t comInitialized;     // 48
  uint32_t reserved;          // 52
};

struct PluginRegistration {
  const char* name;  // 0
  GArray* regs;      // 8: AppRegistration records
};

enum AppRegistrationKind : int32_t {
  APP_REG_RPC_COMMANDS = 1,
  APP_REG_SIGNAL_HANDLERS = 2,
};

struct AppRegistration {
  int32_t kind;    // 0: AppRegistrationKind
  GArray* data;    // 8: entries of that kind
};

// The callback of a signal entry, typed by signal: "tcs_capabilities" entries hold
// `capabilities`, "tcs_set_option" entries `setOption`.
union SignalCallback {
  CapabilitiesCallback capabilities;
  SetOptionCallback setOption;
};

struct SignalHandlerEntry {
  const char* signame;     // 0
  SignalCallback callback; // 8
  gpointer clientData;     // 16: null
};

struct RpcCommandEntry {
  const char* name;     // 0
  RpcCallback callback; // 8
  gpointer clientData;  // 16: null
  gpointer xdrIn;       // 24: null
  gpointer xdrOut;      // 32: null
  gpointer xdrInSize;   // 40: null
};

struct CapabilityEntry {
  int32_t type;       // 0: capability kind
  const char* name;   // 8
  uint32_t index;     // 16
  uint32_t value;     // 20
};

struct RpcInvocation {
  const char* name;     // 0: command name
  const char* args;     // 8: argument text, NUL-terminated
  uint64_t argsSize;    // 16: argument length in bytes
  // The reply, written only by RpcChannel_SetRetVals.
  char* result;         // 24: reply text (the agent frees it with g_free)
  uint64_t resultLen;   // 32
  int32_t success;      // 40
  int32_t replies;      // 44: how many times a reply was set
  void* clientData;     // 48
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(offsetof(AgentAppContext, name) == 8);
static_assert(offsetof(AgentAppContext, rpc) == 32);
static_assert(offsetof(AgentAppContext, comInitialized) == 48);
static_assert(offsetof(PluginRegistration, name) == 0);
static_assert(offsetof(PluginRegistration, regs) == 8);
static_assert(sizeof(AppRegistration) == 16);
static_assert(offsetof(AppRegistration, kind) == 0);
static_assert(offsetof(AppRegistration, data) == 8);
static_assert(sizeof(SignalHandlerEntry) == 24);
static_assert(offsetof(SignalHandlerEntry, callback) == 8);
static_assert(offsetof(SignalHandlerEntry, clientData) == 16);
static_assert(sizeof(RpcCommandEntry) == 48);
static_assert(offsetof(RpcCommandEntry, callback) == 8);
static_assert(offsetof(RpcCommandEntry, xdrInSize) == 40);
static_assert(sizeof(CapabilityEntry) == 24);
static_assert(offsetof(CapabilityEntry, name) == 8);
static_assert(offsetof(CapabilityEntry, index) == 16);
static_assert(offsetof(CapabilityEntry, value) == 20);
static_assert(offsetof(RpcInvocation, name) == 0);
static_assert(offsetof(RpcInvocation, args) == 8);
static_assert(offsetof(RpcInvocation, argsSize) == 16);
#endif

// The plugin's one export.
extern "C" __attribute__((visibility("default"))) PluginRegistration* ToolsOnLoad(AgentAppContext* ctx);
using ToolsOnLoadFunc = PluginRegistration* (*)(AgentAppContext* ctx);
