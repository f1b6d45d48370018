// 1920x1080 frames from the stand-in core at its top rate through the remote page: the
// frame notice, the one copy out of the core's buffer, the release and the paint
// (offscreen), beside a plain memcpy of the same 8 MB.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <ctime>
#include <cstring>
#include <vector>

#include "bench_run.h"
#include "bridge/kestrune_impl.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "platform/texture_targets.h"
#include "session/remote_page.h"
#include "standin_control.h"

using namespace kestrune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1920, kH = 1080;

struct World {
  BridgeSingletons singletons;
  std::unique_ptr<KestruneImpl> bridge;
  PlatformTextureTargets textures;
};

World& world() {
  static World w;  // one bridge for the whole run
  if (!w.bridge) w.bridge = std::make_unique<KestruneImpl>(processSymbols(), w.singletons);
  return w;
}

void BM_Memcpy8MB(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(kW) * kH * 4, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
  krbench::outcome("bytes a frame", krbench::Side::baseline, dst == src ? dst.size() : 0);
}
BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMillisecond);

// For context: the same memcpy from a frame another thread has just written, as the core's
// frames are; only the copy is timed.
void BM_MemcpyFreshFrame8MB(benchmark::State& state) {
  std::vector<uint8_t> background(size_t(kW) * kH * 4, 7), frame(background.size()), dst(background.size());
  std::mutex m;
  std::condition_variable cv;
  uint64_t asked = 0, written = 0;
  bool stop = false;
  std::thread writer([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stop || asked > written; });
      if (stop) return;
      lock.unlock();
      std::memcpy(frame.data(), background.data(), frame.size());
      frame[(written * 4099) % frame.size()] ^= 1;
      lock.lock();
      ++written;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::unique_lock lock(m);
      ++asked;
      cv.notify_all();
      cv.wait(lock, [&] { return written == asked; });
    }
    state.ResumeTiming();
    std::memcpy(dst.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  {
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  writer.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_MemcpyFreshFrame8MB)->Unit(benchmark::kMillisecond);

// Times what the GUI thread spends delivering posted calls (the core's stream items: the
// frame notice, its copy and its release) and window updates (the paint and the flush).
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  double callNs = 0, paintNs = 0;
  uint64_t paints = 0;

  bool notify(QObject* receiver, QEvent* e) override {
    const QEvent::Type t = e->type();
    if (depth_ > 0 || (t != QEvent::MetaCall && t != QEvent::UpdateRequest)) return QApplication::notify(receiver, e);
    ++depth_;
    const auto t0 = Clock::now();
    const bool r = QApplication::notify(receiver, e);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    --depth_;
    if (t == QEvent::MetaCall) {
      callNs += ns;
    } else if (receiver->isWidgetType()) {
      paintNs += ns;
      ++paints;
    }
    return r;
  }

 private:
  int depth_ = 0;
};

double threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// One iteration is one frame shown: wait for the notice, handle it (size, read, copy,
// release), then deliver the window's update (the paint of what the frame changed).
void BM_FramesThroughRemotePage(benchmark::State& state) {
  World& w = world();
  auto* app = static_cast<TimedApp*>(QCoreApplication::instance());
  SessionServices s;
  s.bridge = w.bridge.get();
  s.getRgba = rawFrameReader(processSymbols());
  s.textures = &w.textures;
  RemotePage page(s, "777777777", {});
  page.resize(kW, kH);
  page.show();
  FFI& ffi = page.ffi();

  uint64_t shown = 0;
  QObject::connect(ffi.imageModel, &ImageModel::imageChanged, &page, [&](int) { ++shown; });
  // The connection and the first picture are not part of the measurement.
  while (ffi.imageModel->framesShown() < 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

  shown = 0;
  app->callNs = app->paintNs = 0;
  app->paints = 0;
  const double cpu0 = threadCpuNs();
  const auto start = Clock::now();
  for (auto _ : state) {
    const uint64_t before = shown;
    // Blocks until the core's thread posts; one pass handles at most one notice.
    while (shown == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The window's update goes now, before the core's next frame can overtake it.
    QCoreApplication::sendPostedEvents(&page, QEvent::UpdateRequest);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuNs = threadCpuNs() - cpu0;
  const double n = double(shown);
  state.counters["fps"] = n / secs;
  state.counters["ui_ms_per_frame"] = (app->callNs + app->paintNs) / n / 1e6;
  state.counters["notice_copy_release_ms"] = app->callNs / n / 1e6;
  state.counters["paint_ms"] = app->paintNs / n / 1e6;
  state.counters["paints_per_frame"] = double(app->paints) / n;
  state.counters["gui_thread_cpu_ms_per_frame"] = cpuNs / n / 1e6;
  state.SetBytesProcessed(int64_t(n) * kW * kH * 4);
  const QImage shownPicture = ffi.imageModel->image(0);
  krbench::outcome("bytes a frame", krbench::Side::ours,
                   shownPicture.width() == kW && shownPicture.height() == kH ? size_t(shownPicture.sizeInBytes()) : 0);
  page.closeSession(true);
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
BENCHMARK(BM_FramesThroughRemotePage)->Unit(benchmark::kMillisecond)->Iterations(krbench::iterations(300, 10))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_MESSAGE_PATTERN", "");
  qputenv("KR_STANDIN_FPS", "0");  // as fast as the page hands frames back
  QTemporaryDir dir;
  QFile f(dir.filePath("777777777.json"));
  f.open(QIODevice::WriteOnly);
  f.write(R"({"displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}]})");
  f.close();
  qputenv("KR_STANDIN_SCENARIO_DIR", dir.path().toUtf8());
  TimedApp app(argc, argv);
  standin_reset();  // the core of this process starts clean
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  // The GUI thread's work for one frame shown, beside one copy of its bytes.
  const double ui = reporter.counter("BM_FramesThroughRemotePage", "ui_ms_per_frame");
  if (!std::isnan(ui) && reporter.has("BM_Memcpy8MB"))
    krbench::printTimeRatio("a frame through the remote page / memcpy of 8 MB", ui * 1e6, reporter.ns("BM_Memcpy8MB"), 2,
                            "ours", "memcpy", 1);
  return krbench::finish(reporter);
}
