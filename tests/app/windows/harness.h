// The real window hub of the host with a main window manager in window 0 and, in every
// sub-window it creates, the window kind's root with its tab page (or a plain tab window for
// tests that give the pages themselves), all against an in-memory core.
#pragma once
#include <QStringList>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>

#include "loaded_waits.h"
#include "fake_core.h"
#include "instance/app_instance.h"
#include "instance/state_global.h"
#include "runtime/task.h"
#include "host_services_impl.h"
#include "windows/main_window_handler.h"
#include "windows/multi_window_manager.h"
#include "startup/window_roots.h"
#include "startup/wiring.h"
#include "windows/tab_window.h"
#include "windows/window_positions.h"

namespace kestrune::test {

// Log lines of the process, for checks on what was logged.
inline QStringList& logLines() {
  static QStringList lines;
  return lines;
}
inline void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) { logLines() << msg; }
inline int countLines(const QString& prefix) {
  int n = 0;
  for (const QString& l : logLines()) n += l.startsWith(prefix);
  return n;
}

inline int countLinesContaining(const QString& text) {
  int n = 0;
  for (const QString& l : logLines()) n += l.contains(text);
  return n;
}

// A test class whose cases each start with an empty log, the process's log captured.
class LogCapturingTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { qInstallMessageHandler(captureLog); }
  void init() { logLines().clear(); }
};

// Waits for a task; true when it finished without an error (the error is logged).
template <class T>
bool finish(const Task<T>& t) {
  if (!QTest::qWaitFor([&] { return t.isReady(); }, 10000)) return false;
  if (t.future().hasError()) qWarning() << "task failed:" << QString::fromStdString(t.future().errorText());
  return !t.future().hasError();
}

class RecordingChannel : public HostChannel {
 public:
  mutable QStringList calls;
  // What the host answers: null unless scripted; answered = false is a host that knows no
  // such method.
  QVariant answer;
  bool answered = true;
  void invoke(const QString& method, const QVariant&, HostReply reply) const override {
    calls << method;
    if (reply) QTimer::singleShot(0, [reply, a = answer, ok = answered] { reply(ok, a); });
  }
};

// The host's services with a host channel that records instead of ending the process.
class TestHost : public HostServices {
 public:
  HostServicesImpl real;
  RecordingChannel channel;
  const HostChannel& hostChannel() const override { return channel; }
  const WindowHub& windowHub() const override { return real.windowHub(); }
  const ScreenInfo& screenInfo() const override { return real.screenInfo(); }
  const DeviceInfo& deviceInfo() const override { return real.deviceInfo(); }
  const SystemAppearance& systemAppearance() const override { return real.systemAppearance(); }
  const WakeLock& wakeLock() const override { return real.wakeLock(); }
  QString documentsDir() const override { return real.documentsDir(); }
  QStringList captureWindows(const QString& dir) const override { return real.captureWindows(dir); }
};

struct SubWindow {
  std::unique_ptr<AppInstance> app;  // the window's instance: its registry and window state
  std::unique_ptr<KestruneMultiWindowManager> manager;
  QPointer<TabWindow> tabs;
  QPointer<QWidget> root;
  QString args;
};

class Harness {
 public:
  TestHost host;
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::unique_ptr<KestruneMultiWindowManager> main;
  std::map<int, SubWindow> subs;
  // Set: every sub-window gets a plain tab window, called with it before its first tab (what a
  // window's pages install). Unset: the kind's own root and tab page.
  std::function<void(TabWindow&)> prepareTabs;

  Harness() {
    WindowHubImpl& hub = host.real.hub();
    hub.createFirstWindow(0);
    hub.setInstanceStarter([this](const QStringList& argv) { return start(argv); });
    main = std::make_unique<KestruneMultiWindowManager>(host, core, 0);
    installMainWindowHandler(*main);
  }
  ~Harness() {
    for (auto& [id, sub] : subs) {
      delete (sub.root ? sub.root.data() : static_cast<QWidget*>(sub.tabs.data()));
      sub.manager.reset();
      sub.app.reset();
    }
  }

  const WindowHub& hub() const { return host.windowHub(); }

  int start(const QStringList& argv) {
    const int id = argv.value(2).toInt();
    const auto args = nlohmann::json::parse(argv.value(3).toStdString());
    const WindowType kind = windowTypeFromIndex(args.value("type", 6));
    SubWindow& sub = subs[id];
    sub.args = argv.value(3);
    sub.manager = std::make_unique<KestruneMultiWindowManager>(host, core, id);
    sub.app = std::make_unique<AppInstance>(host, QStringList{});
    sub.app->kLaunchWindowId = id;
    sub.app->kLaunchWindowType = kind;
    sub.app->stateGlobal().windowId = id;
    sub.app->attachWindow(id);
    // What the window's start-up installs for its pages.
    startup::installWiring(*sub.app);
    QWidget* shell = hub().shell(id);
    if (!shell->layout()) new QVBoxLayout(shell);
    if (prepareTabs) {
      sub.tabs = new TabWindow(*sub.app, *sub.manager, kind, shell);
      shell->layout()->addWidget(sub.tabs);
      prepareTabs(*sub.tabs);
      sub.tabs->startFromArgs(args);
    } else {
      nlohmann::json params = args;
      params["windowId"] = id;
      WindowRoot* root = makeWindowRoot(*sub.app, *sub.manager, kind, params, shell);
      sub.root = root;
      sub.tabs = root ? root->page() : nullptr;
      if (root) shell->layout()->addWidget(root);
    }
    // As a window's start-up does: its first frame comes from the stored one.
    std::optional<QString> peer;
    if (args.contains("id") && args["id"].is_string()) peer = QString::fromStdString(args["id"].get<std::string>());
    std::optional<int> display;
    if (args.contains("display") && args["display"].is_number_integer()) display = args["display"].get<int>();
    if (!args.contains("screen_rect")) (void)sub.manager->positions().restoreWindowPosition(kind, id, peer, display);
    return 0;
  }

  // Waits until window id runs its tab window.
  bool waitStarted(int id) {
    return QTest::qWaitFor([&] { return subs.count(id) && subs[id].tabs; }, KR_TEST_WAIT_MS);
  }
  QStringList tabKeys(int id) {
    QStringList keys;
    if (subs.count(id) && subs[id].tabs)
      for (const auto& t : subs[id].tabs->tabs()) keys << t.key;
    return keys;
  }
};

}  // namespace kestrune::test
