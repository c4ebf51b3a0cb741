// The requests that the benchmarks time and that the callgrind runs count, each on the state
// it needs. A scenario's Prepare runs before each request and is never measured; Run is one
// request, called through yubench_Request so that callgrind can collect exactly the requests
// (--toggle-collect=yubench_Request).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yubench {

class Scenario {
 public:
  virtual ~Scenario() = default;
  // Items one request handles (groups of an argument, folders, letters); for per-item figures.
  virtual int64_t Items() const = 0;
  // Readies the state for the next request (a fresh guest, a cleared trace...).
  virtual void Prepare() {}
  virtual void Run() = 0;
  // Ends what the request left running (the log-off prompt thread); not measured by callgrind.
  virtual void Finish() {}
  // Empty when the request did what the scenario expects, else what went wrong.
  virtual std::string Check() { return {}; }
};

// Names: parse_restore, parse_redirect (groups = the argument's groups), parse_long_share
// (groups = the one share name's length in bytes), siblings_registry, siblings_import
// (groups = the sibling keys), values_registry, values_import (groups = the values of one
// key), capabilities, redirect6, restore6, mapdrive_all_remembered
// (groups ignored).
std::unique_ptr<Scenario> MakeScenario(const std::string& name, int64_t groups);
// The sibling-key and many-value scenarios (siblings.cpp); null for another name.
std::unique_ptr<Scenario> MakeSiblingScenario(const std::string& name, int64_t n);
std::vector<std::string> ScenarioNames();

// Starts the process as the user container does: the library initialised, the frame's log
// lines dropped, a fresh guest.
void StartProcess();

}  // namespace yubench

extern "C" void yubench_Request(yubench::Scenario* scenario);
