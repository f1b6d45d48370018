// A hover over the image: mapped into the peer's screen and written as the mouse message
// the core gets, beside writing that text straight from known coordinates.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdio>

#include "bench_run.h"
#include "models/input_model.h"

using namespace kestrune;

namespace {

// The pointer's place over the image in move i.
QPointF at(int i) { return QPointF(100 + (i & 255), 200 + (i & 127)); }

// Each pass goes through the model's hover handler, and the sink keeps the resulting text in last.
// That string is declared before the model because the sink writes to it by reference for as long
// as the model lives.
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
    e.position = at(i++);
    e.localPosition = e.position;
    model.onPointHoverImage(e);
    benchmark::DoNotOptimize(last.data());
  }
  // The library picks how many passes the loop makes, so one fixed move is sent afterwards,
  // untimed, to give both sides the same text to report.
  e.position = e.localPosition = at(77);
  model.onPointHoverImage(e);
  krbench::outcome("move 77", krbench::Side::ours, last.toStdString());
}
BENCHMARK(BM_InputModelMove);

QString directText(int i) {
  const QPointF p = at(i);
  // Takes off the canvas offset, then the scale: move 77 is at (177, 277), so x = (177 - 10) / 0.5
  // = 334 and y = (277 - 20) / 0.5 = 514. Offset and scale must stay equal to the canvas in
  // BM_InputModelMove.
  const int x = static_cast<int>((p.x() - 10) / 0.5), y = static_cast<int>((p.y() - 20) / 0.5);
  char buf[96];
  std::snprintf(buf, sizeof buf, R"({"buttons":"","type":"","x":"%d","y":"%d"})", x, y);
  return QString::fromLatin1(buf);
}

void BM_DirectText(benchmark::State& state) {
  QString last;
  int i = 0;
  for (auto _ : state) {
    last = directText(i++);
    benchmark::DoNotOptimize(last.data());
  }
  krbench::outcome("move 77", krbench::Side::baseline, directText(77).toStdString());
}
BENCHMARK(BM_DirectText);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while the application object is built, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("mouse move to the core / its JSON written directly", "BM_InputModelMove", "BM_DirectText", 1.5);
  return krbench::finish(reporter);
}
