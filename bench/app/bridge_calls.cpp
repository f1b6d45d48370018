// Bridge calls against the stand-in core, each beside its baseline:
//  - an async call answered from the core's worker thread (call, worker, post, queued
//    delivery) beside a bare Qt queued round trip to a worker thread and back;
//  - a sync call returning a 1 KiB text beside a direct call of the same core function plus
//    the copy of its text.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>
#include <cstring>
#include <memory>
#include <string>

#include "bench_run.h"
#include "bridge/kestrune_impl.h"
#include "kestrune/wire.h"
#include "standin_control.h"

using namespace kestrune;

namespace {

KestruneImpl& bridge() {
  static BridgeSingletons singletons;
  static KestruneImpl impl(processSymbols(), singletons);
  return impl;
}

// The core keeps a journal of every call; keep it from growing through a long run.
void trimJournal(int64_t i) {
  if ((i & 1023) == 0) standin_free(standin_journal_take());
}

void waitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

const std::string kBigValue(1024, 'x');

void setUpBigOption() {
  auto f = bridge().mainSetOption("bench-1k", QString::fromStdString(kBigValue));
  waitFor([&] { return f.isReady(); });
}

void BM_AsyncCall_Bridge(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    auto f = bridge().mainGetOption("bench-key");
    waitFor([&] { return f.isReady(); });
    benchmark::DoNotOptimize(f.get());
    trimJournal(++i);
  }
}
BENCHMARK(BM_AsyncCall_Bridge);

class Echo : public QObject {
 public:
  void bounce(QObject* back, bool* done) {
    QMetaObject::invokeMethod(back, [done] { *done = true; }, Qt::QueuedConnection);
  }
};

void BM_AsyncCall_QtQueuedRoundTrip(benchmark::State& state) {
  QThread worker;
  auto* echo = new Echo;
  echo->moveToThread(&worker);
  worker.start();
  QObject home;
  for (auto _ : state) {
    bool done = false;
    QMetaObject::invokeMethod(echo, [echo, &home, &done] { echo->bounce(&home, &done); }, Qt::QueuedConnection);
    waitFor([&] { return done; });
  }
  QMetaObject::invokeMethod(echo, [echo] { delete echo; }, Qt::BlockingQueuedConnection);
  worker.quit();
  worker.wait();
}
BENCHMARK(BM_AsyncCall_QtQueuedRoundTrip);

void BM_SyncCall1KiB_Bridge(benchmark::State& state) {
  setUpBigOption();
  int64_t i = 0;
  QString v;
  for (auto _ : state) {
    v = bridge().mainGetOptionSync("bench-1k");
    benchmark::DoNotOptimize(v.data());
    trimJournal(++i);
  }
  krbench::outcome("the 1 KiB option", krbench::Side::ours, v.toStdString());
}
BENCHMARK(BM_SyncCall1KiB_Bridge);

void BM_SyncCall1KiB_DirectCall(benchmark::State& state) {
  setUpBigOption();
  const char key[] = "bench-1k";
  int64_t i = 0;
  QString v;
  for (auto _ : state) {
    wire_uint_8_list* k = new_uint_8_list_0(sizeof key - 1);
    std::memcpy(k->ptr, key, sizeof key - 1);
    WireSyncReturn r = wire_main_get_option_sync(k);
    v = QString::fromUtf8(r->value.as_array.values[0]->value.as_string);
    free_WireSyncReturn(r);
    benchmark::DoNotOptimize(v.data());
    trimJournal(++i);
  }
  krbench::outcome("the 1 KiB option", krbench::Side::baseline, v.toStdString());
}
BENCHMARK(BM_SyncCall1KiB_DirectCall);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  standin_reset();
  bridge();
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("async call / Qt queued round trip", "BM_AsyncCall_Bridge", "BM_AsyncCall_QtQueuedRoundTrip", 3);
  reporter.ratio("sync call of 1 KiB / direct call", "BM_SyncCall1KiB_Bridge", "BM_SyncCall1KiB_DirectCall", 1.5);
  return krbench::finish(reporter);
}
