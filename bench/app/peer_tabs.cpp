// The peer tabs' two hot paths, each beside its baseline in the same run:
// - 1000 big tiles laid out by the wrapping grid (built lazily) and one scroll step, beside a
//   bare QListView in icon mode with 1000 items of the same size doing the same;
// - matchPeers (the recent tab: search, no sort) over 10,000 peers, beside a plain filtered
//   copy with the same predicate.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <cstdio>

#include "bench_run.h"
#include "widget_bench_main.h"

#include "common/helpers.h"
#include "home/peers_logic.h"
#include "home/wrap_grid.h"

using namespace kestrune;

namespace {

constexpr int kTiles = 1000, kPeers = 10000;
const QSize kTile(220, 140);

// Gives a grid tile the same 220x140 hint that the list view's items carry, so both sides lay out
// equal sizes.
class Tile : public QWidget {
 public:
  QSize sizeHint() const override { return kTile; }
};

void BM_WrapGridLayout(benchmark::State& state) {
  DynamicGridView view;
  view.setDelegate({12, 6});
  view.resize(960, 600);
  view.show();
  for (auto _ : state) {
    // Refilling is inside the timed loop, so each pass pays for the layout and for the tiles it
    // builds, not just for the scroll.
    view.reset(kTiles, [](int) { return new Tile; });
    QScrollBar* bar = view.verticalScrollBar();
    // One row down: 140 + 12 = 152 pixels, the same step as in the list view.
    bar->setValue(bar->value() + kTile.height() + 12);
    QCoreApplication::processEvents();
    // Back to the top, so that the next pass starts its step from the same place.
    bar->setValue(0);
    benchmark::DoNotOptimize(view.builtChildren().size());
  }
  krbench::outcome("tiles", krbench::Side::ours, view.count());
}

void BM_ListViewIconMode(benchmark::State& state) {
  QListView view;
  view.setViewMode(QListView::IconMode);
  view.setResizeMode(QListView::Adjust);
  view.setUniformItemSizes(true);
  view.setGridSize(kTile + QSize(12, 12));
  view.resize(960, 600);
  view.show();
  int rows = 0;
  for (auto _ : state) {
    // The model is filled anew in each pass, so its 1000 items are part of the measured time, as
    // the grid's refill is on the other side.
    QStandardItemModel model;
    for (int i = 0; i < kTiles; ++i) {
      auto* item = new QStandardItem(QString::number(i));
      item->setSizeHint(kTile);
      model.appendRow(item);
    }
    view.setModel(&model);
    // The view would otherwise put its layout off until events run; the scroll bar would not have
    // its range yet and would clamp the step below.
    view.doItemsLayout();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->value() + kTile.height() + 12);
    QCoreApplication::processEvents();
    rows = model.rowCount();
    // The model dies at the end of this pass, so the view lets go of it first; the row count is
    // read before that.
    view.setModel(nullptr);
  }
  krbench::outcome("tiles", krbench::Side::baseline, rows);
}

// The list is the same on every call, so both benchmarks search equal data. Every third peer has
// an alias, "Lab 0", "Lab 3" and so on; 369 of them contain "lab 1" when case is ignored (3 of two
// digits, 33 of three, 333 of four). The ids stay at nine digits, the last being 179182081.
QList<Peer> somePeers() {
  QList<Peer> peers;
  for (int i = 0; i < kPeers; ++i) {
    Peer p;
    p.id = QString::number(100000000 + i * 7919);
    p.username = QStringLiteral("user%1").arg(i % 97);
    p.hostname = QStringLiteral("host-%1").arg(i % 113);
    p.alias = i % 3 ? QString() : QStringLiteral("Lab %1").arg(i);
    peers << p;
  }
  return peers;
}

void BM_MatchPeers(benchmark::State& state) {
  const QList<Peer> peers = somePeers();
  MatchOptions options;
  options.keepOrder = true;
  size_t shown = 0;
  for (auto _ : state) shown = size_t(matchPeers(QStringLiteral("lab 1"), QString(), peers, options).size());
  state.counters["shown"] = double(shown);
  krbench::outcome("peers matching \"lab 1\"", krbench::Side::ours, shown);
}

void BM_FilteredCopy(benchmark::State& state) {
  const QList<Peer> peers = somePeers();
  size_t shown = 0;
  for (auto _ : state) {
    // Prepared inside the loop, so the baseline pays for trimming and lowering the search text
    // once per pass, but not once per peer.
    const QString search = QStringLiteral("lab 1").trimmed().toLower();
    QList<Peer> out;
    for (const Peer& p : peers)
      if (matchPeer(search, {p.id, p.hostname, p.username, p.alias, p.note}, false)) out << p;
    // Cut only after the whole list has been filtered, so the cap saves no matching. It has to
    // stay for the count to be comparable with what matchPeers returns.
    if (out.size() > kMaxShownPeers) out.resize(kMaxShownPeers);
    shown = size_t(out.size());
  }
  state.counters["shown"] = double(shown);
  krbench::outcome("peers matching \"lab 1\"", krbench::Side::baseline, shown);
}

}  // namespace

BENCHMARK(BM_WrapGridLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));
BENCHMARK(BM_ListViewIconMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));
BENCHMARK(BM_MatchPeers)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));
BENCHMARK(BM_FilteredCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));

int main(int argc, char** argv) {
  // The benchmarks are named here by strings, so the compiler will not notice when a function is
  // renamed and its pair is not.
  return krbench::widgetBenchMain(
      argc, argv,
      {
          {"wrapping grid / list view", "BM_WrapGridLayout", "BM_ListViewIconMode", 2},
          {"matchPeers / filtered copy", "BM_MatchPeers", "BM_FilteredCopy", 1.5},
      });
}
