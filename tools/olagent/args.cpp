#include "args.h"

#include <cstdlib>
#include <cstring>

#include "settings.h"
#include "text.h"

namespace olagent {

namespace {

std::string Join(const std::vector<std::string>& words) {
  std::string r;
  for (const auto& w : words) {
    bool plain = !w.empty() && w.find_first_of(" \t'\"\\$`") == std::string::npos;
    std::string shown = plain ? w : "'" + w + "'";
    if (!plain && w.find('\'') != std::string::npos) shown = Quoted(w);
    r += (r.empty() ? "" : " ") + shown;
  }
  return r;
}

// A whole decimal (optionally signed) or 0x-hex integer within [lo, hi].
bool ParseInteger(const std::string& text, long long lo, long long hi, long long* out) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  if (!hex && !digits.empty() && digits[0] == '-') digits = digits.substr(1);
  if (digits.empty() || digits.size() > 16 ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  long long n = std::strtoll(digits.c_str(), nullptr, hex ? 16 : 10);
  if (!hex && text[0] == '-') n = -n;
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

}  // namespace

bool ParseFault(const std::string& text, kit::FaultSpec* spec, std::string* why) {
  const std::string form = "; the form is CALL=CODE[@N], e.g. RegSetValueExW=5, SHSetFolderPathW=0x80070005@2, "
                           "PathFileExistsW=false";
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *why = "--fault " + Quoted(text) + " names no call" + form;
    return false;
  }
  kit::FaultSpec r;
  r.call = text.substr(0, eq);
  if (!kit::IsKnownCall(r.call)) {
    std::string known;
    for (const auto& c : kit::KnownCalls()) known += (known.empty() ? "" : " ") + c;
    *why = "--fault: unknown call " + Quoted(r.call) + "; known calls: " + known;
    return false;
  }
  std::string code = text.substr(eq + 1);
  size_t at = code.find('@');
  if (at != std::string::npos) {
    long long nth = 0;
    if (!ParseInteger(code.substr(at + 1), 1, 0x7FFFFFFF, &nth)) {
      *why = "--fault " + Quoted(text) + ": N must be a count from 1 (the N-th call fails)" + form;
      return false;
    }
    r.nth = static_cast<int>(nth);
    code = code.substr(0, at);
  }
  long long value = 0;
  if (code == "false" || code == "true") {
    value = code == "true" ? 1 : 0;
  } else if (!ParseInteger(code, -0x80000000LL, 0xFFFFFFFFLL, &value)) {
    *why = "--fault " + Quoted(text) + ": CODE must be a 32-bit number (an error code, an HRESULT as 0x..., "
           "or a count) or true or false" + form;
    return false;
  }
  r.result = value;
  *spec = std::move(r);
  return true;
}

std::string UsageText() {
  return R"(usage: olagent [options] CONTAINER REQUEST...
       olagent [options] CONTAINER --batch FILE      (FILE "-": standard input)
       olagent [options] guest SUBCOMMAND ...
       olagent --help

Runs the yeltUsability plugin in one container of a simulated Windows guest, as the agent
service does, and delivers the host's requests to it. CONTAINER is passed to the plugin as
it stands: the plugin loads in "olsvc" (service) and "olusr" (user) only.

Requests:
  capabilities                    the capability list, in order
  set-option NAME VALUE           an option of the host (linkRootYeltShare in olsvc,
                                  mapRootYeltShare in olusr); prints the handler's answer
  rpc COMMAND [ARGUMENT]          an RPC command; prints the reply's success flag and text
  redirect TAG=SHARE...           rpc yeltusability.redirectshell "TAG 1 <bytes> SHARE ..."
  restore TAG...                  rpc yeltusability.redirectshell "TAG 0 ..."
  (tags: desktop pictures documents music downloads movies)

With --batch, one request a line, all to one container process (quotes as in a shell;
blank lines and lines starting with # are skipped).

Guest subcommands:
  guest show                      shell folders, backups, remembered root shares,
                                  mappedDriveLetter, RdrCount, connections, desktop links,
                                  settings
  guest set NAME VALUE            changes one setting (guest set --help lists them)
  guest export-reg [--utf16] [-o FILE] [KEY]
                                  the registry (or KEY and its subkeys) as a .reg file
  guest import-reg FILE           reads a .reg file (UTF-8, or UTF-16LE as regedit writes)
  guest reset                     makes the folder hold the default guest again

Options:
  --guest DIR           the guest folder (default: $XDG_STATE_HOME/olagent/guest or
                        ~/.local/state/olagent/guest; made with the default guest on
                        first use)
  --json                one JSON object per request: request, answer, log lines
  --trace               every emulated Windows call on stderr as it happens:
                        "[trace] Call(arguments) = result"
  --os-type N           for this run only: the OS-type code, any integer (or a name,
                        e.g. winxp, win10)
  --profile-type N      for this run only: the user's profile type flags (0-15)
  --pending-reboot TEXT for this run only: the NeedReboot "Components" value
  --answer WHAT         for this run only: how the log-off box is answered
                        (ok, cancel, none, ask)
  --plugin PATH         another build of the plugin
  --no-channel          load the container without an RPC channel
  --com-initialized     tell the plugin that COM is started already
  --rpc-length-with-nul the RPC argument length counts the terminating NUL
  --fault CALL=CODE[@N] the N-th call of the emulated CALL (without @N: every call) fails
                        with CODE: a Windows error code (5), an HRESULT (0x80070005), or
                        true/false where the call answers a boolean; repeatable, one per
                        call; an unknown CALL is refused with the list of known calls.
                        With --trace each armed answer shows as "[fault] CALL: use N ..."
  -h, --help            this text

Exit status: 0 done; 1 a request or file failed; 2 bad usage; 3 the plugin did not load in
the container; 4 the guest folder can't be used (damaged, unreadable, can't be saved).
)";
}

