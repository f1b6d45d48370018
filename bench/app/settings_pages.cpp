// Building the General and Security tabs of the settings window, with every synchronous read
// they make of the stand-in core, until they are painted; beside a bare QWidget with as many
// QCheckBox rows making the same option reads (the value and whether it is fixed).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <map>
#include <vector>

#include "app_in_process.h"
#include "bench_run.h"
#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "instance/platform_ffi.h"
#include "settings/desktop_setting_page.h"
#include "settings/settings_pages.h"

using namespace kestrune;

namespace {

AppInstance* g_app = nullptr;

// The page is shown by a queued call and laid out by posted events: those run first, so that
// the repaint paints it.
void paint(QWidget* w) {
  QCoreApplication::processEvents();
  w->repaint();
}

struct RowKey {
  QString key;
  bool server;
};

int optionRows(QWidget* page) { return int(page->findChildren<settings::OptionCheckBox*>().size()); }

// The option rows the two pages show, as they read them, and how many each page has: with
// the rows that come with a later answer of the core (the wallpaper rows), which a page
// asks for as it is made. An answer to a call made after the page's comes after its own.
struct Rows {
  QList<RowKey> keys;
  std::map<SettingsTabKey, int> perPage;
};
const Rows& pageRows() {
  static const Rows r = [] {
    Rows out;
    for (SettingsTabKey k : {SettingsTabKey::general, SettingsTabKey::safety}) {
      std::unique_ptr<SettingsTabPage> page(makeSettingsTabPage(*g_app, k, nullptr));
      auto after = g_app->platformFFI().bind().mainSupportRemoveWallpaper();
      while (!after.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      QCoreApplication::processEvents();
      for (auto* row : page->findChildren<settings::OptionCheckBox*>()) out.keys.append({row->key(), row->isServer()});
      out.perPage[k] = optionRows(page.get());
    }
    return out;
  }();
  return r;
}

void BM_SettingsPages(benchmark::State& state) {
  QWidget window;
  window.resize(800, 900);
  auto* layout = new QVBoxLayout(&window);
  window.show();
  const std::map<SettingsTabKey, int>& expected = pageRows().perPage;
  int rows = 0, widgets = 0;
  for (auto _ : state) {
    for (SettingsTabKey k : {SettingsTabKey::general, SettingsTabKey::safety}) {
      SettingsTabPage* page = makeSettingsTabPage(*g_app, k, &window);
      layout->addWidget(page);
      paint(&window);
      // Painted again once the core's later answers have added their rows.
      if (optionRows(page) < expected.at(k)) {
        QElapsedTimer waited;
        waited.start();
        while (optionRows(page) < expected.at(k) && waited.elapsed() < 10000)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        paint(&window);
      }
      rows += optionRows(page);
      widgets += page->findChildren<QWidget*>().size();
      delete page;
    }
  }
  state.counters["rows"] = double(rows) / double(state.iterations());
  state.counters["widgets"] = double(widgets) / double(state.iterations());
  krbench::outcome("option rows", krbench::Side::ours, rows / int(state.iterations()));
}

void BM_BareCheckBoxes(benchmark::State& state) {
  const QList<RowKey>& keys = pageRows().keys;
  KestruneImpl& core = g_app->platformFFI().bind();
  QWidget window;
  window.resize(800, 900);
  auto* layout = new QVBoxLayout(&window);
  window.show();
  for (auto _ : state) {
    auto* page = new QWidget(&window);
    auto* col = new QVBoxLayout(page);
    for (const RowKey& k : keys) {
      auto* box = new QCheckBox(k.key, page);
      box->setChecked(option2bool(k.key, k.server ? core.mainGetOptionSync(k.key) : core.mainGetLocalOption(k.key)));
      box->setEnabled(!core.mainIsOptionFixed(k.key));
      col->addWidget(box);
    }
    layout->addWidget(page);
    paint(&window);
    delete page;
  }
  state.counters["rows"] = double(keys.size());
  krbench::outcome("option rows", krbench::Side::baseline, int(keys.size()));
}

BENCHMARK(BM_SettingsPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(9));
BENCHMARK(BM_BareCheckBoxes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(krbench::repetitions(9));

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  HostServicesImpl host;
  host.hub().setInstanceStarter([](const QStringList&) { return 0; });
  g_app = test::startInstance(host, {});
  while (!g_app || !g_app->platformFFI().isBound()) QCoreApplication::processEvents();
  // The two sides' repetitions take turns, so that the machine's slower minutes fall on both.
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter, {"--benchmark_enable_random_interleaving=true"});
  reporter.ratio("settings pages / bare check boxes", "BM_SettingsPages", "BM_BareCheckBoxes", 2);
  return krbench::finish(reporter);
}
