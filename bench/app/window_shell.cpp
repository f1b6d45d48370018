// The window shell beside the toolkit's own controls, offscreen:
// - 200 tabs added one by one (each selected as it comes), each then selected in turn and
//   the strip scrolled by the wheel, painted after every step; beside a bare QTabBar of the
//   same labels doing the same;
// - a menu of 30 rows from its making to its first paint; beside a QMenu of 30 actions.
#include <QApplication>
#include <QMenu>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdio>
#include <map>
#include <benchmark/benchmark.h>

#include "host_services_impl.h"
#include "bench_run.h"
#include "instance/app_instance.h"
#include "windows/desktop_tab.h"
#include "windows/menu_entries.h"
#include "windows/multi_window_manager.h"
#include "windows/popup_menu.h"
#include "windows/windows_core.h"

using namespace kestrune;

namespace {

// The wheel steps are split in halves: ten one way, then ten back.
constexpr int kTabs = 200, kWheels = 20, kRows = 30;

// Every label has nine digits, from 100000000 to 100000199, so the tabs differ in text but hardly
// in width. It also serves as the tab's key, which has to be unique.
QString label(int i) { return QStringLiteral("%1").arg(100000000 + i); }

// The window code's calls, answered in memory.
class NoCore : public WindowsCore {
 public:
  QString appName() override { return QStringLiteral("Kestrune"); }
  QString uriPrefix() override { return QStringLiteral("kestrune://"); }
  QString localOption(const QString&) override { return {}; }
  // The futures are ready when returned, so no caller waits for a core that is not there.
  Future<void> setLocalOption(const QString&, const QString&) override { return Future<void>::ready(); }
  QString localUiOption(const QString&) override { return {}; }
  Future<void> setLocalUiOption(const QString&, const QString&) override { return Future<void>::ready(); }
  QString peerUiOption(const QString&, const QString&) override { return {}; }
  void setPeerUiOption(const QString&, const QString&, const QString&) override {}
  QString peerAlias(const QString&) override { return {}; }
  QString peerRecord(const QString&) override { return {}; }
  QString restoreWindowPositionEnv() override { return {}; }
  void setEnvTerminalAdmin() override {}
  bool isIncomingOnly() override { return false; }
  bool isOutgoingOnly() override { return false; }
  Future<QString> handleRelayId(const QString& id) override { return Future<QString>::ready(id); }
  QString displays() override { return {}; }
  bool currentIsWayland() override { return false; }
  Future<void> sendUrlScheme(const QString&) override { return Future<void>::ready(); }
  int doubleClickTime() override { return 500; }
};

// The event goes straight to the widget and is handled before this returns. 120 is one notch of a
// usual wheel, and a negative value turns it towards the user.
void wheel(QWidget* w, int dy) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QCoreApplication::sendEvent(w, &e);
}

// The app and the window manager are built with the host, so it is declared first and destroyed
// last.
struct Shell {
  HostServicesImpl host;
  std::unique_ptr<AppInstance> app;
  std::unique_ptr<KestruneMultiWindowManager> windows;
  Shell() {
    // The order matters: window 1 has to exist before the app is attached to it and before its
    // shell is asked for.
    host.hub().createFirstWindow(1);
    app = std::make_unique<AppInstance>(host, QStringList{});
    app->attachWindow(1);
    windows = std::make_unique<KestruneMultiWindowManager>(host, std::make_shared<NoCore>(), 1);
    QWidget* top = host.hub().shell(1);
    // The layout belongs to the window's shell and is what StripOurs adds its tab widget to.
    new QVBoxLayout(top);
    top->resize(1300, 200);
    top->show();
  }
};

void StripOurs(benchmark::State& state) {
  Shell s;
  QWidget* top = s.host.hub().shell(1);
  int tabs = 0;
  for (auto _ : state) {
    // A new controller and tab widget for each iteration, so every strip starts empty.
    auto controller = std::make_shared<DesktopTabController>(DesktopTabType::remoteScreen);
    auto* shell = new DesktopTab(*s.app, *s.windows, controller, {}, top);
    top->layout()->addWidget(shell);
    shell->show();
    TabStrip* strip = shell->strip();
    for (int i = 0; i < kTabs; ++i) {
      TabInfo t;
      t.key = t.label = label(i);
      controller->add(std::move(t));
      // Each step is painted at once. With update() Qt would merge the 200 steps into a few
      // paints.
      strip->repaint();
    }
    for (int i = 0; i < kTabs; ++i) {
      (void)controller->jumpTo(i);
      strip->repaint();
    }
    for (int i = 0; i < kWheels; ++i) {
      wheel(strip, i < kWheels / 2 ? -120 : 120);
      // The debounced scroll, at once.
      TabScrollController* sc = controller->state().scrollController;
      // The offset goes up by 50 ten times and then down by 50 ten times, so each repaint has
      // moved content to draw without waiting for the timer.
      sc->jumpTo(sc->offset() + (i < kWheels / 2 ? 50 : -50));
      strip->repaint();
    }
    // Read before the widget is deleted, for comparison with the bare bar's count.
    tabs = controller->length();
    // Deleting the widget also takes it out of the layout, so the strips of earlier iterations do
    // not share the window's space.
    delete shell;
  }
  krbench::outcome("tabs", krbench::Side::ours, tabs);
}

