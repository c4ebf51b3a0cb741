// The agent service stand-in: one container per process. It loads the plugin with GModule,
// builds the container's AgentAppContext, calls ToolsOnLoad, runs the GLib default main
// context, and delivers host requests to the registered handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentRecords.h"
#include "yuExport.h"

namespace agent {

struct LogLine {
  std::string domain;  // g_log domain; "" for the support library's Debug/Log lines
  int level = 0;       // GLogLevelFlags for g_log lines; 0 for Debug/Log
  std::string source;  // "g_log", "Debug" or "Log"
  std::string text;    // the message as formatted
};

struct Options {
  std::string container;         // passed to the plugin as it stands
  bool withChannel = true;       // an RPC channel in the context
  int32_t comInitialized = 0;    // the context's COM flag
  std::string pluginPath;        // empty: DefaultPluginPath()
};

// How the argument length of an RPC counts the terminating NUL.
enum class ArgLength { WithoutNul, WithNul };

struct Capability {
  int32_t kind = 0;
  uint32_t index = 0;
  uint32_t value = 0;
};

struct RpcReply {
  bool found = false;     // a handler of that name is registered
  bool returned = false;  // the handler's own 32-bit answer
  bool success = false;   // the success flag given to RpcChannel_SetRetVals
  std::string text;       // the reply text
  int replies = 0;        // RpcChannel_SetRetVals calls (1 for a well-behaved handler)
};

// The plugin module that Load uses when Options::pluginPath is empty: on Windows the
// yeltUsability.dll beside the running executable, elsewhere the one built with this tree.
YU_AGENT_API const char* DefaultPluginPath();

class YU_AGENT_API Container {
 public:
  // Loads the plugin and calls ToolsOnLoad. Null with *error when the plugin file can't be
  // loaded or has no ToolsOnLoad; a plugin that declines the container (null registration)
  // still gives a Container whose Loaded() is false. One container per process: once a plugin
  // has run here, a second Load answers null. The main context is run before Load returns, so
  // the plugin's idle start has run before the first request. While the Container lives it
  // owns the support library's line sink (oltools::test::SetLineSink) and the g_log handlers
  // of the plugin's domains.
  static std::unique_ptr<Container> Load(const Options& options, std::string* error);
  ~Container();

  bool Loaded() const;
  const PluginRegistration* Registration() const;
  AgentAppContext* Context();

  // Runs the default main context until nothing is pending (the idle callback runs here).
  void RunPending();

  // Every "tcs_capabilities" handler's entries, in registration order; the agent owns and
  // frees each returned array.
  std::vector<Capability> QueryCapabilities();
  // Every "tcs_set_option" handler; none when no handler is registered, else the last answer.
  std::optional<bool> SetOption(const std::string& name, const std::string& value);
  // The RPC command by name. The argument is held in a buffer of exactly its size (plus the
  // NUL), so a read past it is caught by the sanitizers.
  RpcReply Rpc(const std::string& command, const std::string& args,
               ArgLength length = ArgLength::WithoutNul);

  // Log lines (g_log of the plugin's domains, and Debug/Log) since the last call.
  std::vector<LogLine> TakeLogLines();

 private:
  Container();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace agent
