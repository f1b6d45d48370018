// A 1920x1080 session frame through the remote view: the frame copied out of the core's
// bytes, fitted into a 1280x720 view and painted, beside QPainter::drawImage of the same
// picture at the same scale.
#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/image_model.h"
#include "session/image_view.h"

using namespace kestrune;

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> frameBytes() {
  std::vector<uint8_t> b(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &b[(size_t(y) * kW + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
    }
  return b;
}

void FullView(benchmark::State& state) {
  const auto bytes = frameBytes();
  ImageModel images;
  CanvasEnv env;
  env.getViewStyle = [] { return Future<std::optional<QString>>::ready(QString("adaptive")); };
  env.viewArea = [] { return QSizeF(1280, 720); };
  env.displayRect = [] { return std::optional<QRect>(QRect(0, 0, kW, kH)); };
  CanvasModel canvas(env);
  CursorModel cursor({}, &canvas);
  ImageView view(&canvas, &cursor, [&](QPainter& p) { p.drawImage(0, 0, images.image(0)); });
  view.resize(1280, 720);
  canvas.updateViewStyle(false);
  QImage target(1280, 720, QImage::Format_RGB32);
  for (auto _ : state) {
    images.onRgba(0, bytes.data(), bytes.size(), kW, kH);
    view.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["scale"] = canvas.scale();
}

void DrawImageBaseline(benchmark::State& state) {
  const auto bytes = frameBytes();
  QImage frame(kW, kH, QImage::Format_RGB32);
  std::memcpy(frame.bits(), bytes.data(), bytes.size());
  QImage target(1280, 720, QImage::Format_RGB32);
  const double s = 1280.0 / kW;
  for (auto _ : state) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(s, s);
    p.drawImage(0, 0, frame);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The copy out of the core's bytes alone: the part of the view's cost the bare draw lacks.
void DecodeOnly(benchmark::State& state) {
  const auto bytes = frameBytes();
  ImageModel images;
  for (auto _ : state) {
    images.onRgba(0, bytes.data(), bytes.size(), kW, kH);
    benchmark::DoNotOptimize(images.image(0).constBits());
  }
}

BENCHMARK(FullView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DrawImageBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