void StripBareTabBar(benchmark::State& state) {
  QWidget top;
  new QVBoxLayout(&top);
  top.resize(1300, 200);
  top.show();
  int tabs = 0;
  for (auto _ : state) {
    auto* bar = new QTabBar(&top);
    bar->setExpanding(false);
    // The tabs keep their own width and overflow the 1300 pixels, so the bar has to scroll as our
    // strip does.
    bar->setUsesScrollButtons(true);
    top.layout()->addWidget(bar);
    bar->show();
    for (int i = 0; i < kTabs; ++i) {
      // addTab returns the new tab's index, so each tab is selected as it is added.
      bar->setCurrentIndex(bar->addTab(label(i)));
      bar->repaint();
    }
    for (int i = 0; i < kTabs; ++i) {
      bar->setCurrentIndex(i);
      bar->repaint();
    }
    for (int i = 0; i < kWheels; ++i) {
      wheel(bar, i < kWheels / 2 ? -120 : 120);
      bar->repaint();
    }
    tabs = bar->count();
    delete bar;
  }
  krbench::outcome("tabs", krbench::Side::baseline, tabs);
}

// Counts the first paint of a widget.
class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  // The flag is set just before the widget gets its paint event, and false lets that event
  // through. The callers look at the flag only after processEvents returns, when the paint has
  // been done.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void MenuOurs(benchmark::State& state) {
  QWidget top;
  top.resize(1000, 800);
  top.show();
  // The window's own showing and first paint are handled here, so that they do not fall into the
  // first menu's time.
  QApplication::processEvents();
  int rows = 0;
  for (auto _ : state) {
    MenuEntries entries;
    // The entries are made inside the loop, because the time runs from the making of the menu.
    for (int i = 0; i < kRows; ++i) entries.append(MenuEntryButton::text(QStringLiteral("Menu row %1").arg(i), [] {}));
    MenuConfig conf;
    (void)showMenu(&top, buildMenuItems(entries, &top, conf), RelativeRect{100, 100, 900, 700}, 8);
    // Each iteration closes its menu, so the first open one is the one just shown.
    PopupMenu* panel = openMenus(&top).first();
    FirstPaint seen;
    panel->installEventFilter(&seen);
    while (!seen.painted) QApplication::processEvents();
    panel->removeEventFilter(&seen);
    rows = int(panel->findChildren<PopupMenuItem*>().size());
    popTopMenu(&top);
    // Deferred deletions are carried out here. A bare processEvents loop may leave them waiting,
    // and the closed menus would pile up under the window from one iteration to the next.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  krbench::outcome("menu rows", krbench::Side::ours, rows);
}

void MenuBareQMenu(benchmark::State& state) {
  QWidget top;
  top.resize(1000, 800);
  top.show();
  QApplication::processEvents();
  int rows = 0;
  for (auto _ : state) {
    auto* menu = new QMenu(&top);
    for (int i = 0; i < kRows; ++i) menu->addAction(QStringLiteral("Menu row %1").arg(i));
    FirstPaint seen;
    menu->installEventFilter(&seen);
    // popup() returns at once, where exec() would block until the menu closed.
    menu->popup(top.mapToGlobal(QPoint(100, 100)));
    while (!seen.painted) QApplication::processEvents();
    menu->removeEventFilter(&seen);
    rows = int(menu->actions().size());
    menu->close();
    // Deleted directly, so no closed menu stays behind as a child of the window.
    delete menu;
  }
  krbench::outcome("menu rows", krbench::Side::baseline, rows);
}

}  // namespace

BENCHMARK(StripOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StripBareTabBar)->Unit(benchmark::kMillisecond)->UseRealTime();
// The menus are shown in microseconds and the strips in milliseconds. This changes only the
// printed report, since the reporter turns each time back into nanoseconds.
BENCHMARK(MenuOurs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(MenuBareQMenu)->Unit(benchmark::kMicrosecond)->UseRealTime();


int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  // The last two names are looked up in the reporter by benchmark function name. After a rename
  // the lookup finds nothing and the ratio line is silently left out, so both places must change
  // together.
  reporter.ratio("tab strip / bare QTabBar", "StripOurs", "StripBareTabBar", 2.0);
  reporter.ratio("menu to its first paint / QMenu", "MenuOurs", "MenuBareQMenu", 1.5);
  return krbench::finish(reporter);
}
