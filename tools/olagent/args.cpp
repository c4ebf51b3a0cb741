#include "args.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "folderRequest.h"
#include "nearWord.h"
#include "rescue.h"
#include "text.h"
#if !defined(_WIN32)
#include "settings.h"
#endif

namespace olagent {

namespace {

// Builds the readable form of a request: plain words as they are, others in single quotes, and
// those holding a single quote through Quoted. The words rpc, x and "a b" give rpc x 'a b'. An
// empty word becomes '', so it stays visible and r is non-empty from the first word on.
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
  // The length test leaves a bare 0x to the decimal branch, where the x refuses it. A minus is
  // dropped for decimals alone, so -0x5 is refused too.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  if (!hex && !digits.empty() && digits[0] == '-') digits = digits.substr(1);
  // Sixteen decimal digits always fit in a long long. Sixteen hex digits may not, but strtoll then
  // returns the largest long long, which lies above the upper limit of both calls in ParseFault
  // and fails the range check.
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

// Cuts the text at the first = and the code at its first @. SHSetFolderPathW=0x80070005@2 gives
// that call, nth 2 and result 2147942405. Without @N, nth keeps the value a new FaultSpec has.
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
    // The upper limit lets the count fit in the int it is cast to below. @0 and an @ with nothing
    // behind it are refused.
    if (!ParseInteger(code.substr(at + 1), 1, 0x7FFFFFFF, &nth)) {
      *why = "--fault " + Quoted(text) + ": N must be a count from 1 (the N-th call fails)" + form;
      return false;
    }
    r.nth = static_cast<int>(nth);
    code = code.substr(0, at);
  }
  long long value = 0;
  // The words true and false become 1 and 0. Numbers may be written signed or unsigned, hence the
  // wide range: the same HRESULT passes as 0x80070005 and as -2147024891.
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

namespace {

// Options and words that only a simulated guest has, and why this machine has none of them.
struct GuestOnlyWord {
  const char* word;
  const char* why;
};
// Words are matched whole, and each reason is worded to follow the colon in the refusal that
// ParseCommandLine builds. show and rescue are not listed because they work on both machines.
const GuestOnlyWord kSimulatedGuestOnly[] = {
    {"--guest", "on Windows the plugin works on this machine itself, not on a guest folder"},
    {"--trace", "olagent does not trace this machine's own Windows calls"},
    {"--fault", "this machine's own Windows calls can't be made to fail on demand"},
    {"--os-type", "the OS type is this machine's own"},
    {"--profile-type", "the profile type is the user's own"},
    {"--pending-reboot", "a pending reboot is this machine's own"},
    {"--answer", "the log-off box is answered by the user at this machine's desktop"},
    {"guest", "'olagent show' shows this machine, and only the plugin's requests change it"},
};

}  // namespace

// Returns the reason a word is refused on Windows, or null when the table doesn't hold it. The
// pointer refers to a string literal, so it stays valid.
const char* SimulatedGuestOnly(std::string_view word) {
  for (const GuestOnlyWord& w : kSimulatedGuestOnly) {
    if (word == w.word) return w.why;
  }
  return nullptr;
}

std::string UsageText(Machine machine) {
  const bool simulated = machine == Machine::Simulated;
  std::string text = simulated ? R"(usage: olagent [options] CONTAINER REQUEST...
       olagent [options] CONTAINER --batch FILE      (FILE "-": standard input)
       olagent [options] show
       olagent [options] rescue [--force | --to-default] [TAG...] [--dry-run]
       olagent [options] guest SUBCOMMAND ...
       olagent --help

Runs the yeltUsability plugin in one container of a simulated Windows guest, as the agent
service does, and delivers the host's requests to it. CONTAINER is passed to the plugin as
it stands: the plugin loads in "olsvc" (service) and "olusr" (user) only.
)"
                               : R"(usage: olagent [options] CONTAINER REQUEST...
       olagent [options] CONTAINER --batch FILE      (FILE "-": standard input)
       olagent show
       olagent [--json] rescue [--force | --to-default] [TAG...] [--dry-run]
       olagent --help

Runs the yeltUsability plugin in one container on this Windows machine, as the agent
service does, and delivers the host's requests to it: the plugin changes this machine's
registry, shell folders, network connections and common desktop. CONTAINER is passed to
the plugin as it stands: the plugin loads in "olsvc" (service) and "olusr" (user) only;
both run as the account that starts olagent. The plugin is the yeltUsability.dll beside
olagent.exe unless --plugin names another. After a change the plugin asks, in a message
box, to log off; olagent waits until the user at this machine's desktop has answered it.
)";
  text += R"(
