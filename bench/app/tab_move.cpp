// Moving a remote tab to a window of its own, from the tab menu's choice to the new window's
// first frame of the peer, beside opening the same kind of peer in a new window by a link
// ("connect" to the main window, new connections in windows). Every window is an instance of
// this process over the real host services, against the stand-in core; the windows left
// empty are hidden and reused, in both cases alike.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>
#include <optional>
#include <benchmark/benchmark.h>

#include "app_in_process.h"
#include "bridge/kestrune_impl.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "models/image_model.h"
#include "bench_run.h"
#include "session/remote_page.h"
#include "windows/connect.h"
#include "windows/multi_window_manager.h"
#include "windows/tab_window.h"

using namespace kestrune;

namespace {

struct World {
  HostServicesImpl host;
  int source = -1;  // the window the moved tabs come from
  int next = 0;
};

World* g_world = nullptr;

bool waitUntil(const std::function<bool()>& ready, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!ready()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

struct Found {
  AppInstance* app = nullptr;
  TabWindow* tabs = nullptr;
  RemotePage* page = nullptr;
};

// The peer's tab with a frame on screen, outside window `notIn`.
Found shown(const QString& peer, int notIn = -1) {
  for (AppInstance* a : AppInstance::all()) {
    if (a->kLaunchWindowType != WindowType::RemoteDesktop || a->windowId() == notIn || !a->shell()) continue;
    auto* tabs = a->shell()->findChild<TabWindow*>();
    if (!tabs) continue;
    for (const TabWindow::Tab& t : tabs->tabs()) {
      auto* p = qobject_cast<RemotePage*>(t.page.data());
      if (t.key == peer && p && p->ffi().imageModel->framesShown() >= 1) return {a, tabs, p};
    }
  }
  return {};
}

// A call to a window, answered; false while the window takes no calls yet.
bool call(int window, const QString& method, const QVariant& arg) {
  auto answer = std::make_shared<std::optional<bool>>();
  g_world->host.hub().invoke(window, method, arg, 0, [answer](bool ok, const QVariant&) { *answer = ok; });
  return waitUntil([&] { return answer->has_value(); }) && **answer;
}

QString nextPeer() { return QString::number(600000000 + g_world->next++); }

// "connect" for a remote desktop, in the form the other windows send it (every flag present).
QVariantMap connectTo(const QString& peer) {
  ConnectRequest r;
  r.id = peer;
  return r.toMap();
}

void closeTab(const Found& f, const QString& peer) {
  if (f.tabs) f.tabs->closeBy(peer);
  // The emptied window hides and is free for the next session.
  waitUntil([&] { return !f.app || !g_world->host.hub().isVisible(f.app->windowId()); });
}

void MoveTabToNewWindow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString peer = nextPeer();
    // A new tab in the source window, as the manager asks a window for one.
    if (!call(g_world->source, "new_remote_desktop", window_args::session(WindowType::RemoteDesktop, peer, {}))) {
      state.SkipWithError("the remote window refused the new session");
      return;
    }
    Found before;
    if (!waitUntil([&] { return (before = shown(peer)).page != nullptr; })) {
      state.SkipWithError("the second tab showed no frame");
      return;
    }
    const QString move = QStringLiteral("%1,%2,%3,RemoteDesktop")
                             .arg(g_world->source)
                             .arg(peer, before.page->ffi().sessionId.toString(QUuid::WithoutBraces));
    state.ResumeTiming();
    // What the menu's "Move tab to new window" sends.
    call(0, "move_tab_to_new_window", move);
    Found moved;
    if (!waitUntil([&] { return (moved = shown(peer, g_world->source)).page != nullptr; })) {
      state.SkipWithError("the moved tab showed no frame");
      return;
    }
    state.PauseTiming();
    closeTab(moved, peer);
    state.ResumeTiming();
  }
}

void OpenByLinkInNewWindow(benchmark::State& state) {
  for (auto _ : state) {
    const QString peer = nextPeer();
    if (!call(0, "connect", connectTo(peer))) {
      state.SkipWithError("the main window refused the connect call");
      return;
    }
    Found opened;
    if (!waitUntil([&] { return (opened = shown(peer, g_world->source)).page != nullptr; })) {
      state.SkipWithError("the new window showed no frame");
      return;
    }
    state.PauseTiming();
    closeTab(opened, peer);
    state.ResumeTiming();
  }
}

BENCHMARK(MoveTabToNewWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(krbench::iterations(15, 3));
BENCHMARK(OpenByLinkInNewWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(krbench::iterations(15, 3));

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("KR_STANDIN_FPS", "30");
  qputenv("KR_SYSTEM_APPEARANCE", "light");
  // A store of the run's own.
  QTemporaryDir store;
  if (qEnvironmentVariableIsEmpty("KR_STANDIN_DIR")) qputenv("KR_STANDIN_DIR", store.path().toUtf8());
  QApplication app(argc, argv);
  krbench::initialize(&argc, argv);
  World world;
  g_world = &world;
  test::startNewWindowsInProcess(world.host);
  AppInstance* main = test::startInstance(world.host, {});
  if (!main || !waitUntil([&] { return main->platformFFI().isBound(); })) {
    std::fprintf(stderr, "the main window did not start\n");
    return 1;
  }
  // Every link opens a window of its own (or a hidden one again), as the moved tab does.
  auto set = main->platformFFI().bind().mainSetLocalOption("enable-open-new-connections-in-tabs", "N");
  waitUntil([&] { return set.isReady(); });
  const QString anchor = nextPeer();
  if (!waitUntil([&] { return call(0, "connect", connectTo(anchor)); })) {
    std::fprintf(stderr, "the main window takes no calls\n");
    return 1;
  }
  Found first;
  if (!waitUntil([&] { return (first = shown(anchor)).page != nullptr; })) {
    std::fprintf(stderr, "the first remote window showed no frame\n");
    return 1;
  }
  world.source = first.app->windowId();
  // A window opened and emptied again, hidden: both sides then reuse it, as a user's second
  // window would be, and neither pays for starting a window instance.
  const QString spare = nextPeer();
  Found opened;
  if (!call(0, "connect", connectTo(spare)) ||
      !waitUntil([&] { return (opened = shown(spare, world.source)).page != nullptr; })) {
    std::fprintf(stderr, "the spare remote window showed no frame\n");
    return 1;
  }
  closeTab(opened, spare);
  krbench::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratio("tab moved to a new window / peer opened in a new window by link", "MoveTabToNewWindow",
                 "OpenByLinkInNewWindow", 1.5);
  const int rc = krbench::finish(reporter);
  // The host's own end: no instance outlives the run's objects.
  std::fflush(stdout);
  std::_Exit(rc);
}
