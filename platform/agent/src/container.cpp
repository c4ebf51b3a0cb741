// The agent service stand-in: one container in this process. It loads the plugin the way the
// agent does (a module with one export), gives it the container's context on the main loop
// thread, and delivers host requests to the handlers the plugin registered.
#include <gmodule.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "agent/agent.h"
#include "oltools/oltoolsTest.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "win32emu/guest.h"
#ifndef YU_PLUGIN_PATH
#error "YU_PLUGIN_PATH names the plugin module this agent loads by default"
#endif
#endif

namespace agent {
namespace {

// The agent runs one container per process; the plugin's state is per process too.
std::mutex g_loadMu;
bool g_loaded = false;

// What the plugin sees as the RPC channel: set, and never looked into.
char g_channelToken;

// An exactly-sized heap copy of a text, so that a read past its NUL is caught.
struct HeapText {
  explicit HeapText(const std::string& s)
      : size(s.size()), bytes(static_cast<char*>(std::malloc(s.size() + 1))) {
    std::memcpy(bytes, s.data(), s.size());
    bytes[s.size()] = '\0';
  }
  ~HeapText() { std::free(bytes); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  size_t size;
  char* bytes;
};

}  // namespace

#if defined(_WIN32)
// The plugin beside the running executable, as the agent ships it; a build-tree path would
// mean nothing on the guest. UTF-8, as GModule takes file names on Windows.
const char* DefaultPluginPath() {
  static const std::string path = [] {
    std::vector<WCHAR> buffer(MAX_PATH);
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) ==
           buffer.size()) {
      buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
    }
    gchar* exe = n != 0 ? g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(buffer.data()), n,
                                          nullptr, nullptr, nullptr)
                        : nullptr;
    std::string dir = exe != nullptr ? exe : "";
    g_free(exe);
    dir.erase(dir.find_last_of("\\/") + 1);  // npos + 1 == 0: no folder, the bare name
    return dir + "yeltUsability.dll";
  }();
  return path.c_str();
}
#else
const char* DefaultPluginPath() { return YU_PLUGIN_PATH; }
#endif

struct Container::Impl {
  Options options;
  GModule* module = nullptr;
  std::unique_ptr<HeapText> name;
  AgentAppContext ctx = {};
  PluginRegistration* registration = nullptr;
  std::vector<guint> logHandlers;  // g_log handler ids, by domain in logDomains
  std::vector<std::string> logDomains;

  std::mutex logMu;  // the log-off prompt thread may log while the main thread collects
  std::vector<LogLine> lines;

  void AddLine(LogLine line) {
    std::lock_guard<std::mutex> lock(logMu);
    lines.push_back(std::move(line));
  }

  // Entries of every registration of `kind`, as the element type the records say.
  template <class Entry>
  std::vector<const Entry*> EntriesOf(int32_t kind) const {
    std::vector<const Entry*> out;
    if (registration == nullptr || registration->regs == nullptr) return out;
    GArray* regs = registration->regs;
    for (guint i = 0; i < regs->len; ++i) {
      const AppRegistration& app = g_array_index(regs, AppRegistration, i);
      if (app.kind != kind || app.data == nullptr) continue;
      if (g_array_get_element_size(app.data) != sizeof(Entry)) continue;
      for (guint j = 0; j < app.data->len; ++j) out.push_back(&g_array_index(app.data, Entry, j));
    }
    return out;
  }

  std::vector<const SignalHandlerEntry*> SignalHandlers(const char* signal) const {
    std::vector<const SignalHandlerEntry*> out;
    for (const SignalHandlerEntry* e : EntriesOf<SignalHandlerEntry>(APP_REG_SIGNAL_HANDLERS)) {
      if (e->signame != nullptr && std::strcmp(e->signame, signal) == 0) out.push_back(e);
    }
    return out;
  }

  const RpcCommandEntry* Command(const std::string& name) const {
    for (const RpcCommandEntry* e : EntriesOf<RpcCommandEntry>(APP_REG_RPC_COMMANDS)) {
      if (e->name != nullptr && name == e->name) return e;
    }
    return nullptr;
  }

  static void OnLog(const gchar* domain, GLogLevelFlags level, const gchar* message,
                    gpointer self) {
    static_cast<Impl*>(self)->AddLine(
        {domain != nullptr ? domain : "", static_cast<int>(level & G_LOG_LEVEL_MASK), "g_log",
         message != nullptr ? message : ""});
  }

  // The plugin's domains at every level, DEBUG included, and never fatal: the start-up
  // warnings are ordinary outcomes here.
  void InstallLogHandlers() {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
    logDomains = {"yeltUsability", "olsvc", "olusr"};
    if (!options.container.empty() &&
        std::find(logDomains.begin(), logDomains.end(), options.container) == logDomains.end()) {
      logDomains.push_back(options.container);
    }
    const auto levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const std::string& d : logDomains) {
      g_log_set_fatal_mask(d.c_str(), static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR));
      logHandlers.push_back(g_log_set_handler(d.c_str(), levels, &Impl::OnLog, this));
    }
    oltools::test::SetLineSink([this](const char* source, const std::string& line) {
      AddLine({"", 0, source != nullptr ? source : "", line});
    });
  }

  void RemoveLogHandlers() {
    oltools::test::SetLineSink(nullptr);
    for (size_t i = 0; i < logHandlers.size(); ++i) {
      g_log_remove_handler(logDomains[i].c_str(), logHandlers[i]);
    }
    logHandlers.clear();
  }
};

