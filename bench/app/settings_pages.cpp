// Building the General and Security tabs of the settings window, with every synchronous read
// they make of the stand-in core, until they are painted; beside a bare QWidget with as many
// QCheckBox rows making the same option reads (the value and whether it is fixed).
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <vector>

#include "app_in_process.h"
#include "ratio_reporter.h"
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

// The option rows the two pages show, as they read them.
QList<RowKey> rowKeys() {
  QList<RowKey> out;
  for (SettingsTabKey k : {SettingsTabKey::general, SettingsTabKey::safety}) {
    std::unique_ptr<SettingsTabPage> page(makeSettingsTabPage(*g_app, k, nullptr));
    for (auto* row : page->findChildren<settings::OptionCheckBox*>()) out.append({row->key(), row->isServer()});
  }
  return out;
}

void BM_SettingsPages(benchmark::State& state) {
  QWidget window;
  window.resize(800, 900);
  auto* layout = new QVBoxLayout(&window);
  window.show();
  int rows = 0, widgets = 0;
  for (auto _ : state) {
    for (SettingsTabKey k : {SettingsTabKey::general, SettingsTabKey::safety}) {
      SettingsTabPage* page = makeSettingsTabPage(*g_app, k, &window);
      layout->addWidget(page);
      paint(&window);
      rows += page->findChildren<settings::OptionCheckBox*>().size();
      widgets += page->findChildren<QWidget*>().size();
      delete page;
    }
  }
  state.counters["rows"] = double(rows) / double(state.iterations());
  state.counters["widgets"] = double(widgets) / double(state.iterations());
}

void BM_BareCheckBoxes(benchmark::State& state) {
  const QList<RowKey> keys = rowKeys();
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
}

BENCHMARK(BM_SettingsPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);
BENCHMARK(BM_BareCheckBoxes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  HostServicesImpl host;
  host.hub().setInstanceStarter([](const QStringList&) { return 0; });
  g_app = test::startInstance(host, {});
  while (!g_app || !g_app->platformFFI().isBound()) QCoreApplication::processEvents();
  // The two sides' repetitions take turns, so that the machine's slower minutes fall on both.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_SettingsPages", "settings pages", "BM_BareCheckBoxes", "bare check boxes");
  benchmark::Shutdown();
  return 0;
}