Requests:
  capabilities                    the capability list, in order
  set-option NAME VALUE           an option of the host (linkRootYeltShare in olsvc,
                                  mapRootYeltShare in olusr); prints the handler's answer
  rpc COMMAND [ARGUMENT]          an RPC command; prints the reply's success flag and text
  redirect TAG=SHARE...           rpc yeltusability.redirectshell "TAG 1 <bytes> SHARE ..."
  restore TAG...                  rpc yeltusability.redirectshell "TAG 0 ..."
  (tags: desktop pictures documents music downloads movies)
  redirect and restore refuse an unknown tag, an empty SHARE and a tag named twice before
  anything is delivered (exit status 2); after the reply one line per folder says what the
  plugin did with it, as the plugin's own log of that request tells. A folder the plugin did
  not redirect (its location isn't the share's path) or restore (it was left on its share)
  fails the request. rpc delivers its ARGUMENT as it stands, as the host may.

With --batch, one request a line, all to one container process (quotes as in a shell;
blank lines and lines starting with # are skipped).

)";
  text += simulated ? R"(Show:
  show                            the same as guest show

Guest subcommands:
  guest show                      the guest as the plugin sees it (shell folders, backups,
                                  remembered root shares, mappedDriveLetter, RdrCount,
                                  connections, desktop links), then the logon session and
                                  the settings
  guest set NAME VALUE            changes one setting (guest set --help lists them)
  guest export-reg [--utf16] [-o FILE] [KEY]
                                  the registry (or KEY and its subkeys) as a .reg file
  guest import-reg FILE           reads a .reg file (UTF-8, or UTF-16LE as regedit writes)
  guest reset                     makes the folder hold the default guest again

)"
                    : R"(Show:
  show                            this machine as the plugin sees it: shell folders,
                                  backups, remembered root shares, mappedDriveLetter,
                                  RdrCount, connections, desktop links

)";
  text += RescueUsage();
  text += "Options:\n";
  // The options described here and in the two simulated blocks below are those that
  // kSimulatedGuestOnly refuses on Windows. A new option of that sort belongs in both places, or
  // help and parser disagree.
  if (simulated) {
    text += R"(  --guest DIR           the guest folder (default: $XDG_STATE_HOME/olagent/guest or
                        ~/.local/state/olagent/guest; made with the default guest on
                        first use)
)";
  }
  text += R"(  --json                one JSON object per request: request, answer, log lines
)";
  if (simulated) {
    text += R"(  --trace               every emulated Windows call on stderr as it happens:
                        "[trace] Call(arguments) = result"
  --os-type N           for this run only: the OS-type code, any integer (or a name,
                        e.g. winxp, win10)
  --profile-type N      for this run only: the user's profile type flags (0-15)
  --pending-reboot TEXT for this run only: the NeedReboot "Components" value
  --answer WHAT         for this run only: how the log-off box is answered
                        (ok, cancel, none, ask, cancel-at-end: open until
                        the last request has run, then Cancel)
)";
  }
  text += R"(  --plugin PATH         another build of the plugin
  --no-channel          load the container without an RPC channel
  --com-initialized     tell the plugin that COM is started already
  --rpc-length-with-nul the RPC argument length counts the terminating NUL
)";
  if (simulated) {
    text += R"(  --fault CALL=CODE[@N] the N-th call of the emulated CALL (without @N: every call) fails
                        with CODE: a Windows error code (5), an HRESULT (0x80070005), or
                        true/false where the call answers a boolean; repeatable, one per
                        call; an unknown CALL is refused with the list of known calls.
                        With --trace each armed answer shows as "[fault] CALL: use N ..."
)";
  }
  // This piece ends without a full stop or line break, because the next one finishes the sentence:
  // with exit status 4 for the simulated guest, or with the note on refused words for Windows.
  text += R"(  -h, --help            this text

