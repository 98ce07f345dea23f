// What running plug-ins out of process costs the host, in wall-clock time (the runner
// works while the host waits): the keyframes of Brisolen for 16 and 1000 inputs
//   - as the studio gets them on a settings change: one request of a runner kept for
//     the library (Runner/Request), against a build in process on a library kept loaded
//     (InProcess/Build), the least a settings change can cost;
//   - as a render sets up: a runner started, the library loaded, confined and described,
//     one request, the runner ended (Runner/StartAndBuild), against loading the library
//     into the process, building and closing it (InProcess/LoadAndBuild).
// Both sides of each pair run in the same program, one after the other; after the runs a
// summary gives each ratio of runner to in-process time (of the medians, with
// --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "built_plugins.h"
#include "montage/host.h"

namespace {

constexpr int kCounts[] = {16, 1000};
constexpr std::string_view kTemplate = "Brisolen";

const char* Library() {
  for (const BuiltPlugin& plugin : kBuiltPlugins) {
    if (plugin.name == kTemplate) return plugin.path;
  }
  std::cerr << "runner_benchmarks: the " << kTemplate << " plug-in is not built\n";
  std::exit(1);
}

void Keyframes(benchmark::State& state, const montage::Animation& animation) {
  benchmark::DoNotOptimize(animation.settings.data());
  state.counters["inputs"] = animation.inputCount;
}

void InProcessBuild(benchmark::State& state) {
  const montage::Plugin plugin = montage::Plugin::Load(Library());
  const montage::TemplateInfo info = plugin.Describe();
  for (auto _ : state) Keyframes(state, montage::BuildAnimation(plugin, info, static_cast<int>(state.range(0))));
}

void RunnerRequest(benchmark::State& state) {
  montage::PluginRunner runner(Library());
  for (auto _ : state) Keyframes(state, runner.BuildAnimation(static_cast<int>(state.range(0))));
}

void InProcessLoadAndBuild(benchmark::State& state) {
  for (auto _ : state) {
    const montage::Plugin plugin = montage::Plugin::Load(Library());
    Keyframes(state, montage::BuildAnimation(plugin, static_cast<int>(state.range(0))));
  }
}

void RunnerStartAndBuild(benchmark::State& state) {
  for (auto _ : state) {
    montage::PluginRunner runner(Library());
    Keyframes(state, runner.BuildAnimation(static_cast<int>(state.range(0))));
  }
}

void Register() {
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
  } kinds[] = {{"InProcess/Build", InProcessBuild},
               {"Runner/Request", RunnerRequest},
               {"InProcess/LoadAndBuild", InProcessLoadAndBuild},
               {"Runner/StartAndBuild", RunnerStartAndBuild}};
  for (const auto& kind : kinds) {
    for (const int count : kCounts) {
      benchmark::RegisterBenchmark(kind.name, kind.run)->Arg(count)->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
  }
}

// Prints the console output and, at the end, the runner's times against in process.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the median (reported after the runs) is the figure.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        microseconds_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%s, wall-clock time per animation:\n", std::string(kTemplate).c_str());
    for (const int count : kCounts) {
      Line("settings change (kept runner / in process, library loaded)", "Runner/Request", "InProcess/Build", count);
      Line("render setup (runner started / library loaded in process)", "Runner/StartAndBuild",
           "InProcess/LoadAndBuild", count);
    }
  }

 private:
  void Line(const char* what, const std::string& runner, const std::string& inProcess, int count) {
    const std::string suffix = "/" + std::to_string(count) + "/real_time";
    const auto out = microseconds_.find(runner + suffix);
    const auto in = microseconds_.find(inProcess + suffix);
    if (out == microseconds_.end() || in == microseconds_.end()) return;
    std::printf("  %5d inputs, %s: %.0f us / %.0f us = %.1f\n", count, what, out->second, in->second,
                out->second / in->second);
  }

  std::map<std::string, double> microseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
