// olagent's command line: options, the container and its requests, or a guest subcommand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testkit/kit.h"
#include "win32emu/windows.h"

namespace olagent {

// One host request, as the host sends it to a container.
struct Request {
  enum class Kind { Capabilities, SetOption, Rpc };
  Kind kind = Kind::Capabilities;
  std::string name;   // option name or RPC command
  std::string value;  // option value or RPC argument
  std::string text;   // the request as the user wrote it (for output)
};

struct Options {
  std::string guestDir;  // empty: DefaultGuestDir()
  bool json = false;
  bool trace = false;
  std::optional<int32_t> osType;
  std::optional<DWORD> profileType;
  std::optional<std::string> pendingReboot;
  std::optional<std::string> answer;  // ok, cancel, none, ask
  std::optional<std::string> batch;   // a file, or "-" for standard input
  std::string pluginPath;
  bool noChannel = false;
  bool comInitialized = false;
  bool rpcLengthWithNul = false;
  std::vector<kit::FaultSpec> faults;  // --fault, armed while the container runs
};

struct Invocation {
  enum class Mode { Help, Container, Guest };
  Mode mode = Mode::Help;
  Options options;
  std::string container;
  std::vector<Request> requests;
  std::vector<std::string> guestArgs;  // the guest subcommand and its arguments
};

// The usage text of --help.
std::string UsageText();

// Parses argv. False with *why on bad usage (the caller prints it and exits 2).
bool ParseCommandLine(int argc, char** argv, Invocation* inv, std::string* why);

// One request from its words ("set-option", "mapRootYeltShare", "1"). False with *why.
bool ParseRequest(const std::vector<std::string>& words, Request* request, std::string* why);

// One --fault value, CALL=CODE[@N]. False with *why (an unknown CALL names the known ones).
bool ParseFault(const std::string& text, kit::FaultSpec* spec, std::string* why);

// The requests of a batch text, one a line (shell-like quoting; blank lines and lines that
// start with # are skipped). False with *why naming the line.
bool ParseBatch(const std::string& text, std::vector<Request>* requests, std::string* why);

// The "yeltusability.redirectshell" argument for redirect TAG=SHARE... and restore TAG...
std::string RedirectArgument(const std::vector<std::pair<std::string, std::string>>& groups);

}  // namespace olagent