Exit status: 0 done; 1 a request or file failed: the plugin answered a request with failure
(an RPC's success false, an option's false), did not redirect or restore a folder that
redirect or restore named, had no such command or handler, or a file
couldn't be read or written (in a batch: any request, the others still delivered); 2 bad
usage; 3 the plugin did not load in the container)";
  text += simulated ? R"(; 4 the guest folder can't be used (damaged, unreadable, can't be saved).
)"
                    : R"(. What only olagent's simulated guest has (--guest, --trace,
--fault, --os-type, --profile-type, --pending-reboot, --answer, guest ...) is refused
here with exit status 2.
)";
  return text;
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
      r.folders.push_back({groups.back().first, groups.back().second});
    }
    r.restore = verb == "restore";
    if (!CheckFolders(verb, r.folders, why)) return false;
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
    std::string near = NearWord(verb, {"capabilities", "set-option", "rpc", "redirect", "restore"});
    if (!near.empty()) *why += "; did you mean " + near + "?";
    return false;
  }
  *request = std::move(r);
  return true;
}

// The number before each share counts bytes, not characters, and tells where a share with blanks
// ends. The pair desktop and \\srv\my docs gives desktop 1 13 \\srv\my docs. An ä in UTF-8 adds
// two to the count.
std::string RedirectArgument(const std::vector<std::pair<std::string, std::string>>& groups) {
  std::string arg;
  for (const auto& [tag, share] : groups) {
    if (!arg.empty()) arg += " ";
    arg += tag + " 1 " + std::to_string(share.size()) + " " + share;
  }
  return arg;
}

