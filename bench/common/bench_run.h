// What every benchmark here shares:
// - the smoke run CI makes (KR_BENCH_SMOKE=1): a few iterations of both sides, smaller inputs,
//   so that a benchmark a later change broke is noticed, in seconds;
// - the ratio lines of ours beside a baseline, in one form ("ratio <what>: <x> (...)");
// - the check that both sides reached the result they must both reach.
// A run ends with 1 when a benchmark reported an error or two sides disagree; never because
// of a ratio, which a shared machine cannot hold steady.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace krbench {

inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("KR_BENCH_SMOKE");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

// The full figure, or the small one of a smoke run.
template <class T>
T scaled(T full, T few) {
  return smoke() ? few : full;
}
inline benchmark::IterationCount iterations(benchmark::IterationCount full, benchmark::IterationCount few = 2) {
  return smoke() ? std::min(full, few) : full;
}
inline double minTime(double seconds) { return smoke() ? 0.01 : seconds; }
inline int repetitions(int full) { return smoke() ? 1 : full; }

// ------------------------------------------------------------------ results of both sides

enum class Side { ours, baseline };

struct Outcomes {
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> byWhat;
};
inline Outcomes& outcomes() {
  static Outcomes o;
  return o;
}

// What one side of a comparison ended with. Every value given under one name, by either side,
// must be the same; a side that did not run gives nothing and is not compared.
inline void outcome(const std::string& what, Side side, const std::string& value) {
  auto& sides = outcomes().byWhat[what];
  (side == Side::ours ? sides.first : sides.second).push_back(value);
}
template <class T>
void outcome(const std::string& what, Side side, const T& value) {
  std::ostringstream s;
  s << value;
  outcome(what, side, s.str());
}

// ------------------------------------------------------------------ ratio lines

inline bool& ratioMissing() {
  static bool missing = false;
  return missing;
}

// "ratio <what>: 1.23 (goal: within 1.5, ok; <detail>)": ours divided by the baseline, lower
// is better. A ratio that is not a finite positive number is printed as "none", which the
// smoke check counts as missing.
inline void printRatio(const std::string& what, double ratio, double goal, const std::string& detail = {}) {
  if (!std::isfinite(ratio) || ratio <= 0) {
    std::printf("ratio %s: none (%s)\n", what.c_str(), detail.c_str());
    ratioMissing() = true;
  } else {
    std::printf("ratio %s: %.2f (goal: within %g, %s%s%s)\n", what.c_str(), ratio, goal,
                ratio <= goal ? "ok" : "OVER", detail.empty() ? "" : "; ", detail.c_str());
  }
  std::fflush(stdout);
}

// A time in the unit that reads best.
inline std::string timeText(double ns) {
  char buf[48];
  if (ns >= 1e9) std::snprintf(buf, sizeof buf, "%.3g s", ns / 1e9);
  else if (ns >= 1e6) std::snprintf(buf, sizeof buf, "%.4g ms", ns / 1e6);
  else if (ns >= 1e3) std::snprintf(buf, sizeof buf, "%.4g us", ns / 1e3);
  else std::snprintf(buf, sizeof buf, "%.4g ns", ns);
  return buf;
}

// Two times (seconds or any one unit) as a ratio line with their figures.
inline void printTimeRatio(const std::string& what, double ours, double base, double goal,
                           const char* oursName = "ours", const char* baseName = "baseline", double toNs = 1e9) {
  printRatio(what, base > 0 ? ours / base : NAN, goal,
             std::string(oursName) + " " + timeText(ours * toNs) + ", " + baseName + " " + timeText(base * toNs));
}

// ------------------------------------------------------------------ reporter

// The console's report, each benchmark's real time per iteration (the median of its
// repetitions when it has several) and counters kept by name, and the errors seen.
// Names: the function's, "/<args>" when it has arguments, "/threads:<n>" when threaded.
class Reporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double ns = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Figures> figures;
  std::vector<std::string> errors;

  Reporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      if (r.threads > 1) name += "/" + r.run_name.threads;
      if (r.error_occurred) {
        errors.push_back(name + ": " + r.error_message);
        continue;
      }
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      Figures f;
      f.ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      for (const auto& [k, c] : r.counters) f.counters[k] = c.value;
      figures[name] = f;
    }
  }

  bool has(const std::string& name) const { return figures.count(name) != 0; }
  double ns(const std::string& name) const {
    auto it = figures.find(name);
    return it == figures.end() ? NAN : it->second.ns;
  }
  double counter(const std::string& name, const std::string& counter) const {
    auto it = figures.find(name);
    if (it == figures.end()) return NAN;
    auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? NAN : c->second;
  }

  // The ratio line of two benchmarks' times, when both ran (a filtered run may leave one out).
  void ratio(const std::string& what, const std::string& ours, const std::string& base, double goal) const {
    if (!has(ours) || !has(base)) return;
    printTimeRatio(what, ns(ours), ns(base), goal, "ours", "baseline", 1);
  }
};

// ------------------------------------------------------------------ the run

// benchmark::Initialize with what the run adds: in a smoke run a short minimum time for the
// benchmarks that set none.
inline void initialize(int* argc, char** argv, std::vector<std::string> extra = {}) {
  static std::vector<std::string> texts;
  static std::vector<char*> args;
  texts.assign(argv, argv + *argc);
  args.clear();
  if (smoke()) extra.push_back("--benchmark_min_time=0.01");
  texts.insert(texts.begin() + 1, extra.begin(), extra.end());
  for (auto& t : texts) args.push_back(t.data());
  args.push_back(nullptr);
  int n = int(texts.size());
  benchmark::Initialize(&n, args.data());
}

// The run's end: 1 when a benchmark reported one of `errors`, a ratio could not be worked
// out, or two sides disagree on a result; 0 otherwise.
inline int verdict(const std::vector<std::string>& errors = {}) {
  bool failed = ratioMissing();
  for (const std::string& e : errors) {
    std::printf("benchmark error: %s\n", e.c_str());
    failed = true;
  }
  for (const auto& [what, sides] : outcomes().byWhat) {
    std::vector<std::string> all = sides.first;
    all.insert(all.end(), sides.second.begin(), sides.second.end());
    bool same = true;
    for (const std::string& v : all) same = same && v == all.front();
    if (same) continue;
    // Each value once: a benchmark runs more than once while its iterations are found.
    auto join = [](const std::vector<std::string>& values) {
      std::string out;
      std::vector<std::string> seen;
      for (const auto& v : values) {
        if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
        seen.push_back(v);
        out += (out.empty() ? "" : ", ") + v;
      }
      return out;
    };
    const std::string ours = join(sides.first), base = join(sides.second);
    std::printf("results disagree: %s: ours [%s], baseline [%s]\n", what.c_str(), ours.c_str(), base.c_str());
    failed = true;
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

inline int finish(const Reporter& reporter) {
  benchmark::Shutdown();
  return verdict(reporter.errors);
}

// Initialize, run every benchmark with `reporter`, and nothing else: the caller prints its
// ratios and returns finish(reporter).
inline void runAll(int* argc, char** argv, Reporter& reporter, std::vector<std::string> extra = {}) {
  initialize(argc, argv, std::move(extra));
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace krbench
