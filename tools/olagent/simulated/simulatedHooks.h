// The simulated guest's part of a container run (RunHooks): the container's account, its
// main thread, the log-off box answered at the terminal when asked to, and what the guest
// saw happen: message boxes and log-offs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "runHooks.h"
#include "settings.h"

namespace olagent {

// Message boxes and log-offs since last asked. A box is told once it is settled, when its
// prompt thread has ended and so its answer and what that led to are known. A log-off
// follows a box's answer, so it waits while a box does.
class GuestEvents {
 public:
  void Start();
  void Take(nlohmann::ordered_json* boxes, int* logoffs);

 private:
  size_t boxesSeen_ = 0;
  uint64_t logoffsSeen_ = 0;
};

// Who answers the log-off box. A box answered at once has its prompt thread run to its end
// before the next request comes; a person at the terminal answers when they will, so a box
// may still be open when the next request comes (its report then comes with a later one's);
// a box answered at the end stays open until the run's last request has run, then Cancel.
enum class BoxAnswers { AtOnce, ByPerson, AtEnd };
BoxAnswers BoxAnswersFor(const ToolSettings& tool, const Invocation& inv);

class SimulatedHooks : public RunHooks {
 public:
  explicit SimulatedHooks(BoxAnswers answers) : answers_(answers) {}

  void BeforeLoad(const Invocation& inv) override;
  void AfterLoad() override { events_.Start(); }
  // A redirect to a share that the host doesn't offer is told, and delivered all the same.
  void BeforeRequest(const Request& request) override;
  void TakeEvents(nlohmann::ordered_json* boxes, int* logoffs) override { events_.Take(boxes, logoffs); }
  void AfterRequest(bool last) override;
  void WaitForPluginThreads() override;
  void AfterRun() override;

 private:
  BoxAnswers answers_;
  GuestEvents events_;
};

}  // namespace olagent
