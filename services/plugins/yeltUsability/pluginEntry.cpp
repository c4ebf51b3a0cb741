// The plugin's entry: decides from the container what the plugin does there, starts COM on
// the container's main loop thread and registers the container's handlers.
#include <cstring>

#include "pluginFrame.h"
#include "yuWindows.h"

namespace {

enum class ContainerKind { None, Service, User };

// The registration handed to the agent; it lives until the process ends.
PluginRegistration g_registration = {kYUPluginDomain, nullptr};

// Whole-string, case-sensitive: a prefix, an extension or another case is no container of ours.
ContainerKind KindOfContainer(const char* name) {
  if (name == nullptr) return ContainerKind::None;
  if (std::strcmp(name, "olsvc") == 0) return ContainerKind::Service;
  if (std::strcmp(name, "olusr") == 0) return ContainerKind::User;
  return ContainerKind::None;
}

// Starts COM as a single-threaded apartment unless the agent already did; the context's flag
// tells the agent whether COM is up afterwards.
void StartCom(AgentAppContext* ctx) {
  if (ctx->comInitialized != 0) return;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ctx->comInitialized = hr >= 0 ? 1 : 0;
  if (hr < 0) {
    g_log(ctx->name, G_LOG_LEVEL_WARNING, "COM initialization failed(0x%x)\n",
          static_cast<uint32_t>(hr));
  }
}

}  // namespace

// Sets the plugin up in a known container: COM, registrations, the one-shot idle start.
// False, with nothing registered, for another container or when COM can't be had.
extern "C" gboolean YUPluginSetUp(AgentAppContext* ctx, PluginRegistration* reg) {
  ContainerKind kind = KindOfContainer(ctx->name);
  if (kind == ContainerKind::None) return FALSE;

  StartCom(ctx);
  if (ctx->comInitialized == 0) {
    g_log(kYUPluginDomain, G_LOG_LEVEL_WARNING,
          "Cannot initialize COM, YELT remapping won't be available.\n");
    return FALSE;
  }

  if (kind == ContainerKind::Service) {
    YUPluginRegisterService(ctx, reg);
  } else {
    YUPluginRegisterUser(ctx, reg);
  }
  // The library needs the message catalog, which is only safe to use once the main loop
  // runs; high priority so that it is ready before the first request is dispatched.
  g_idle_add_full(G_PRIORITY_HIGH, YUPluginIdleInit, nullptr, nullptr);
  return TRUE;
}

// The module's one export. The registration, or null when the plugin doesn't load in this
// container (then no array is left behind).
extern "C" PluginRegistration* ToolsOnLoad(AgentAppContext* ctx) {
  if (ctx->rpc != nullptr) {
    g_registration.regs = g_array_new(FALSE, TRUE, sizeof(AppRegistration));
    if (YUPluginSetUp(ctx, &g_registration)) return &g_registration;
  }
  if (g_registration.regs != nullptr) {
    g_array_free(g_registration.regs, TRUE);
    g_registration.regs = nullptr;
  }
  return nullptr;
}
