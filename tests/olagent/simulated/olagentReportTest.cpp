// olagent's report of a batch on the simulated guest, run in this process so that the
// emulation's schedule can be chosen: the log-off box of the first request is on screen,
// unanswered, when that request's report is made, and the person answers while the batch
// goes on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "requests.h"
#include "simulatedHooks.h"
#include "testkit/kit.h"
#include "testkit/scratchDir.h"
#include "win32emu/guest.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct BoxCase {
  const char* name;
  int answer;          // what the person answers, after the batch's last request has run
  const char* shown;   // the answer as the report gives it
  int logoffs;
  const char* logLine;  // the plugin's line about the answer, or ""
};
const BoxCase kBoxCases[] = {
    {"Cancel", IDCANCEL, "Cancel", 0, "DisplayMessageAndLogUserOffThread: User canceled log off."},
    {"Ok", IDOK, "OK", 1, ""},
};

class BatchReport : public testing::TestWithParam<BoxCase> {
 protected:
  void SetUp() override {
    tmp_ = kit::MakeScratchDir("yu-report");
    ASSERT_FALSE(tmp_.empty());
    kit::ResetAll();
    win32emu::ResetGuest(tmp_);
    win32emu::HoldMessageBoxes(true);
    win32emu::RunNewThreadsFirst(true);
  }
  void TearDown() override {
    win32emu::RunNewThreadsFirst(false);
    win32emu::HoldMessageBoxes(false);
    win32emu::ResetGuest("");
    kit::ResetAll();
    kit::DropScratchDir(tmp_, HasFailure());
  }
  std::string tmp_;
};

// Each box is reported once, with its answer, in the report that follows the end of its
// thread, and a log-off with it; never as "not shown" while it still waits.
TEST_P(BatchReport, ABoxComesWithItsAnswerOnceItsThreadHasEnded) {
  const BoxCase& c = GetParam();
  olagent::Invocation inv;
  std::string why;
  ASSERT_TRUE(olagent::ParseCommandLine({"olagent", "--json", "olusr", "capabilities"}, &inv, &why)) << why;
  ASSERT_TRUE(olagent::ParseBatch("redirect documents=Docs\nrestore documents\ncapabilities\n", &inv.requests, &why))
      << why;

  // A process loads the plugin once: the batch runs in a child, its standard output to a file.
  const std::string outPath = tmp_ + "/out";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(100);
    // The box waits from before the first report until well after the batch's requests ran.
    std::atomic<bool> ran{false};
    std::thread person([&] {
      while (!ran && win32emu::RunningThreads() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (ran) return;
      win32emu::WaitForMessageBox();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      win32emu::ReleaseMessageBox(c.answer);
    });
    olagent::SimulatedHooks hooks(olagent::BoxAnswers::ByPerson);
    const int status = olagent::RunContainer(inv, hooks);
    ran = true;
    person.join();
    std::fflush(stdout);
    _exit(status);
  }
  int ws = 0;
  ASSERT_EQ(pid, waitpid(pid, &ws, 0));
  std::ifstream in(outPath);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "status " << ws << "\n" << out;

  std::vector<json> reports;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) reports.push_back(json::parse(l));
  ASSERT_EQ(3u, reports.size()) << out;
  size_t boxes = 0;
  int logoffs = 0;
  bool logged = *c.logLine == '\0';
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i + 1) + ": " + reports[i].dump());
    for (const auto& b : reports[i]["boxes"]) {
      ++boxes;
      EXPECT_EQ(c.shown, b["answer"].get<std::string>());
      // The log-off, when there is one, comes with its box.
      EXPECT_EQ(c.logoffs, reports[i]["logoffs"].get<int>());
    }
    if (reports[i]["boxes"].empty()) {
      EXPECT_EQ(0, reports[i]["logoffs"].get<int>());
    }
    logoffs += reports[i]["logoffs"].get<int>();
    for (const auto& l : reports[i]["log"]) logged = logged || l["text"].get<std::string>().find(c.logLine) == 0;
  }
  EXPECT_EQ(1u, boxes) << out;
  EXPECT_EQ(c.logoffs, logoffs) << out;
  EXPECT_TRUE(logged) << out;
  // The first report was made while the box waited: the box is not in it.
  EXPECT_TRUE(reports[0]["boxes"].empty()) << reports[0].dump();
}

INSTANTIATE_TEST_SUITE_P(Answers, BatchReport, testing::ValuesIn(kBoxCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