Container::Container() : impl_(std::make_unique<Impl>()) {}

Container::~Container() {
  impl_->RemoveLogHandlers();
  // The module stays resident: its registration and texts live until the process ends.
}

std::unique_ptr<Container> Container::Load(const Options& options, std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<Container> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  std::lock_guard<std::mutex> lock(g_loadMu);
  if (g_loaded) return fail("a container is already loaded in this process");

  std::unique_ptr<Container> c(new Container());
  Impl& im = *c->impl_;
  im.options = options;
  const std::string path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  im.module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (im.module == nullptr) return fail("cannot load " + path + ": " + g_module_error());
  gpointer symbol = nullptr;
  if (!g_module_symbol(im.module, "ToolsOnLoad", &symbol) || symbol == nullptr) {
    std::string why = path + " has no ToolsOnLoad";
    g_module_close(im.module);
    return fail(why);
  }
  // From here the plugin runs in this process, which can't host another container.
  g_module_make_resident(im.module);
  g_loaded = true;
  ToolsOnLoadFunc toolsOnLoad = nullptr;
  static_assert(sizeof(toolsOnLoad) == sizeof(symbol));
  std::memcpy(&toolsOnLoad, &symbol, sizeof(symbol));  // a data pointer to the export's code

  im.InstallLogHandlers();
  im.name = std::make_unique<HeapText>(options.container);
  im.ctx.agentName = "olagent";
  im.ctx.name = im.name->bytes;
  im.ctx.mainCtx = g_main_context_default();
  im.ctx.rpc = options.withChannel ? reinterpret_cast<RpcChannel*>(&g_channelToken) : nullptr;
  im.ctx.comInitialized = options.comInitialized;

#if !defined(_WIN32)
  // The container's account decides whose HKEY_CURRENT_USER the plugin sees, and this thread
  // is the container's main loop thread; both hold before the plugin runs anything. (On
  // Windows both are the process's own.)
  {
    win32emu::Guest& guest = win32emu::TheGuest();
    std::lock_guard<std::recursive_mutex> lock(guest.mu);
    guest.account = options.container == "olsvc" ? win32emu::Account::System
                                                 : win32emu::Account::User;
  }
  win32emu::SetMainThread();
#endif

  im.registration = toolsOnLoad(&im.ctx);
  // The main loop starts before any request arrives, so the plugin's idle start runs first.
  c->RunPending();
  return c;
}

bool Container::Loaded() const { return impl_->registration != nullptr; }

const PluginRegistration* Container::Registration() const { return impl_->registration; }

AgentAppContext* Container::Context() { return &impl_->ctx; }

void Container::RunPending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

std::vector<Capability> Container::QueryCapabilities() {
  std::vector<Capability> out;
  for (const SignalHandlerEntry* e : impl_->SignalHandlers("tcs_capabilities")) {
    if (e->callback.capabilities == nullptr) continue;
    GArray* caps = e->callback.capabilities(nullptr, &impl_->ctx, FALSE, e->clientData);
    if (caps == nullptr) continue;
    if (g_array_get_element_size(caps) == sizeof(CapabilityEntry)) {
      for (guint i = 0; i < caps->len; ++i) {
        const CapabilityEntry& ce = g_array_index(caps, CapabilityEntry, i);
        out.push_back({ce.type, ce.index, ce.value});
      }
    }
    // The array is the agent's now: a handler that hands out a shared one is caught here.
    g_array_free(caps, TRUE);
  }
  return out;
}

std::optional<bool> Container::SetOption(const std::string& name, const std::string& value) {
  std::optional<bool> answer;
  HeapText option(name);
  HeapText text(value);
  for (const SignalHandlerEntry* e : impl_->SignalHandlers("tcs_set_option")) {
    if (e->callback.setOption == nullptr) continue;
    answer = e->callback.setOption(nullptr, &impl_->ctx, option.bytes, text.bytes,
                                   e->clientData) != FALSE;
  }
  return answer;
}

RpcReply Container::Rpc(const std::string& command, const std::string& args, ArgLength length) {
  RpcReply reply;
  const RpcCommandEntry* entry = impl_->Command(command);
  if (entry == nullptr || entry->callback == nullptr) return reply;
  reply.found = true;

  HeapText name(command);
  HeapText arg(args);  // exactly the argument's bytes and its NUL
  RpcInvocation inv = {};
  inv.name = name.bytes;
  inv.args = arg.bytes;
  inv.argsSize = arg.size + (length == ArgLength::WithNul ? 1 : 0);
  inv.clientData = entry->clientData;

  reply.returned = entry->callback(&inv) != FALSE;
  reply.replies = inv.replies;
  reply.success = inv.success != FALSE;
  if (inv.result != nullptr) reply.text = inv.result;
  g_free(inv.result);
  return reply;
}

std::vector<LogLine> Container::TakeLogLines() {
  std::lock_guard<std::mutex> lock(impl_->logMu);
  return std::exchange(impl_->lines, {});
}

}  // namespace agent