bool ParseRequest(const std::vector<std::string>& words, Request* request, std::string* why) {
  if (words.empty()) {
    *why = "a request is missing (capabilities, set-option, rpc, redirect or restore)";
    return false;
  }
  Request r;
  r.text = Join(words);
  const std::string& verb = words[0];
  size_t args = words.size() - 1;
  if (verb == "capabilities") {
    if (args != 0) {
      *why = "capabilities takes no arguments";
      return false;
    }
    r.kind = Request::Kind::Capabilities;
  } else if (verb == "set-option") {
    if (args != 2) {
      *why = "set-option takes NAME and VALUE";
      return false;
    }
    r.kind = Request::Kind::SetOption;
    r.name = words[1];
    r.value = words[2];
  } else if (verb == "rpc") {
    if (args < 1 || args > 2) {
      *why = "rpc takes COMMAND and one ARGUMENT (quote it when it has spaces)";
      return false;
    }
    r.kind = Request::Kind::Rpc;
    r.name = words[1];
    r.value = args == 2 ? words[2] : "";
  } else if (verb == "redirect" || verb == "restore") {
    if (args == 0) {
      *why = verb + (verb == "redirect" ? " takes TAG=SHARE..." : " takes TAG...");
      return false;
    }
    std::vector<std::pair<std::string, std::string>> groups;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      size_t eq = w.find('=');
      if (verb == "redirect" && (eq == std::string::npos || eq == 0)) {
        *why = "redirect expects TAG=SHARE, got \"" + w + "\"";
        return false;
      }
      if (verb == "restore" && (w.empty() || w.find_first_of(" =") != std::string::npos)) {
        *why = "restore expects folder tags, got \"" + w + "\"";
        return false;
      }
      if (verb == "redirect") {
        std::string tag = w.substr(0, eq);
        if (tag.find(' ') != std::string::npos) {
          *why = "a folder tag can't hold spaces: \"" + tag + "\"";
          return false;
        }
        groups.emplace_back(tag, w.substr(eq + 1));
      } else {
        groups.emplace_back(w, std::string());
      }
    }
    if (verb == "restore") {
      std::string arg;
      for (const auto& g : groups) arg += (arg.empty() ? "" : " ") + g.first + " 0";
      r.value = arg;
    } else {
      r.value = RedirectArgument(groups);
    }
    r.kind = Request::Kind::Rpc;
    r.name = "yeltusability.redirectshell";
  } else {
    *why = "unknown request \"" + verb + "\" (expected capabilities, set-option, rpc, redirect or restore)";
    return false;
  }
  *request = std::move(r);
  return true;
}

std::string RedirectArgument(const std::vector<std::pair<std::string, std::string>>& groups) {
  std::string arg;
  for (const auto& [tag, share] : groups) {
    if (!arg.empty()) arg += " ";
    arg += tag + " 1 " + std::to_string(share.size()) + " " + share;
  }
  return arg;
}

bool ParseBatch(const std::string& text, std::vector<Request>* requests, std::string* why) {
  size_t start = 0;
  int lineNo = 0;
  std::vector<Request> out;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    ++lineNo;
    std::vector<std::string> words;
    std::string reason;
    if (!SplitWords(line, &words, &reason)) {
      *why = "batch line " + std::to_string(lineNo) + ": " + reason;
      return false;
    }
    if (words.empty() || words[0][0] == '#') continue;
    Request r;
    if (!ParseRequest(words, &r, &reason)) {
      *why = "batch line " + std::to_string(lineNo) + ": " + reason;
      return false;
    }
    out.push_back(std::move(r));
  }
  *requests = std::move(out);
  return true;
}

