// The simulated guest's part of a container run (RunHooks): the container's account, its
// main thread, the log-off box answered at the terminal when asked to, and what the guest
// saw happen: message boxes and log-offs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "runHooks.h"

namespace olagent {

// Message boxes and log-offs since last asked. A box is told once it is settled, when its
// prompt thread has ended and so its answer and what that led to are known. A batch's next
// request runs while a box may still wait (one prompt at a time across the batch), so a box
// can come with a later request's report; the last report follows the end of every prompt
// thread. A log-off follows a box's answer, so it waits while a box does.
class GuestEvents {
 public:
  void Start();
  void Take(nlohmann::ordered_json* boxes, int* logoffs);

 private:
  size_t boxesSeen_ = 0;
  uint64_t logoffsSeen_ = 0;
};

class SimulatedHooks : public RunHooks {
 public:
  explicit SimulatedHooks(bool askAtTerminal) : askAtTerminal_(askAtTerminal) {}

  void BeforeLoad(const Invocation& inv) override;
  void AfterLoad() override { events_.Start(); }
  // A redirect to a share that the host doesn't offer is told, and delivered all the same.
  void BeforeRequest(const Request& request) override;
  void TakeEvents(nlohmann::ordered_json* boxes, int* logoffs) override { events_.Take(boxes, logoffs); }
  void WaitForPluginThreads() override;
  void AfterRun() override;

 private:
  bool askAtTerminal_;
  GuestEvents events_;
};

}  // namespace olagent
