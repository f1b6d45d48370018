// The console's report, and each benchmark's time per iteration kept for the ratios of ours
// beside a baseline.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <benchmark/benchmark.h>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> perIteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        perIteration[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* ours, const char* base, double goal) {
    if (!perIteration.count(ours) || !perIteration.count(base)) return;
    const double x = perIteration[ours] / perIteration[base];
    std::printf("%s / %s: %.2f (goal %.1f or less) %s\n", ours, base, x, goal, x <= goal ? "ok" : "OVER");
  }
};

// Keeps the median of each benchmark's repetitions, in its display unit.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        ms[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  // "<ours>: … ms, <base>: … ms, ratio …" of two benchmarks' medians, when both ran.
  void printRatio(const char* oursBench, const char* oursLabel, const char* baseBench, const char* baseLabel,
                  double goal = 2) {
    const double ours = ms.count(oursBench) ? ms[oursBench] : 0, base = ms.count(baseBench) ? ms[baseBench] : 0;
    if (ours > 0 && base > 0)
      std::printf("%s: %.2f ms, %s: %.2f ms, ratio %.2f (goal: within %g)\n", oursLabel, ours, baseLabel, base,
                  ours / base, goal);
  }
};
