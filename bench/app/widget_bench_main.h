// The whole main of a widget benchmark: an offscreen QApplication unless the caller names a
// platform, every benchmark run, and each ratio of ours beside its baseline reported.
#pragma once
#include <QApplication>
#include <initializer_list>

#include "bench_run.h"

namespace krbench {

struct Ratio {
  const char* what;
  const char* ours;
  const char* base;
  double goal;
};

inline int widgetBenchMain(int argc, char** argv, std::initializer_list<Ratio> ratios) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Reporter reporter;
  runAll(&argc, argv, reporter);
  for (const Ratio& r : ratios) reporter.ratio(r.what, r.ours, r.base, r.goal);
  return finish(reporter);
}

}  // namespace krbench
