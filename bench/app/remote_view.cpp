// A 1920x1080 session frame through the remote view: the frame copied out of the core's
// bytes, fitted into a 1280x720 view and painted, beside QPainter::drawImage of the same
// picture at the same scale. Each iteration shows a new frame: one like a session's (a bar
// that moves over the same picture, a counter that changes) or one that changes every pixel.
#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "bench_run.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/frame_paint.h"
#include "models/image_model.h"
#include "session/image_view.h"

using namespace kestrune;

namespace {

constexpr int kW = 1920, kH = 1080;

// The mean of each 40x40 block of a picture: what both sides' pictures are compared by.
std::vector<double> blocks(const QImage& picture) {
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  std::vector<double> out;
  for (int by = 0; by + 40 <= img.height(); by += 40)
    for (int bx = 0; bx + 40 <= img.width(); bx += 40)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = by; y < by + 40; ++y) {
          const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
          for (int x = bx; x < bx + 40; ++x) sum += c == 0 ? qRed(line[x]) : c == 1 ? qGreen(line[x]) : qBlue(line[x]);
        }
        out.push_back(sum / 1600);
      }
  return out;
}
// The plain picture (no bar, no counter) fitted into the view, as each side drew it.
std::vector<double> g_oursPicture, g_barePicture;

void background(uint8_t* p, int x, int y) {
  p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 255;
}

std::vector<uint8_t> frameBytes() {
  std::vector<uint8_t> b(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) background(&b[(size_t(y) * kW + x) * 4], x, y);
  return b;
}

// Successive frames: a session's (the bar moves 8 pixels, the counter changes) or, with
// everyPixel, two pictures that differ in every pixel, one after the other.
class Frames {
 public:
  explicit Frames(bool everyPixel) : everyPixel_(everyPixel), a_(frameBytes()) {
    if (everyPixel_) {
      b_ = a_;
      for (size_t i = 0; i < b_.size(); i += 4) b_[i] ^= 0x55, b_[i + 1] ^= 0x55, b_[i + 2] ^= 0x55;
    }
  }
  const uint8_t* next() {
    ++n_;
    if (everyPixel_) return (n_ & 1) ? b_.data() : a_.data();
    paintBar(barX_, false);
    barX_ = int((n_ * 8) % uint64_t(kW - kBar));
    paintBar(barX_, true);
    for (int y = 16; y < 16 + 40; ++y)  // the counter
      for (int x = 16; x < 16 + 80; ++x) {
        uint8_t* p = &a_[(size_t(y) * kW + x) * 4];
        p[0] = p[1] = p[2] = ((x / 8 + y / 8 + int(n_)) & 1) ? 255 : 0;
      }
    return a_.data();
  }
  size_t size() const { return a_.size(); }

 private:
  static constexpr int kBar = 40;
  void paintBar(int x0, bool on) {
    for (int y = 16; y < kH; ++y)
      for (int x = x0; x < x0 + kBar; ++x) {
        uint8_t* p = &a_[(size_t(y) * kW + x) * 4];
        if (on)
          p[0] = p[1] = p[2] = 235, p[3] = 255;
        else
          background(p, x, y);
      }
  }
  bool everyPixel_;
  std::vector<uint8_t> a_, b_;
  uint64_t n_ = 0;
  int barX_ = 0;
};

struct View {
  ImageModel images;
  CanvasEnv env;
  std::unique_ptr<CanvasModel> canvas;
  std::unique_ptr<CursorModel> cursor;
  std::unique_ptr<ImageView> view;
  View() {
    env.getViewStyle = [] { return Future<std::optional<QString>>::ready(QString("adaptive")); };
    env.viewArea = [] { return QSizeF(1280, 720); };
    env.displayRect = [] { return std::optional<QRect>(QRect(0, 0, kW, kH)); };
    canvas = std::make_unique<CanvasModel>(env);
    cursor = std::make_unique<CursorModel>(CursorEnv{}, canvas.get());
    view = std::make_unique<ImageView>(canvas.get(), cursor.get(), [this](QPainter& p) { paintFrame(p, QRectF(0, 0, kW, kH), images.image(0)); });
    view->resize(1280, 720);
    canvas->updateViewStyle(false);
  }
};

// The whole view painted for every frame, as the bare draw does (what did not change is
// copied from the view's scaled picture).
void FullView(benchmark::State& state, bool everyPixel) {
  Frames frames(everyPixel);
  View v;
  QImage target(1280, 720, QImage::Format_RGB32);
  for (auto _ : state) {
    state.PauseTiming();
    const uint8_t* bytes = frames.next();
    state.ResumeTiming();
    v.images.onRgba(0, bytes, frames.size(), kW, kH);
    v.view->updateRemoteArea(v.images.changedRegion(0));  // as the page tells its view
    v.view->render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["scale"] = v.canvas->scale();
  krbench::outcome("scale", krbench::Side::ours, v.canvas->scale());
  if (!everyPixel) {
    const auto plain = frameBytes();
    v.images.onRgba(0, plain.data(), plain.size(), kW, kH);
    v.view->updateRemoteArea(v.images.changedRegion(0));
    v.view->render(&target);
    g_oursPicture = blocks(target);
  }
}

// The view as a window: only what the frame changed is painted again, then flushed.
void ChangedAreaView(benchmark::State& state, bool everyPixel) {
  Frames frames(everyPixel);
  View v;
  v.view->show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    const uint8_t* bytes = frames.next();
    state.ResumeTiming();
    v.images.onRgba(0, bytes, frames.size(), kW, kH);
    v.view->updateRemoteArea(v.images.changedRegion(0));
    QCoreApplication::sendPostedEvents(v.view.get(), QEvent::UpdateRequest);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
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
  krbench::outcome("scale", krbench::Side::baseline, s);
  g_barePicture = blocks(target);
}

// Bringing the picture up to date from the core's bytes alone: the part of the view's cost
// the bare draw lacks.
void DecodeOnly(benchmark::State& state, bool everyPixel) {
  Frames frames(everyPixel);
  ImageModel images;
  for (auto _ : state) {
    state.PauseTiming();
    const uint8_t* bytes = frames.next();
    state.ResumeTiming();
    images.onRgba(0, bytes, frames.size(), kW, kH);
    benchmark::DoNotOptimize(images.image(0).constBits());
  }
}

BENCHMARK_CAPTURE(FullView, session, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DrawImageBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FullView, every_pixel, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ChangedAreaView, session, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ChangedAreaView, every_pixel, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeOnly, session, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeOnly, every_pixel, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("full view of session frames / drawImage", "FullView/session", "DrawImageBaseline", 1.5);
  reporter.ratio("full view of frames changing every pixel / drawImage", "FullView/every_pixel", "DrawImageBaseline", 1.5);
  // The two scalers may round apart; a block more than 4 levels off is another picture.
  if (!g_oursPicture.empty() && !g_barePicture.empty()) {
    double worst = g_oursPicture.size() == g_barePicture.size() ? 0 : 255;
    for (size_t i = 0; i < g_oursPicture.size() && i < g_barePicture.size(); ++i)
      worst = std::max(worst, std::abs(g_oursPicture[i] - g_barePicture[i]));
    krbench::outcome("the plain picture", krbench::Side::ours, worst <= 4 ? "as drawn" : "off by " + std::to_string(worst));
    krbench::outcome("the plain picture", krbench::Side::baseline, "as drawn");
  }
  return krbench::finish(reporter);
}
