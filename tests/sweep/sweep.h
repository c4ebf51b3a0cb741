// The failure sweep: every public operation, in a few guest states, is run once as it is to
// learn which emulated calls it makes, and then again from a fresh guest once per call and
// occurrence with that call failing as a real system fails it. Each faulted run is judged
// against the table of allowed outcomes (outcomes.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sweep {

// The guest's lasting state, item by item: registry values and keys of every hive, network
// connections, files of the guest's drives, log-offs and prompts shown.
using Snapshot = std::map<std::string, std::string>;

// One operation in one guest state.
struct Scenario {
  std::string op;     // the public operation's name
  std::string state;  // the guest state it starts from
  bool library = true;                // the library is initialised and COM started first
  bool fork = false;                  // runs in a child process (the operation keeps static state)
  std::function<void()> prepare;      // brings the guest into the state (no fault armed)
  std::function<std::string()> run;   // runs the operation; its answer as text
  std::string Key() const { return op + "(" + state + ")"; }
};

const std::vector<Scenario>& Scenarios();

// How a real system fails a call: the values to arm (several when Windows has more than one
// typical failure), each with a name for the report.
struct Failure {
  std::string name;
  int64_t value;
};
// Null when the table knows no failure for the call.
const std::vector<Failure>* FailuresOf(const std::string& call);

// The named checks of what a faulted run may leave behind.
enum class StateCheck {
  kSame,       // nothing changed
  kPartial,    // every item as before or as the unfaulted run leaves it
  kBaseline,   // exactly what the unfaulted run leaves
  kPartialKeepMru,  // partial, and the remembered root share as before
  kPartialAnyUnexpanded,  // partial, a written location with or without its environment references
  kPartialLinkContent,    // partial, but a link file may hold other contents
  kPartialLinkGone,       // partial, and a link file may be gone
  kPartialConnectionsGone,  // partial, and connections (with their records) may be gone
  // Connections and "mappedDriveLetter" may differ in any way (a failed walk or unmap makes
  // another mapping), as long as the recorded letter has a connection; the rest partial.
  kNetworkAny,
};

// One row of the table of allowed outcomes. Globs ('*' only, '|' between alternatives) over
// the scenario key "Operation(state)" and the call key "Call#occurrence".
struct Rule {
  const char* op;
  const char* call;
  const char* results;                 // "|"-separated: a text, or "same" (the unfaulted answer)
  std::vector<const char*> required;   // each must be logged (globs)
  std::vector<const char*> allowed;    // may be logged besides the unfaulted run's lines
  StateCheck check;
  const char* note = "";               // why; also marks stand-in quirks the run tolerates
  bool handleMayStayOpen = false;      // a failed CloseHandle leaves the stand-in's handle
};

const std::vector<Rule>& Rules();
// The first rule that classifies the pair, or null.
const Rule* Classify(const std::string& scenarioKey, const std::string& callKey);

// '*' matches any run of characters; '|' separates alternatives.
bool Glob(const char* patterns, const std::string& text);

}  // namespace sweep
