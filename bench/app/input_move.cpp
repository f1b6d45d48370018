// A hover over the image: mapped into the peer's screen and written as the mouse message
// the core gets, beside writing that text straight from known coordinates.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdio>

#include "models/input_model.h"

using namespace kestrune;

namespace {

void BM_InputModelMove(benchmark::State& state) {
  QString last;
  InputEnv env;
  env.canvas = [] {
    CanvasCoords c;
    c.scale = 0.5;
    c.x = 10;
    c.y = 20;
    c.size = QSizeF(1000, 700);
    return c;
  };
  env.displayRect = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
  env.peerPlatform = [] { return QStringLiteral("Windows"); };
  env.mouseSink = [&last](const QString& t) { last = t; };
  InputModel model(env);
  model.mouseInputActive.set(true);
  InputPointerEvent e;
  int i = 0;
  for (auto _ : state) {
    e.position = QPointF(100 + (i & 255), 200 + (i & 127));
    e.localPosition = e.position;
    ++i;
    model.onPointHoverImage(e);
    benchmark::DoNotOptimize(last.data());
  }
}
BENCHMARK(BM_InputModelMove);

void BM_DirectText(benchmark::State& state) {
  QString last;
  int i = 0;
  for (auto _ : state) {
    const int x = static_cast<int>((100 + (i & 255) - 10) / 0.5), y = static_cast<int>((200 + (i & 127) - 20) / 0.5);
    ++i;
    char buf[96];
    std::snprintf(buf, sizeof buf, R"({"buttons":"","type":"","x":"%d","y":"%d"})", x, y);
    last = QString::fromLatin1(buf);
    benchmark::DoNotOptimize(last.data());
  }
}
BENCHMARK(BM_DirectText);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
