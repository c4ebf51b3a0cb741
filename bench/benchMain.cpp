// Benchmarks of the plugin's requests on the emulated guest, and a plain mode that runs one
// scenario a given number of times for callgrind (scripts/perf runs both):
//   yubench [Google Benchmark options]
//   yubench --scenario=NAME [--groups=N] [--requests=K] [--each=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "allocCounter.h"
#include "scenarios.h"

namespace {

// Group counts of the parser benchmarks: N and 2N.
constexpr int64_t kRestoreGroups = 100000;
constexpr int64_t kRedirectGroups = 25000;
// Sibling keys, or values of one key, of the registry scenarios: N and 2N (2N is a hundred
// thousand, more than a large real guest's export holds in one place).
constexpr int64_t kSiblings = 50000;
// A parser request takes most of a second: a few of them, not one.
constexpr double kParseMinTime = 3.0;

// One request per iteration; what a request needs beforehand is prepared untimed when
// `untimedPrepare`, else (cheap, occasional work) inside the timing.
void RunScenario(benchmark::State& state, const char* name, bool untimedPrepare) {
  auto scenario = yubench::MakeScenario(name, state.range(0));
  scenario->Prepare();
  yubench_Request(scenario.get());
  scenario->Finish();
  if (std::string error = scenario->Check(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  yubench::AllocCounts last;
  for (auto _ : state) {
    if (untimedPrepare) {
      state.PauseTiming();
      scenario->Prepare();
      state.ResumeTiming();
    } else {
      scenario->Prepare();
    }
    {
      yubench::CountAllocations count;
      yubench_Request(scenario.get());
      last = count.counts();
    }
    scenario->Finish();
  }
  const double items = static_cast<double>(scenario->Items());
  state.SetItemsProcessed(state.iterations() * scenario->Items());
  state.counters["items"] = items;
  state.counters["time/item"] =
      benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs/req"] = static_cast<double>(last.total);
  state.counters["own_allocs/req"] = static_cast<double>(last.own);
}

void Register() {
  for (int64_t n : {kRestoreGroups, 2 * kRestoreGroups}) {
    benchmark::RegisterBenchmark("parse_restore", RunScenario, "parse_restore", true)
        ->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(kParseMinTime);
  }
  for (int64_t n : {kRedirectGroups, 2 * kRedirectGroups}) {
    benchmark::RegisterBenchmark("parse_redirect", RunScenario, "parse_redirect", true)
        ->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(kParseMinTime);
  }
  for (const char* name : {"siblings_registry", "siblings_import", "values_registry", "values_import"}) {
    for (int64_t n : {kSiblings, 2 * kSiblings}) {
      benchmark::RegisterBenchmark(name, RunScenario, name, true)->Arg(n)->Unit(benchmark::kMillisecond)->MinTime(kParseMinTime);
    }
  }
  benchmark::RegisterBenchmark("capabilities", RunScenario, "capabilities", false)->Arg(0);
  benchmark::RegisterBenchmark("redirect6", RunScenario, "redirect6", true)->Arg(0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("restore6", RunScenario, "restore6", true)->Arg(0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("mapdrive_all_remembered", RunScenario, "mapdrive_all_remembered", false)->Arg(0);
}

const char* Option(int argc, char** argv, const char* name) {
  const size_t len = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') return argv[i] + len + 1;
  }
  return nullptr;
}

// One scenario, K requests after one warm-up request that is neither collected nor counted.
int RunPlain(const char* name, int64_t groups, int64_t requests, bool each) {
  auto scenario = yubench::MakeScenario(name, groups);
  if (!scenario) {
    std::fprintf(stderr, "unknown scenario %s\n", name);
    return 2;
  }
  scenario->Prepare();
  scenario->Run();
  scenario->Finish();
  if (std::string error = scenario->Check(); !error.empty()) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return 1;
  }
  int64_t total = 0;
  int64_t own = 0;
  for (int64_t i = 0; i < requests; ++i) {
    scenario->Prepare();
    {
      yubench::CountAllocations count;
      yubench_Request(scenario.get());
      total += count.counts().total;
      own += count.counts().own;
      if (each) std::printf("request %lld: allocs=%lld own=%lld\n", static_cast<long long>(i),
                            static_cast<long long>(count.counts().total), static_cast<long long>(count.counts().own));
    }
    scenario->Finish();
    if (std::string error = scenario->Check(); !error.empty()) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return 1;
    }
  }
  std::printf("scenario=%s groups=%lld items=%lld requests=%lld allocs_per_request=%.2f own_allocs_per_request=%.2f\n",
              name, static_cast<long long>(groups), static_cast<long long>(scenario->Items()),
              static_cast<long long>(requests), static_cast<double>(total) / static_cast<double>(requests),
              static_cast<double>(own) / static_cast<double>(requests));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  yubench::StartProcess();
  if (const char* name = Option(argc, argv, "--scenario")) {
    const char* groups = Option(argc, argv, "--groups");
    const char* requests = Option(argc, argv, "--requests");
    return RunPlain(name, groups ? std::atoll(groups) : 0, requests ? std::atoll(requests) : 1,
                    Option(argc, argv, "--each") != nullptr);
  }
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