// One bad line refuses the whole batch, and requests stays untouched, so the good lines before it
// are not handed over on their own.
bool ParseBatch(const std::string& bytes, std::vector<Request>* requests, std::string* why) {
  // Saved by an editor as UTF-8 with a byte-order mark, or as UTF-16 with one, it reads as
  // the same requests.
  std::string text, encoding;
  // On failure encoding holds the reason instead of an encoding name, which is why it goes into
  // the message.
  if (!DecodeTextFile(bytes, &text, &encoding)) {
    *why = "batch: " + encoding;
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    *why = "batch line " + std::to_string(1 + std::count(text.begin(), text.begin() + text.find('\0'), '\n')) +
           ": a NUL byte (a UTF-16 file without a byte-order mark?); save the batch as UTF-8";
    return false;
  }
  size_t start = 0;
  int lineNo = 0;
  std::vector<Request> out;
  while (start < text.size()) {
    // The last line may lack its line feed; start then jumps to the end of the text and the loop
    // stops. A line feed at the very end starts no further line.
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // one an editor shows.
    ++lineNo;
    std::vector<std::string> words;
    std::string reason;
    if (!SplitWords(line, &words, &reason)) {
      *why = "batch line " + std::to_string(lineNo) + ": " + reason;
      return false;
    }
    // The test for no words must come first, because words[0] doesn't exist then. If the first
    // word is an empty string, its [0] reads as NUL, and ParseRequest refuses it as an unknown
    // request.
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

namespace {

// The value of one of the simulated guest's per-run options, checked. Only the simulated
// guest's rules reach here; a Windows build has no guest settings to read them with.
bool ParseSimulatedValue(const std::string& opt, const std::string& v, Options* o, std::string* why) {
#if defined(_WIN32)
  (void)v;
  (void)o;
  *why = opt + " works on the simulated guest only";
  return false;
#else
  if (opt == "--os-type") {
    int32_t code = 0;
    if (!ParseOsType(v, &code)) {
      *why = "--os-type " + v + " is not an OS type; allowed: " + OsTypeAllowed();
      return false;
    }
    o->osType = code;
  } else if (opt == "--profile-type") {
    DWORD flags = 0;
    if (!ParseProfileType(v, &flags)) {
      *why = "--profile-type " + v + " is not a profile type; allowed: 0 to 15, or temporary, roaming, "
             "mandatory, roaming-preexisting joined by commas";
      return false;
    }
    o->profileType = flags;
  } else if (opt == "--answer") {
    int answer = 0;
    ToolSettings tool;
    if (!ParseAnswer(v, &answer, &tool)) {
      *why = "--answer " + v + " is not an answer; allowed: ok, cancel, none, ask, cancel-at-end";
      return false;
    }
    o->answer = v;
  } else if (opt == "--pending-reboot") {
    o->pendingReboot = v;
  }
  return true;
#endif
}

// A lone first word reads two ways: a container without a request, or a slip of one of
// olagent's own words ("shwo"). The message says both.
std::string NoRequestAfter(const std::string& first, Machine machine) {
  const std::string requests = "capabilities, set-option, rpc, redirect or restore";
  if (first == "olsvc" || first == "olusr") return "no request after \"" + first + "\" (" + requests + ")";
  std::vector<std::string_view> words = {"show", "rescue", "help", "olsvc", "olusr"};
  if (machine == Machine::Simulated) words.push_back("guest");
  std::string near = NearWord(first, words);
  std::string why = "no request after " + Quoted(first) + " (a container?)";
  return near.empty() ? why + "; the plugin loads in olsvc and olusr, whose requests are " + requests
                      : why + "; did you mean " + near + "?";
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, Invocation* inv, std::string* why, Machine machine) {
  Invocation r;
  const size_t argc = args.size();
  size_t i = 1;
  auto needValue = [&](const std::string& opt, std::string* value) {
    if (i + 1 >= argc) {
      *why = opt + " needs a value";
      return false;
    }
    *value = args[++i];
    return true;
  };
  // On Windows a word of the simulated guest's is refused before anything else is read.
  auto refused = [&](const std::string& word) {
    const char* reason = machine == Machine::Windows ? SimulatedGuestOnly(word) : nullptr;
    if (reason == nullptr) return false;
    *why = word + " works on the simulated guest only: " + reason;
    return true;
  };
  for (; i < argc; ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') break;
    if (refused(a)) return false;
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
    } else if (a == "--os-type" || a == "--profile-type" || a == "--pending-reboot" || a == "--answer") {
      if (!needValue(a, &v) || !ParseSimulatedValue(a, v, &r.options, why)) return false;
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
    } else {
      *why = "unknown option " + a;
      return false;
    }
  }
  if (i >= argc) {
    *why = machine == Machine::Windows ? "a container (olsvc or olusr) or show is missing"
                                       : "a container (olsvc or olusr) or a guest subcommand is missing";
    return false;
  }
  std::string first = args[i++];
  if (refused(first)) return false;
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // olagent's own words are reserved; every other word names a container.
  if (first == "help") {
    r.mode = Invocation::Mode::Help;
  } else if (first == "rescue") {
    if (r.options.batch) {
      *why = "--batch goes with a container, not with rescue";
      return false;
    }
    r.mode = Invocation::Mode::Rescue;
    if (!ParseRescueArguments(rest, &r, why)) return false;
  } else if (first == "guest" || first == "show") {
    if (first == "guest" && rest.empty()) {
      *why = "guest needs a subcommand: show, set, export-reg, import-reg or reset";
      return false;
    }
    if (first == "show" && !rest.empty()) {
      *why = "show takes no arguments";
      return false;
    }
    if (r.options.batch) {
      *why = "--batch goes with a container, not with " + first;
      return false;
    }
    if (!r.options.faults.empty()) {
      *why = "--fault goes with a container, not with " + first;
      return false;
    }
    r.mode = first == "show" ? Invocation::Mode::Show : Invocation::Mode::Guest;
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
      if (rest.empty()) {
        *why = NoRequestAfter(first, machine);
        return false;
      }
      Request req;
      if (!ParseRequest(rest, &req, why)) return false;
      r.requests.push_back(std::move(req));
    }
  }
  *inv = std::move(r);
  return true;
}

}  // namespace olagent
