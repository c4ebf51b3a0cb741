#include "requests.h"

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "folderRequest.h"
#include "output.h"
#include "text.h"

namespace olagent {

namespace {

using nlohmann::ordered_json;

// The mask drops the two low bits, which in GLib are flags (recursion, fatal) and not levels: 6
// becomes 4, "error". A value that matches no single level, such as 24 or 256, is given as its
// whole number.
std::string LevelName(int level) {
  switch (level & 0xFC) {
    case 4: return "error";
    case 8: return "critical";
    case 16: return "warning";
    case 32: return "message";
    case 64: return "info";
    case 128: return "debug";
  }
  return std::to_string(level);
}

// A text field of the JSON output. Bytes that aren't UTF-8 are never refused: the field
// holds them with each malformed sequence as U+FFFD, and the sibling field KEY + "Bytes"
// gives the exact bytes escaped (see EscapedBytes). Well-formed texts have no sibling.
void PutText(ordered_json* j, const std::string& key, const std::string& text) {
  if (IsUtf8(text)) {
    (*j)[key] = text;
    return;
  }
  (*j)[key] = ReplacedUtf8(text);
  (*j)[key + "Bytes"] = EscapedBytes(text);
}

// One JSON line. The texts were made well-formed by PutText; replacing is the last guard,
// so that an output line is never lost to a byte that slipped through.
std::string JsonLine(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

ordered_json LogJson(const std::vector<agent::LogLine>& lines) {
  ordered_json a = ordered_json::array();
  for (const auto& l : lines) {
    ordered_json j;
    PutText(&j, "domain", l.domain);
    // Only g_log lines carry a level; for other sources the field is null, so that a reader can't
    // take a meaningless number for one.
    j["level"] = l.source == "g_log" ? ordered_json(LevelName(l.level)) : ordered_json(nullptr);
    j["source"] = l.source;
    PutText(&j, "text", l.text);
    a.push_back(std::move(j));
  }
  return a;
}

void PrintLogText(const std::vector<agent::LogLine>& lines) {
  for (const auto& l : lines) {
    std::string_view raw = l.text;
    // One trailing newline goes, because the formats below add their own; what is left passes
    // through Printable.
    if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
    const std::string text = Printable(raw);
    if (l.source == "g_log") {
      std::fprintf(stderr, "[%s %s] %s\n", Printable(l.domain).c_str(), LevelName(l.level).c_str(), text.c_str());
    } else {
      std::fprintf(stderr, "[%s] %s\n", l.source.c_str(), text.c_str());
    }
  }
}

// The one option that each container's tcs_set_option handler answers; the handler answers
// false to every other name, which alone would not say why.
struct ContainerOption {
  const char* container;
  const char* option;
};
constexpr ContainerOption kContainerOptions[] = {{"olsvc", "linkRootYeltShare"}, {"olusr", "mapRootYeltShare"}};

// Why a set-option answered false when NAME has no handler in the container, else "".
std::string NoHandlerNote(const std::string& container, const std::string& name) {
  std::string own, elsewhere;
  for (const ContainerOption& c : kContainerOptions) {
    if (c.container == container) own = c.option;
    if (c.option == name) elsewhere = c.container;
  }
  if (own.empty() || own == name) return "";
  std::string note = "container " + Quoted(container) + " has no handler of the option " + Quoted(name) +
                     ": its one option is " + own;
  return elsewhere.empty() ? note : note + "; " + name + " is " + elsewhere + "'s";
}

struct Outcome {
  ordered_json answer;
  std::string text;
  std::string note;  // why the answer is what it is, when the answer alone doesn't say
  // Delivered and answered with success; a request without a handler, or one the plugin
  // answered with failure, makes the run's exit status 1.
  bool done = true;
  agent::RpcReply reply;  // an RPC's
};

Outcome Deliver(agent::Container& c, const Request& r, const Invocation& inv) {
  Outcome o;
  switch (r.kind) {
    case Request::Kind::Capabilities: {
      auto caps = c.QueryCapabilities();
      o.answer = ordered_json::array();
      o.text = "capabilities:";
      for (const auto& cap : caps) {
        ordered_json j;
        j["kind"] = cap.kind;
        j["index"] = cap.index;
        j["value"] = cap.value;
        o.answer.push_back(std::move(j));
        o.text += " " + std::to_string(cap.index);
        if (cap.kind != 2 || cap.value != 1) {
          o.text += "(kind " + std::to_string(cap.kind) + ", value " + std::to_string(cap.value) + ")";
        }
      }
      if (caps.empty()) o.text += " none";
      break;
    }
    case Request::Kind::SetOption: {
      std::optional<bool> a = c.SetOption(r.name, r.value);
      o.answer = a ? ordered_json(*a) : ordered_json(nullptr);
      o.text = "set-option " + r.name + " " + Quoted(r.value) + ": " +
               (a ? (*a ? "true" : "false") : "no tcs_set_option handler in this container");
      o.done = a.value_or(false);
      if (a && !*a) o.note = NoHandlerNote(inv.container, r.name);
      break;
    }
    case Request::Kind::Rpc: {
      agent::RpcReply& reply = o.reply;
      reply =
          c.Rpc(r.name, r.value, inv.options.rpcLengthWithNul ? agent::ArgLength::WithNul : agent::ArgLength::WithoutNul);
      PutText(&o.answer, "command", r.name);
      PutText(&o.answer, "argument", r.value);
      o.answer["found"] = reply.found;
      if (!reply.found) {
        o.text = "rpc " + r.name + ": no such command in container " + Quoted(inv.container);
        o.done = false;
        break;
      }
      o.answer["success"] = reply.success;
      o.done = reply.success;
      PutText(&o.answer, "text", reply.text);
      o.answer["returned"] = reply.returned;
      o.answer["replies"] = reply.replies;
      o.text = "rpc " + r.name + " " + Quoted(r.value) + ": success " + (reply.success ? "true" : "false") +
               ", reply " + Quoted(reply.text);
      if (reply.replies != 1) o.text += " (the handler replied " + std::to_string(reply.replies) + " times)";
      break;
    }
  }
  return o;
}

// For olagent's own redirect and restore: one line (or JSON object) per folder named, saying
// what the plugin did with it; a folder not done fails the request.
void TellFolders(const Invocation& inv, const Request& r, const std::vector<agent::LogLine>& log, Outcome* o) {
  if (r.folders.empty()) return;
  ordered_json folders = ordered_json::array();
  for (const FolderDone& d : JudgeFolders(r, o->reply, log, inv.container)) {
    ordered_json j;
    PutText(&j, "tag", d.folder->tag);
    if (!r.restore) PutText(&j, "share", d.folder->share);
    j["done"] = d.done;
    j["why"] = d.done ? ordered_json(nullptr) : ordered_json(d.why);
    folders.push_back(std::move(j));
    o->text += "\n" + Printable(FolderLine(r, d));
    if (!d.done) o->done = false;
  }
  o->answer["folders"] = std::move(folders);
}

void Print(const Invocation& inv, const Request& r, const Outcome& o, const std::vector<agent::LogLine>& log,
           const ordered_json& boxes, int logoffs, const std::vector<agent::LogLine>* loadLog) {
  if (inv.options.json) {
    ordered_json j;
    PutText(&j, "request", r.text);
    PutText(&j, "container", inv.container);
    j["answer"] = o.answer;
    if (!o.note.empty()) PutText(&j, "note", o.note);
    j["log"] = LogJson(log);
    if (loadLog) j["loadLog"] = LogJson(*loadLog);
    j["boxes"] = boxes;
    j["logoffs"] = logoffs;
    Out(JsonLine(j), true);
    return;
  }
  if (loadLog) PrintLogText(*loadLog);
  PrintLogText(log);
  std::ostringstream text;
  text << o.text << "\n";
  if (!o.note.empty()) text << "(" << o.note << ")\n";
  for (const auto& b : boxes) {
    text << "message box " << Quoted(b["caption"].get<std::string>()) << " (style 0x" << std::hex
         << b["style"].get<uint32_t>() << std::dec << "): " << Quoted(b["text"].get<std::string>()) << " -> "
         << b["answer"].get<std::string>() << "\n";
  }
  if (logoffs > 0) text << "log-off: the user was logged off (ExitWindowsEx)\n";
  Out(text.str(), true);
}

}  // namespace

int RunContainer(const Invocation& inv, RunHooks& hooks) {
  hooks.BeforeLoad(inv);
  agent::Options options;
  options.container = inv.container;
  options.withChannel = !inv.options.noChannel;
  options.comInitialized = inv.options.comInitialized ? 1 : 0;
  options.pluginPath = inv.options.pluginPath;
  std::string error;
  std::unique_ptr<agent::Container> c = agent::Container::Load(options, &error);
  if (!c) {
    std::fprintf(stderr, "olagent: can't load the plugin: %s\n", error.c_str());
    return kExitFailed;
  }
  if (!c->Loaded()) {
    std::vector<agent::LogLine> log = c->TakeLogLines();
    if (inv.options.json) {
      ordered_json j;
      PutText(&j, "container", inv.container);
      j["loaded"] = false;
      j["log"] = LogJson(log);
      Out(JsonLine(j), true);
    } else {
      PrintLogText(log);
    }
    std::fprintf(stderr,
                 "olagent: the plugin did not load in container %s (it loads in \"olsvc\" and \"olusr\" only, "
                 "with an RPC channel and COM)\n",
                 Quoted(inv.container).c_str());
    return kExitNotLoaded;
  }
  c->RunPending();
  std::vector<agent::LogLine> loadLog = c->TakeLogLines();

  int status = kExitOk;
  hooks.AfterLoad();
  for (size_t i = 0; i < inv.requests.size(); ++i) {
    const Request& r = inv.requests[i];
    hooks.BeforeRequest(r);
    Outcome o = Deliver(*c, r, inv);
    c->RunPending();
    hooks.AfterRequest(i + 1 == inv.requests.size());
    std::vector<agent::LogLine> log = c->TakeLogLines();
    TellFolders(inv, r, log, &o);
    if (!o.done) status = kExitFailed;
    ordered_json boxes;
    int logoffs = 0;
    hooks.TakeEvents(&boxes, &logoffs);
    Print(inv, r, o, log, boxes, logoffs, i == 0 ? &loadLog : nullptr);
  }
  hooks.WaitForPluginThreads();
  hooks.AfterRun();
  return status;
}

}  // namespace olagent
