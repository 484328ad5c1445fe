#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"

namespace nolu::bench {
namespace {

std::vector<std::pair<std::string, std::string>>& pairs() {
  static std::vector<std::pair<std::string, std::string>> all;
  return all;
}

// Shows the usual console table and keeps the real time of each run; with
// repetitions the median stands for the benchmark.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // The name without the "repeats:" and "real_time" parts.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      const Times times{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians[name] = times;
      } else {
        single[name] = times;
      }
    }
  }

  struct Times {
    double real = -1;
    double cpu = -1;
  };

  Times times(const std::string& name) const {
    if (auto it = medians.find(name); it != medians.end()) return it->second;
    if (auto it = single.find(name); it != single.end()) return it->second;
    return {};
  }

 private:
  std::map<std::string, Times> medians;
  std::map<std::string, Times> single;
};

}  // namespace

bool compareTo(std::string run, std::string baseline) {
  pairs().emplace_back(std::move(run), std::move(baseline));
  return true;
}

}  // namespace nolu::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  nolu::bench::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  // Wall-clock time and the process's CPU time; on a busy machine the CPU
  // time is the steadier of the two.
  bool header = false;
  for (const auto& [run, baseline] : nolu::bench::pairs()) {
    const auto a = recorder.times(run);
    const auto b = recorder.times(baseline);
    if (a.real <= 0 || b.real <= 0 || a.cpu <= 0 || b.cpu <= 0) continue;
    if (!header) {
      std::printf("\n%-24s %-22s %9s %9s %7s %9s %9s %7s\n", "run", "baseline", "real ms",
                  "base ms", "ratio", "cpu ms", "base ms", "ratio");
      header = true;
    }
    std::printf("%-24s %-22s %9.3f %9.3f %6.2fx %9.3f %9.3f %6.2fx\n", run.c_str(),
                baseline.c_str(), a.real * 1e3, b.real * 1e3, a.real / b.real, a.cpu * 1e3,
                b.cpu * 1e3, a.cpu / b.cpu);
  }
  return 0;
}
