#include "simulatedHooks.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "casefold/caseFold.h"
#include "text.h"
#include "win32emu/guest.h"

namespace olagent {

namespace {

using nlohmann::ordered_json;

std::string AnswerText(int answer) {
  return answer == IDOK ? "OK" : answer == IDCANCEL ? "Cancel" : answer == 0 ? "not shown" : std::to_string(answer);
}

// Asks the person at the terminal, as the box would on the user's desktop.
int AskAtTerminal(const win32emu::MessageBoxRecord& box) {
  std::fprintf(stderr, "\n+-- message box: %s\n| %s\n+-- [O]K or [C]ancel? ", U8(box.caption).c_str(),
               U8(box.text).c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input counts as Cancel, while an empty line counts as OK.
  if (!std::getline(std::cin, answer)) return IDCANCEL;
  return (answer.empty() || answer[0] == 'o' || answer[0] == 'O') ? IDOK : IDCANCEL;
}

}  // namespace

BoxAnswers BoxAnswersFor(const ToolSettings& tool, const Invocation& inv) {
  if (tool.cancelAtEnd) return BoxAnswers::AtEnd;
  // Asked at the terminal only when there is one and the batch doesn't come through it.
  bool stdinIsBatch = inv.options.batch && *inv.options.batch == "-";
  return tool.askAtTerminal && ::isatty(STDIN_FILENO) && !stdinIsBatch ? BoxAnswers::ByPerson : BoxAnswers::AtOnce;
}

void GuestEvents::Start() {
  auto& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  boxesSeen_ = g.boxes.size();
  logoffsSeen_ = g.logoffEvents;
}

void GuestEvents::Take(ordered_json* boxes, int* logoffs) {
  auto& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  *boxes = ordered_json::array();
  // Stops at the first unsettled box to keep the order: with box 0 settled, 1 waiting and 2
  // settled, only 0 is reported now, and the next call starts at 1.
  for (; boxesSeen_ < g.boxes.size() && g.boxes[boxesSeen_].settled; ++boxesSeen_) {
    const auto& b = g.boxes[boxesSeen_];
    ordered_json j;
    j["caption"] = U8(b.caption);
    j["text"] = U8(b.text);
    j["style"] = b.style;
    j["answer"] = AnswerText(b.answer);
    boxes->push_back(std::move(j));
  }
  *logoffs = 0;
  // The log-off mark stays put here, so these log-offs are counted by a later call.
  if (boxesSeen_ < g.boxes.size()) return;
  *logoffs = static_cast<int>(std::min<uint64_t>(g.logoffEvents - logoffsSeen_, INT_MAX));
  logoffsSeen_ = g.logoffEvents;
}

void SimulatedHooks::BeforeLoad(const Invocation& inv) {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  // The service container runs as the system account, the user container as the user.
  g.account = inv.container == "olsvc" ? win32emu::Account::System : win32emu::Account::User;
  if (answers_ == BoxAnswers::ByPerson) g.messageBoxHandler = AskAtTerminal;
  win32emu::SetMainThread();
  if (answers_ != BoxAnswers::AtEnd) return;
  // Held: a prompt thread has reached its box (or ended) before the request that started it
  // returns, and the box stays open until the last request has run.
  win32emu::HoldMessageBoxes(true);
  win32emu::RunNewThreadsFirst(true);
}

// Without a person the outcome never depends on how the threads are scheduled.
void SimulatedHooks::AfterRequest(bool last) {
  if (answers_ == BoxAnswers::ByPerson && !last) return;
  if (answers_ == BoxAnswers::AtEnd) {
    if (!last) return;
    win32emu::RunNewThreadsFirst(false);
    win32emu::HoldMessageBoxes(false);  // the held box answers with the setting: Cancel
  }
  win32emu::WaitForThreads();
}

void SimulatedHooks::BeforeRequest(const Request& request) {
  if (request.restore) return;
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  for (const FolderAsked& f : request.folders) {
    const std::u16string name = U16(f.share);
    const auto& offered = g.settings.shares;
    if (std::any_of(offered.begin(), offered.end(), [&](const std::u16string& s) { return casefold::Equal(s, name); })) {
      continue;
    }
    std::string shares;
    for (const std::u16string& s : offered) shares += U8(s) + ",";
    std::fprintf(stderr, "olagent: the host offers no share %s: guest set shares %s adds it\n",
                 Printable(f.share).c_str(), Quoted(shares + f.share).c_str());
  }
}

void SimulatedHooks::WaitForPluginThreads() { win32emu::WaitForThreads(); }

void SimulatedHooks::AfterRun() {
  win32emu::Guest& g = win32emu::TheGuest();
  std::lock_guard<std::recursive_mutex> lock(g.mu);
  g.messageBoxHandler = nullptr;
}

}  // namespace olagent
