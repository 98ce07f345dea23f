/*
 * Gathers the timings and counters of benchmarks named Kind/Template/count as the console reporter
 * passes them on, then prints a Markdown summary after the console output. ReportRuns fills
 * measurements_ under the full benchmark name, plugins_ in the order templates first appear, and
 * buildCounts_ with each template's Build counts; Find looks a measurement up again by kind,
 * template and count. Every figure printed is the median of the recorded repetitions. Finalize
 * prints goals, builds, peak memory and the input list in that order, and prints nothing extra
 * when no run was recorded.
 */
#include "summary_reporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "median.h"

namespace {

struct BenchmarkId {
  std::string kind;
  std::string plugin;
  int count = 0;
};

// <Kind>/<Template>/<count>; false for any other name.
bool ParseName(const std::string& name, BenchmarkId& id) {
  // With no slash, first is npos and second stays npos, so names with fewer than two slashes are
  // rejected here. Example: "Build/Brisolen/1000" gives kind "Build", plugin "Brisolen", count
  // 1000.
  const std::size_t first = name.find('/');
  const std::size_t second = first == std::string::npos ? first : name.find('/', first + 1);
  if (second == std::string::npos) return false;
  id.kind = name.substr(0, first);
  id.plugin = name.substr(first + 1, second - first - 1);
  try {
    // stoi reads the leading digits and ignores what follows; a count that is not a number or is
    // out of int range throws and makes the name unparsable.
    id.count = std::stoi(name.substr(second + 1));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string Format(const char* format, double value) {
  // snprintf cuts anything past 63 characters, so the text stays terminated.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A duration with a unit that keeps three or four significant digits.
std::string Time(double seconds) {
  // %.3g keeps three significant digits in the chosen unit: 0.0123 s prints as "12.3 ms".
  if (seconds >= 1.0) return Format("%.3g s", seconds);
  if (seconds >= 1e-3) return Format("%.3g ms", seconds * 1e3);
  if (seconds >= 1e-6) return Format("%.3g us", seconds * 1e6);
  return Format("%.3g ns", seconds * 1e9);
}

std::string Bytes(double bytes) {
  // Example: 1536 bytes is below one MiB but at least 1024, so it prints as "1.5 KiB".
  if (bytes >= 1024.0 * 1024.0) return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
  if (bytes >= 1024.0) return Format("%.1f KiB", bytes / 1024.0);
  return Format("%.0f B", bytes);
}

// 1000000 as "1 000 000".
std::string Count(int count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes before every digit that starts a group of three counted from the right: for
    // "1234567" (size 7) that is before index 1 and index 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return grouped;
}

const char* Verdict(bool met) { return met ? "met" : "**missed**"; }

}  // namespace

// Median of the repetitions' times; 0 when none were recorded.
double SummaryReporter::Measurement::Seconds() const { return Median(seconds); }

double SummaryReporter::Measurement::Counter(const std::string& name) const {
  // A counter the benchmark never set reads as 0.
  const auto found = counters.find(name);
  return found == counters.end() ? 0.0 : Median(found->second);
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    BenchmarkId id;
    // Aggregate rows from repetitions and failed runs are skipped; the median is taken here over
    // the single repetitions instead.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    if (!ParseName(run.run_name.function_name, id)) continue;
    // Keyed by the full name, so every repetition of a benchmark appends to the same measurement.
    Measurement& measurement = measurements_[run.run_name.function_name];
    // CPU time: other work on the machine inflates real time. Manual times are CPU
    // times already.
    const bool manual = run.run_name.time_type == "manual_time";
    const double time = manual ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    // The adjusted time is in the run's own unit; dividing by that unit's multiplier gives
    // seconds, e.g. 250 at microseconds is 250 / 1e6 = 0.00025 s.
    measurement.seconds.push_back(time / benchmark::GetTimeUnitMultiplier(run.time_unit));
    for (const auto& [name, counter] : run.counters) measurement.counters[name].push_back(counter.value);
    if (std::find(plugins_.begin(), plugins_.end(), id.plugin) == plugins_.end()) plugins_.push_back(id.plugin);
    // Creating the entry for every template, not only those with Build runs, is what lets
    // PrintBuilds use at() without throwing.
    std::vector<int>& counts = buildCounts_[id.plugin];
    // Counts are kept once each, in the order first seen, which is the row order of the builds
    // table.
    if (id.kind == "Build" && std::find(counts.begin(), counts.end(), id.count) == counts.end()) {
      counts.push_back(id.count);
    }
  }
}

const SummaryReporter::Measurement* SummaryReporter::Find(const std::string& kind, const std::string& plugin,
                                                          int count) const {
  const auto found = measurements_.find(kind + "/" + plugin + "/" + std::to_string(count));
  return found == measurements_.end() ? nullptr : &found->second;
}

void SummaryReporter::PrintBuilds(std::ostream& out) const {
  out << "### Settings builds\n\n"
      << "CPU time of one build that replaces the array of the previous one; the baseline writes the same "
         "bytes with the least work, measured in the same iterations.\n\n"
      << "| Template | Inputs | Build | Baseline | Build / baseline | Per input | Per keyframe "
         "| Baseline per input | Page faults per input (build / baseline) |\n"
      << "|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  for (const std::string& plugin : plugins_) {
    for (const int count : buildCounts_.at(plugin)) {
      // Not null: a count enters buildCounts_ only from a recorded Build run under this very name.
      const Measurement* build = Find("Build", plugin, count);
      out << "| " << plugin << " | " << Count(count) << " | " << Time(build->Seconds()) << " | "
          << Time(build->Counter("baseline_s")) << " | " << Format("%.2f", build->Counter("ratio")) << " | "
          << Time(build->Counter("per_input_s")) << " | " << Time(build->Counter("per_keyframe_s")) << " | "
          << Time(build->Counter("baseline_per_input_s")) << " | " << Format("%.3f", build->Counter("faults_per_input"))
          << " / " << Format("%.3f", build->Counter("baseline_faults_per_input")) << " |\n";
    }
  }
  out << "\n";
}

void SummaryReporter::PrintInputList(std::ostream& out) const {
  out << "### Effect objects and the input list\n\n"
      << "GetSettings at an unchanged count counts the list first; appending an input walks to the end "
         "of the list.\n\n"
      << "| Template | CreateEffect + Release | Cached GetSettings (16 / 1 000 / 100 000 inputs) "
         "| Register 16 / 1 000 / 10 000 inputs | GetInputCount of 10 000 |\n"
      << "|---|--:|--:|--:|--:|\n";
  const auto time = [this](const std::string& kind, const std::string& plugin, int count) {
    const Measurement* measurement = Find(kind, plugin, count);
    // A benchmark that did not run shows as "-" in its cell.
    return measurement ? Time(measurement->Seconds()) : std::string("-");
  };
  for (const std::string& plugin : plugins_) {
    out << "| " << plugin << " | " << time("CreateRelease", plugin, 0) << " | " << time("Cached", plugin, 16) << " / "
        << time("Cached", plugin, 1000) << " / " << time("Cached", plugin, 100000) << " | "
        << time("Append", plugin, 16) << " / " << time("Append", plugin, 1000) << " / " << time("Append", plugin, 10000)
        << " | " << time("Count", plugin, 10000) << " |\n";
  }
  out << "\n";
}

void SummaryReporter::PrintMemory(std::ostream& out) const {
  out << "### Peak memory of a build\n\n"
      << "Usable bytes of live blocks at the peak of one build, the replaced array included; bound = "
         "replaced array + new array + one template array (arrays with their keyframe buffers).\n\n"
      << "| Template | Inputs | Replaced | New | Template array | Peak | Bound | Peak within bound |\n"
      << "|---|--:|--:|--:|--:|--:|--:|---|\n";
  for (const std::string& plugin : plugins_) {
    // Only these three sizes have rows; Peak runs at other counts are left out of the table.
    for (const int count : {1000, 100000, 1000000}) {
      const Measurement* peak = Find("Peak", plugin, count);
      if (peak == nullptr) continue;
      out << "| " << plugin << " | " << Count(count) << " | " << Bytes(peak->Counter("replaced_bytes")) << " | "
          << Bytes(peak->Counter("new_bytes")) << " | " << Bytes(peak->Counter("template_bytes")) << " | "
          << Bytes(peak->Counter("peak_bytes")) << " | " << Bytes(peak->Counter("bound_bytes")) << " | "
          << Verdict(peak->Counter("peak_bytes") <= peak->Counter("bound_bytes")) << " |\n";
    }
  }
  out << "\n";
}

void SummaryReporter::PrintGoals(std::ostream& out) const {
  out << "### Goals\n\n"
      << "| Template | Build / baseline at " << Count(kGoalBuildInputs)
      << " (<= " << Format("%.1f", kGoalBuildOverBaseline) << ") | Per input, " << Count(kGoalLinearTo) << " vs "
      << Count(kGoalLinearFrom) << " (<= " << Format("%.1f", kGoalPerInputGrowth)
      << " either way) | Peak within bound |\n"
      << "|---|---|---|---|\n";
  for (const std::string& plugin : plugins_) {
    std::string buildGoal = "not run";
    // Each goal cell reads "not run" unless the runs it needs were recorded.
    if (const Measurement* build = Find("Build", plugin, kGoalBuildInputs)) {
      const double ratio = build->Counter("ratio");
      buildGoal = Format("%.2f ", ratio) + Verdict(ratio <= kGoalBuildOverBaseline);
    }
    std::string linearGoal = "not run";
    const Measurement* from = Find("Build", plugin, kGoalLinearFrom);
    const Measurement* to = Find("Build", plugin, kGoalLinearTo);
    if (from && to) {
      const double growth = to->Counter("per_input_s") / from->Counter("per_input_s");
      // Growth and shrinkage count alike: a growth of 0.8 gives a spread of 1.25, compared against
      // kGoalPerInputGrowth.
      const double spread = std::max(growth, 1.0 / growth);
      // The same growth of the least work shows what the machine's memory adds.
      const double baselineGrowth = to->Counter("baseline_per_input_s") / from->Counter("baseline_per_input_s");
      linearGoal =
          Format("%.2f ", growth) + Verdict(spread <= kGoalPerInputGrowth) + Format(" (baseline %.2f", baselineGrowth);
      // Growth once the arrays are far beyond the caches.
      if (const Measurement* large = Find("Build", plugin, kGoalBuildInputs)) {
        // Per-input time at kGoalLinearTo divided by that at kGoalBuildInputs.
        linearGoal += Format("; build %.2f from ", to->Counter("per_input_s") / large->Counter("per_input_s")) +
                      Count(kGoalBuildInputs) + " on";
      }
      linearGoal += ")";
    }
    std::string peakGoal = "not run";
    bool anyPeak = false;
    bool peaksMet = true;
    // The peak goal is met only when every Peak count that ran stays within its bound; with none
    // run it stays "not run".
    for (const int count : {1000, 100000, 1000000}) {
      if (const Measurement* peak = Find("Peak", plugin, count)) {
        anyPeak = true;
        peaksMet = peaksMet && peak->Counter("peak_bytes") <= peak->Counter("bound_bytes");
      }
    }
    if (anyPeak) peakGoal = Verdict(peaksMet);
    out << "| " << plugin << " | " << buildGoal << " | " << linearGoal << " | " << peakGoal << " |\n";
  }
  out << "\n";
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  // Without recorded runs no summary heading is printed at all.
  if (measurements_.empty()) return;
  // The summary is built in full first, then written to the reporter's stream in one piece, after
  // the console output that ConsoleReporter::Finalize ends.
  std::ostringstream summary;
  summary << "\n## Summary\n\n";
  PrintGoals(summary);
  PrintBuilds(summary);
  PrintMemory(summary);
  PrintInputList(summary);
  GetOutputStream() << summary.str() << std::flush;
}
