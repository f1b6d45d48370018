// The remote-ID field's suggestions over 1,000 known peers: a query typed letter by letter
// until the list shows its matches, each step painted, then the list scrolled to its end;
// beside a QListView over a QSortFilterProxyModel filtering the same records the same way.
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <benchmark/benchmark.h>
#include "list_scroll.h"
#include "bench_run.h"
#include "widget_bench_main.h"
#include <map>

#include "common/translate.h"
#include "home/all_peers_loader.h"
#include "home/autocomplete_peer_tile.h"

using namespace kestrune;

namespace {

constexpr int kPeers = 1000;
const QString kQuery = QStringLiteral("12 3");  // typed: "1", "12", "12 ", "12 3"

// Ids run from 100000000 to 107911081 in steps of 7919, so all have nine digits. Host names repeat
// after 97 peers and every fifth peer has an alias. "123" can therefore match through an id or
// through user123, but not through a host name, which ends at host-96.
QList<PeerEntry> peers() {
  QList<PeerEntry> out;
  for (int i = 0; i < kPeers; ++i)
    out.append(PeerEntry::make(QString::number(100000000 + i * 7919), QStringLiteral("user%1").arg(i),
                               QStringLiteral("host-%1").arg(i % 97), i % 5 ? QString() : QStringLiteral("Alias %1").arg(i)));
  return out;
}

void BM_Suggestions(benchmark::State& state) {
  // Declared before the list, which is handed its address, so the records outlive the list that
  // shows them.
  const QList<PeerEntry> all = peers();
  QWidget window;
  window.resize(400, 300);
  SuggestionList list(&window);
  window.show();
  int64_t shown = 0;
  for (auto _ : state) {
    for (int n = 1; n <= kQuery.size(); ++n) {
      // Each typed prefix is matched against the full record list again, not against the previous
      // result; the returned rows are indexes into all.
      const QList<int> rows = matchingPeers(all, kQuery.left(n));
      list.present(&all, rows, false, QPoint(0, 0), 319);
      paintNow(list.view()->viewport());
      // Overwritten at each prefix, so what remains is the count for the full query, as in the
      // baseline.
      shown = list.rowCount();
    }
    scrollThrough(list.view(), 50);
  }
  state.counters["rows"] = double(shown);
  krbench::outcome("peers matching \"12 3\"", krbench::Side::ours, shown);
}

// The same records as items (the searched fields joined) and the proxy's fixed-string filter.
void BM_ProxyListView(benchmark::State& state) {
  const QList<PeerEntry> all = peers();
  QWidget window;
  window.resize(400, 300);
  QStandardItemModel model;
  for (const PeerEntry& p : all) {
    // The display text is separate from the searched text, which goes into Qt::UserRole, so a peer
    // shown by its alias can still be found by its id.
    auto* item = new QStandardItem(p.alias.isEmpty() ? formatID(p.id) : p.alias);
    item->setData(p.id + QLatin1Char(' ') + p.username + QLatin1Char(' ') + p.hostname + QLatin1Char(' ') + p.alias,
                  Qt::UserRole);
    model.appendRow(item);
  }
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  proxy.setFilterRole(Qt::UserRole);
  proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
  QListView view(&window);
  // Lets the view measure one item and reuse its size, which suits these single-line rows.
  view.setUniformItemSizes(true);
  view.setModel(&proxy);
  view.setGeometry(0, 0, 319, 200);
  window.show();
  int64_t shown = 0;
  for (auto _ : state) {
    for (int n = 1; n <= kQuery.size(); ++n) {
      QString q = kQuery.left(n);
      // "12 3" becomes "123"; with the space kept, no joined record would contain it. As fields
      // are joined by spaces, a query without any cannot match across two fields. The third step,
      // "12 ", sets the same filter as the second.
      q.remove(QLatin1Char(' '));
      proxy.setFilterFixedString(q);
      paintNow(view.viewport());
      shown = proxy.rowCount();
    }
    scrollThrough(&view, 50);
  }
  state.counters["rows"] = double(shown);
  krbench::outcome("peers matching \"12 3\"", krbench::Side::baseline, shown);
}

BENCHMARK(BM_Suggestions)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));
BENCHMARK(BM_ProxyListView)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(5));


}  // namespace

int main(int argc, char** argv) {
  // Pairs the two benchmarks by the function names they were registered under, so renaming a
  // function means changing its string here.
  return krbench::widgetBenchMain(
      argc, argv,
      {
          {"suggestions / proxy list view", "BM_Suggestions", "BM_ProxyListView", 2},
      });
}