bool ParseCommandLine(int argc, char** argv, Invocation* inv, std::string* why) {
  Invocation r;
  int i = 1;
  auto needValue = [&](const std::string& opt, std::string* value) {
    if (i + 1 >= argc) {
      *why = opt + " needs a value";
      return false;
    }
    *value = argv[++i];
    return true;
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a.empty() || a[0] != '-') break;
    std::string v;
    if (a == "-h" || a == "--help") {
      r.mode = Invocation::Mode::Help;
      *inv = std::move(r);
      return true;
    } else if (a == "--json") {
      r.options.json = true;
    } else if (a == "--trace") {
      r.options.trace = true;
    } else if (a == "--no-channel") {
      r.options.noChannel = true;
    } else if (a == "--com-initialized") {
      r.options.comInitialized = true;
    } else if (a == "--rpc-length-with-nul") {
      r.options.rpcLengthWithNul = true;
    } else if (a == "--guest") {
      if (!needValue(a, &r.options.guestDir)) return false;
      if (r.options.guestDir.empty()) {
        *why = "--guest needs a folder";
        return false;
      }
    } else if (a == "--plugin") {
      if (!needValue(a, &r.options.pluginPath)) return false;
    } else if (a == "--batch") {
      if (!needValue(a, &v)) return false;
      r.options.batch = v;
    } else if (a == "--os-type") {
      int32_t code = 0;
      if (!needValue(a, &v)) return false;
      if (!ParseOsType(v, &code)) {
        *why = "--os-type " + v + " is not an OS type; allowed: " + OsTypeAllowed();
        return false;
      }
      r.options.osType = code;
    } else if (a == "--profile-type") {
      DWORD flags = 0;
      if (!needValue(a, &v)) return false;
      if (!ParseProfileType(v, &flags)) {
        *why = "--profile-type " + v + " is not a profile type; allowed: 0 to 15, or temporary, roaming, "
               "mandatory, roaming-preexisting joined by commas";
        return false;
      }
      r.options.profileType = flags;
    } else if (a == "--pending-reboot") {
      if (!needValue(a, &v)) return false;
      r.options.pendingReboot = v;
    } else if (a == "--fault") {
      kit::FaultSpec spec;
      if (!needValue(a, &v)) return false;
      if (!ParseFault(v, &spec, why)) return false;
      for (const auto& f : r.options.faults) {
        if (f.call == spec.call) {
          *why = "--fault names " + spec.call + " twice; one fault per call";
          return false;
        }
      }
      r.options.faults.push_back(std::move(spec));
    } else if (a == "--answer") {
      int answer = 0;
      bool ask = false;
      if (!needValue(a, &v)) return false;
      if (!ParseAnswer(v, &answer, &ask)) {
        *why = "--answer " + v + " is not an answer; allowed: ok, cancel, none, ask";
        return false;
      }
      r.options.answer = v;
    } else {
      *why = "unknown option " + a;
      return false;
    }
  }
  if (i >= argc) {
    *why = "a container (olsvc or olusr) or a guest subcommand is missing";
    return false;
  }
  std::string first = argv[i++];
  std::vector<std::string> rest(argv + i, argv + argc);
  // olagent's own words are reserved; every other word names a container.
  if (first == "help") {
    r.mode = Invocation::Mode::Help;
  } else if (first == "guest") {
    if (rest.empty()) {
      *why = "guest needs a subcommand: show, set, export-reg, import-reg or reset";
      return false;
    }
    if (r.options.batch) {
      *why = "--batch goes with a container, not with guest";
      return false;
    }
    if (!r.options.faults.empty()) {
      *why = "--fault goes with a container, not with guest";
      return false;
    }
    r.mode = Invocation::Mode::Guest;
    r.guestArgs = std::move(rest);
  } else {
    r.mode = Invocation::Mode::Container;
    r.container = first;
    // "CONTAINER --batch FILE" reads as naturally as "--batch FILE CONTAINER".
    if (rest.size() == 2 && rest[0] == "--batch" && !r.options.batch) {
      r.options.batch = rest[1];
      rest.clear();
    }
    if (r.options.batch && !rest.empty()) {
      *why = "give the requests either on the command line or with --batch, not both";
      return false;
    }
    if (!r.options.batch) {
      Request req;
      if (!ParseRequest(rest, &req, why)) return false;
      r.requests.push_back(std::move(req));
    }
  }
  *inv = std::move(r);
  return true;
}

}  // namespace olagent
