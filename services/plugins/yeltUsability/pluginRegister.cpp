// The handlers each container registers with the agent, in the order the agent lists them.
#include "pluginFrame.h"
#include "oltools/oltoolsGlib.h"

namespace {

// Appends records to the registration's array in one insertion at its end.
void AppendRegistrations(PluginRegistration* reg, const AppRegistration* records, guint count) {
  g_array_insert_vals(reg->regs, reg->regs->len, records, count);
}

// A container's capability and option signals, "tcs_capabilities" first.
AppRegistration SignalHandlers(CapabilitiesCallback capabilities, SetOptionCallback setOption) {
  SignalHandlerEntry signals[2] = {};
  signals[0].signame = "tcs_capabilities";
  signals[0].callback.capabilities = capabilities;
  signals[1].signame = "tcs_set_option";
  signals[1].callback.setOption = setOption;
  return {APP_REG_SIGNAL_HANDLERS, OLTools_WrapArray(signals, sizeof(SignalHandlerEntry), 2)};
}

}  // namespace

// Service container: the capability and option signals.
extern "C" void YUPluginRegisterService(AgentAppContext* /*ctx*/, PluginRegistration* reg) {
  AppRegistration records[1] = {
      SignalHandlers(YUPluginServiceCapabilities, YUPluginServiceSetOption),
  };
  AppendRegistrations(reg, records, 1);
}

// User container: the shell redirection command first, then the capability and option
// signals.
extern "C" void YUPluginRegisterUser(AgentAppContext* /*ctx*/, PluginRegistration* reg) {
  RpcCommandEntry commands[1] = {};
  commands[0].name = "yeltusability.redirectshell";
  commands[0].callback = YUPluginRedirectShellRpc;

  AppRegistration records[2] = {
      {APP_REG_RPC_COMMANDS, OLTools_WrapArray(commands, sizeof(RpcCommandEntry), 1)},
      SignalHandlers(YUPluginUserCapabilities, YUPluginUserSetOption),
  };
  AppendRegistrations(reg, records, 2);
}
