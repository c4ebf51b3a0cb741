// olagent's command line: options, the container and its requests, `show`, or a guest
// subcommand. The same parser serves both machines olagent runs the plugin on: the simulated
// guest (Linux) and the Windows it runs on, where what only a simulated guest has is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/kit.h"

namespace olagent {

// A folder that olagent's redirect TAG=SHARE or restore TAG names.
struct FolderAsked {
  std::string tag;
  std::string share;  // a redirect's; empty for a restore
};

// One host request, as the host sends it to a container.
struct Request {
  enum class Kind { Capabilities, SetOption, Rpc };
  Kind kind = Kind::Capabilities;
  std::string name;   // option name or RPC command
  std::string value;  // option value or RPC argument
  std::string text;   // the request as the user wrote it (for output)
  // redirect and restore, which olagent builds into the RPC: the folders named, in order.
  std::vector<FolderAsked> folders;
  bool restore = false;
};

struct Options {
  bool json = false;
  std::optional<std::string> batch;   // a file, or "-" for standard input
  std::string pluginPath;
  bool noChannel = false;
  bool comInitialized = false;
  bool rpcLengthWithNul = false;
  // The simulated guest's alone (refused on Windows):
  std::string guestDir;  // empty: DefaultGuestDir()
  bool trace = false;
  std::optional<int32_t> osType;
  std::optional<uint32_t> profileType;
  std::optional<std::string> pendingReboot;
  std::optional<std::string> answer;  // ok, cancel, none, ask, cancel-at-end
  std::vector<kit::FaultSpec> faults;  // --fault, armed while the container runs
};

struct Invocation {
  enum class Mode { Help, Container, Show, Guest, Rescue };
  Mode mode = Mode::Help;
  Options options;
  std::string container;
  std::vector<Request> requests;
  std::vector<std::string> guestArgs;  // the guest subcommand and its arguments
  // rescue: the folder tags named (none: all six, in the table's order), --dry-run, and
  // --force or --to-default (each only with tags named).
  std::vector<std::string> rescueTags;
  bool dryRun = false;
  bool force = false;
  bool toDefault = false;
};

// The machine whose rules a command line is read by.
enum class Machine {
  Simulated,  // the simulated guest: every option and subcommand
  Windows,    // the Windows olagent runs on: what only a simulated guest has is refused
};
// The machine of this build.
#if defined(_WIN32)
inline constexpr Machine kThisMachine = Machine::Windows;
#else
inline constexpr Machine kThisMachine = Machine::Simulated;
#endif

// The usage text of --help, for the machine's rules.
std::string UsageText(Machine machine = kThisMachine);

// Why `word` (an option or olagent's first word) can't be used on Windows, or null when it
// can: the options and subcommands that only a simulated guest has.
const char* SimulatedGuestOnly(std::string_view word);

// Parses the command line's words (args[0] is the program). False with *why on bad usage,
// and for a word that the machine's rules refuse (the caller prints it and exits 2).
bool ParseCommandLine(const std::vector<std::string>& args, Invocation* inv, std::string* why,
                      Machine machine = kThisMachine);

// One request from its words ("set-option", "mapRootYeltShare", "1"). False with *why.
bool ParseRequest(const std::vector<std::string>& words, Request* request, std::string* why);

// One --fault value, CALL=CODE[@N]. False with *why (an unknown CALL names the known ones).
bool ParseFault(const std::string& text, kit::FaultSpec* spec, std::string* why);

// The requests of a batch file's bytes (UTF-8, with or without a byte-order mark, or UTF-16LE
// with one), one a line (shell-like quoting; blank lines and lines that start with # are
// skipped). False with *why naming the line, or the encoding it can't read.
bool ParseBatch(const std::string& bytes, std::vector<Request>* requests, std::string* why);

// The "yeltusability.redirectshell" argument for redirect TAG=SHARE... and restore TAG...
std::string RedirectArgument(const std::vector<std::pair<std::string, std::string>>& groups);

}  // namespace olagent
