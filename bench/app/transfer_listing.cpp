// A remote folder of 10,000 entries from its "file_dir" event to the painted list of the
// remote pane (the event read, the pending read completed, the listing sorted, the list's
// model reset and the view painted, offscreen), beside a bare QTreeView on a
// QStandardItemModel of the same rows, filled and painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QStandardItemModel>
#include <QElapsedTimer>
#include <QTreeView>
#include <chrono>
#include <map>

#include "bench_run.h"
#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/file_controller.h"
#include "models/readable_size.h"
#include "transfer/file_manager_view.h"

using namespace kestrune;
using nlohmann::json;

namespace {

constexpr int kEntries = 10000;

json listing() {
  json entries = json::array();
  // 7919 shares no factor with 10000, so each number from 0 to 9999 comes up once, in mixed order:
  // 0, 7919, 5838, 3757. The names are therefore distinct and the sort has real work. The products
  // stay below 80 million, well within an int.
  for (int i = 0; i < kEntries; ++i)
    entries.push_back({{"entry_type", i % 10 == 0 ? 1 : 4}, {"modified_time", 1700000000 + i * 37},
                       {"name", "entry-" + std::to_string((i * 7919) % kEntries) + (i % 3 ? ".txt" : ".bin")},
                       {"size", int64_t(i) * 1031}});
  return {{"id", 0}, {"path", "/big"}, {"entries", entries}};
}

// A side's key exists only once its benchmark has run, which is how main knows whether both
// figures are there.
std::map<std::string, double>& seconds() {
  static std::map<std::string, double> m;
  return m;
}

void BM_FileDirEventToPaintedList(benchmark::State& state) {
  BridgeSingletons singletons;
  KestruneImpl bridge(processSymbols(), singletons);
  SessionServices services;
  services.bridge = &bridge;
  FFI ffi(services);
  FileController& remote = *ffi.fileModel->remoteController;
  remote.setHomePath("/home/demo");
  FileManagerView view(remote, ffi, nullptr);
  view.resize(480, 700);
  view.show();
  // The listing is a JSON text inside the event, and is_local is a text too, not a boolean. The
  // event is built once, outside the timed part.
  const json event{{"name", "file_dir"}, {"value", listing().dump()}, {"is_local", "false"}};
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied first, so that the row check below is not met by the rows of the iteration before.
    remote.directory.update([](FileDirectory& d) { d.clear(); });
    auto open = remote.openDirectory("/big");
    // The read is made once the core has taken the call.
    QElapsedTimer waited;
    // The event loop has to turn for the read to become pending. The wait ends after 30 seconds,
    // so a read that is never made reports an error and does not hang the run.
    waited.start();
    while (!ffi.fileModel->fileFetcher->isPending("/big") && waited.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!ffi.fileModel->fileFetcher->isPending("/big")) state.SkipWithError("the read was not made");
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    ffi.fileModel->receiveFileDir(event);
    // repaint() paints before it returns, where update() would only post the work and leave it out
    // of the time.
    view.repaint();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (view.model()->rowCount() != kEntries) state.SkipWithError("the list is not shown");
  }
  seconds()["ours"] = total / double(state.iterations());
  krbench::outcome("rows", krbench::Side::ours, view.model()->rowCount());
}
BENCHMARK(BM_FileDirEventToPaintedList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareTreeViewSameRows(benchmark::State& state) {
  // Both sides show the same entries; here they are parsed before the clock starts, so the
  // baseline pays only for filling and painting.
  FileDirectory dir = FileDirectory::fromJson(listing());
  QStandardItemModel model;
  QTreeView tree;
  // The tree need not measure every row, which keeps the baseline fast.
  tree.setUniformRowHeights(true);
  tree.setModel(&model);
  tree.resize(480, 700);
  tree.show();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // clear() drops the columns as well as the rows, so the column count is set again.
    model.clear();
    model.setColumnCount(3);
    // The model takes ownership of the items, and the next clear() deletes them. Entries that are
    // not files get an empty size.
    for (const auto& e : dir.entries)
      model.appendRow({new QStandardItem(e->name),
                       new QStandardItem(e->lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                       new QStandardItem(e->isFile() ? readableFileSize(double(e->size)) : QString())});
    tree.repaint();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  seconds()["bare"] = total / double(state.iterations());
  krbench::outcome("rows", krbench::Side::baseline, model.rowCount());
}
BENCHMARK(BM_BareTreeViewSameRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  auto& s = seconds();
  // Both keys are tested before they are read, because operator[] would add a missing one as zero.
  if (s.count("ours") && s.count("bare"))
    krbench::printTimeRatio("file_dir to painted list / bare tree view", s["ours"], s["bare"], 2);
  return krbench::finish(reporter);
}
