// What the machine under the plugin adds to a container run: on the simulated guest its
// account, message boxes, log-offs and threads; on Windows the machine olagent runs on.
#pragma once

#include <nlohmann/json.hpp>

#include "args.h"

namespace olagent {

class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // Before the plugin loads into inv.container.
  virtual void BeforeLoad(const Invocation& inv) = 0;
  // After the plugin loaded, before the first request.
  virtual void AfterLoad() = 0;
  // Before each request is delivered: what the machine has to say about it (on stderr).
  virtual void BeforeRequest(const Request&) {}
  // The message boxes shown and log-offs made since the last call (or AfterLoad), each box
  // as {caption, text, style, answer}.
  virtual void TakeEvents(nlohmann::ordered_json* boxes, int* logoffs) = 0;
  // After each request, before its report: where the prompt threads the request started must
  // be before the next request comes (`last`: after the run's last request).
  virtual void AfterRequest(bool last) = 0;
  // Blocks until the threads the plugin started (the log-off prompt) have ended.
  virtual void WaitForPluginThreads() = 0;
  // After the last request, once the plugin's threads have ended.
  virtual void AfterRun() = 0;
};

}  // namespace olagent
