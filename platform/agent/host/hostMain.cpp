// yuagenthost: the agent service stand-in as a program. Loads the plugin into one container,
// runs the GLib main loop and delivers the host requests given on the command line, in order,
// printing each answer and the plugin's log lines.
//
//   yuagenthost [--plugin PATH] CONTAINER REQUEST...
//     REQUEST: capabilities | set-option NAME VALUE | rpc COMMAND ARG
//
// Exit status: 0 when every request was delivered, 1 when the plugin can't be loaded or
// declines the container, 2 for a malformed command line.
#include <glib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"

namespace {

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "yuagenthost: %s\n"
               "usage: yuagenthost [--plugin PATH] CONTAINER "
               "(capabilities | set-option NAME VALUE | rpc COMMAND ARG)...\n",
               why);
  return 2;
}

void PrintLogLines(agent::Container& c) {
  for (const agent::LogLine& l : c.TakeLogLines()) {
    std::printf("log %s%s%s: %s\n", l.source.c_str(), l.domain.empty() ? "" : " ",
                l.domain.c_str(), l.text.c_str());
  }
}

// Delivers args[i...] as one request; answers the index after it, or 0 when malformed.
size_t Deliver(agent::Container& c, const std::vector<std::string>& args, size_t i) {
  const std::string& what = args[i];
  if (what == "capabilities") {
    for (const agent::Capability& cap : c.QueryCapabilities()) {
      std::printf("capability %d %u %u\n", cap.kind, cap.index, cap.value);
    }
    return i + 1;
  }
  if (what == "set-option" && i + 2 < args.size()) {
    const std::optional<bool> answer = c.SetOption(args[i + 1], args[i + 2]);
    std::printf("set-option %s %s: %s\n", args[i + 1].c_str(), args[i + 2].c_str(),
                !answer ? "no handler" : *answer ? "1" : "0");
    return i + 3;
  }
  if (what == "rpc" && i + 2 < args.size()) {
    const agent::RpcReply r = c.Rpc(args[i + 1], args[i + 2]);
    if (!r.found) {
      std::printf("rpc %s: no handler\n", args[i + 1].c_str());
    } else {
      std::printf("rpc %s: returned %d, success %d, replies %d, reply \"%s\"\n",
                  args[i + 1].c_str(), r.returned ? 1 : 0, r.success ? 1 : 0, r.replies,
                  r.text.c_str());
    }
    return i + 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The command line as UTF-8 (argv is in the ANSI code page on Windows).
  std::unique_ptr<gchar*, StrvFree> utf8(g_win32_get_command_line());
  std::vector<std::string> args;
  for (gchar** a = utf8.get(); a != nullptr && *a != nullptr; ++a) args.emplace_back(*a);
  (void)argc;
  (void)argv;
#else
  std::vector<std::string> args(argv, argv + argc);
#endif
  agent::Options options;
  size_t i = 1;
  if (i + 1 < args.size() && args[i] == "--plugin") {
    options.pluginPath = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return Usage("no container given");
  options.container = args[i++];

  std::string error;
  std::unique_ptr<agent::Container> c = agent::Container::Load(options, &error);
  if (!c) {
    std::fprintf(stderr, "yuagenthost: %s\n", error.c_str());
    return 1;
  }
  PrintLogLines(*c);
  if (!c->Loaded()) {
    std::printf("container %s: declined\n", options.container.c_str());
    return 1;
  }
  std::printf("container %s: loaded\n", options.container.c_str());
  std::fflush(stdout);
  while (i < args.size()) {
    const size_t next = Deliver(*c, args, i);
    if (next == 0) return Usage(("malformed request at '" + args[i] + "'").c_str());
    c->RunPending();
    PrintLogLines(*c);
    std::fflush(stdout);
    i = next;
  }
  return 0;
}
