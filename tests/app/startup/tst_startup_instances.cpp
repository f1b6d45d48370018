// Instances started in this process as the host starts them, against the real host
// services and the stand-in core: what start-up asks of the core and in which order, what
// each launch kind opens, and that instances keep their state, handlers and events apart.
#include <QtTest>

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "loaded_waits.h"
#include "host_services_impl.h"
#include "kestrune/host_services.h"
#include "standin_control.h"
#include "app_in_process.h"
#include "instance/app_instance.h"
#include "models/ffi.h"
#include "instance/global_models.h"
#include "instance/platform_ffi.h"
#include "startup/startup.h"
#include "instance/state_global.h"
#include "common/options.h"
#include "common/theme_colors.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "session/toolbar/remote_toolbar.h"
#include "windows/refresh_wrapper.h"
#include "windows/desktop_tab_controller.h"
#include "windows/window_helpers.h"
#include <QLineEdit>
#include <QLabel>
#include <QToolButton>
#include <cstdlib>

using namespace kestrune;
using Json = nlohmann::json;

namespace {

// Each message caught since the last clear, oldest first. init() empties it before each test, and
// one test empties it midway, so positions and counts cover only what came after.
QStringList g_log;
// The handler that was in place before collect(). It is null until initTestCase() runs, so
// collect() tests it before passing a message on.
QtMessageHandler g_previous = nullptr;

// Keeps the bare text, without type or source position, and swallows the message unless
// KR_TEST_VERBOSE is set. The tests then look the text up with logIndex() and logCount().
void collect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  g_log.append(msg);
  if (qEnvironmentVariableIsSet("KR_TEST_VERBOSE") && g_previous) g_previous(type, ctx, msg);
}

Json takeJournal() {
  char* text = standin_journal_take();
  Json j = Json::parse(text);
  standin_free(text);
  return j;
}

// The calls of a journal, with their arguments, in order.
struct Call {
  std::string name;
  Json args;
};
// Turns the parsed journal into name and argument pairs and keeps the recorded order, on which the
// order checks made with indexOf() rest.
std::vector<Call> calls(const Json& journal) {
  std::vector<Call> out;
  for (const auto& e : journal) out.push_back({e["call"].get<std::string>(), e["args"]});
  return out;
}

// Gives the first position at or after `from`, or -1 when there is none. Passing the last hit plus
// one finds the next call of the same name, or proves that one call came after another.
int indexOf(const std::vector<Call>& cs, const std::string& name, int from = 0) {
  for (int i = from; i < int(cs.size()); ++i)
    if (cs[i].name == name) return i;
  return -1;
}

// The comparison yields a bool, which adds 0 or 1 to the sum.
int countOf(const std::vector<Call>& cs, const std::string& name) {
  int n = 0;
  for (const auto& c : cs) n += c.name == name;
  return n;
}

// Calls of one name whose first argument is one of `firsts`: what other instances of the
// process ask meanwhile (a timer of an earlier test's window) is not counted.
int countOf(const std::vector<Call>& cs, const std::string& name, std::initializer_list<const char*> firsts) {
  int n = 0;
  for (const auto& c : cs) {
    // Calls without a leading string argument are passed over here, because get<std::string>() on
    // the next line would throw for another JSON type.
    if (c.name != name || !c.args.is_array() || c.args.empty() || !c.args[0].is_string()) continue;
    // A call adds one for each entry it equals, so an entry listed twice in `firsts` would be
    // counted twice.
    for (const char* f : firsts) n += c.args[0].get<std::string>() == f;
  }
  return n;
}

// Matches the start of a message, since many of the logged lines end in text that varies, such as
// an error after "initialize failed: ". The result is -1 when no line matches.
int logIndex(const QString& prefix, int from = 0) {
  for (int i = from; i < g_log.size(); ++i)
    if (g_log[i].startsWith(prefix)) return i;
  return -1;
}

int logCount(const QString& prefix) {
  int n = 0;
  for (const QString& l : g_log) n += l.startsWith(prefix);
  return n;
}

// Links that reach a host after it started, sent by the test.
class TestLinks : public LinkSource {
 public:
  // Keeps the context in a QPointer, so that a receiver destroyed later turns null and send()
  // skips its callback instead of running it on a dead object.
  void onLink(QObject* context, std::function<void(const QStringList& args)> fn) const override {
    receivers_.append({QPointer<QObject>(context), std::move(fn)});
  }
  // Calls the receivers directly, in the order they registered. What they start may still finish
  // later, so tests wait for its effects.
  void send(const QStringList& args) const {
    for (const auto& [context, fn] : receivers_)
      if (context) fn(args);
  }

 private:
  // Mutable because onLink() is const in the interface it overrides, yet has to add to the list.
  mutable QList<QPair<QPointer<QObject>, std::function<void(const QStringList&)>>> receivers_;
};

}  // namespace

// QtTest runs the private slots in the order declared here: initTestCase() once at first, then
// init() before each test function and before each data row. Tests that go through start() get an
// instance that outlives them, and its timers and core calls go on during later tests. That is why
// many tests empty the journal just before the step they check, or count only calls with their own
// arguments.
class StartupInstances : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void startupCallOrder();
  void launchKinds_data();
  void launchKinds();
  void connectionManagerHiddenByCore();
  void twoInstancesKeepApart();
  void themeEventDarkensOnlyItsWindow();
  void malformedEventsAreLoggedAndTheNextIsHandled();
  void handlerRegistration();
  void handlersRunOneAfterAnother();
  void stateGlobalSequences();
  void cachedCoreFacts();
  void missingCoreSymbolStillOpensTheWindow();
  void canBeBlocked_data();
  void canBeBlocked();
  void shouldBeBlockedLooksAtTheRemoteMouse();
  void remoteBlockView();
  void translateSplitsFailures();
  void idFieldFormatsAsTyped();
  void linksFromTheConnectionManagerOpenInTheMainWindow();
  void rebuildRenewsASubWindowAndKeepsItsSession();
  void toolkitTextsFollowTheLanguage();
  void startService_data();
  void startService();
  void homePageAndIncomingOnlySizes();

 private:
  // A host of its own (window 0 and the hub) that lives until the end of the run.
  HostServicesImpl& newHost();
  // Starts an instance the way the host does; gives it, or null when none was made.
  AppInstance* start(HostServicesImpl& host, const QStringList& launchArgs, int* rc = nullptr);
  // True once both the models and the FFI object exist. It accepts null, so it can be polled while
  // an instance is still on its way.
  static bool initialised(AppInstance* app) { return app && app->globalModels && app->globalFFI; }

  // Held by pointer so that a host keeps its address when the vector grows: tests keep references
  // to it, and the starter lambda in newHost() captures its raw pointer.
  std::vector<std::unique_ptr<HostServicesImpl>> hosts_;
};

HostServicesImpl& StartupInstances::newHost() {
  hosts_.push_back(std::make_unique<HostServicesImpl>());
  HostServicesImpl* h = hosts_.back().get();
  // When the hub opens another window it calls this starter, which makes the new instance inside
  // this process and on the same host. Tests reach that instance through AppInstance::all() or the
  // window's shell.
  h->hub().setInstanceStarter([this, h](const QStringList& argv) {
    int rc = 0;
    // The first entry of argv is dropped, as start() takes only the arguments that follow it. The
    // instance pointer is not passed on, since the hub only receives the return code.
    start(*h, argv.mid(1), &rc);
    return rc;
  });
  return *h;
}

AppInstance* StartupInstances::start(HostServicesImpl& host, const QStringList& launchArgs, int* rc) {
  return test::startInstance(host, launchArgs, rc);
}

// Runs once, ahead of every instance, so that start-up messages are caught from the first one on.
void StartupInstances::initTestCase() {
  g_previous = qInstallMessageHandler(collect);
  // Pins the system appearance. themeEventDarkensOnlyItsWindow relies on it when the choice
  // "system" has to come out light, whatever the desktop is set to.
  qputenv("KR_SYSTEM_APPEARANCE", "light");
}

void StartupInstances::init() {
  // Earlier instances stay alive; a reset detaches their streams and clears the journal.
  standin_reset();
  // Exact counts depend on this. handlerRegistration, for example, expects two registration lines
  // and would also see those of earlier tests.
  g_log.clear();
}

void StartupInstances::startupCallOrder() {
  HostServicesImpl& host = newHost();
  QElapsedTimer clock;
  // Started before the instance, so the time measured for the update query includes the whole
  // start-up and cannot come out shorter than the wait itself.
  clock.start();
  AppInstance* app = start(host, {});
  QVERIFY(app);
  QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(0), 60000);

  // Each poll empties the journal, so the calls are gathered here. Looking only at the latest
  // batch would lose the early calls of the order.
  std::vector<Call> cs;
  qint64 updateAfter = -1;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (auto& c : calls(takeJournal())) cs.push_back(c);
        // The time is noted only at the first sight of the call; later polls leave it alone.
        if (updateAfter < 0 && indexOf(cs, "main_get_software_update_url") >= 0) updateAfter = clock.elapsed();
        return updateAfter >= 0;
      }(),
      60000);
  // Only the relative order is required: other calls may stand between these. Each search begins
  // one past the previous hit, so a call made solely before its predecessor gives -1 and fails
  // with its name.
  const std::vector<std::string> order{"main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
                                       "main_device_name", "main_set_home_dir", "main_init",
                                       "main_check_connect_status", "main_start_service",
                                       "main_get_software_update_url"};
  int at = -1;
  for (const auto& name : order) {
    int i = indexOf(cs, name, at + 1);
    QVERIFY2(i > at, name.c_str());
    at = i;
  }
  QCOMPARE(cs[indexOf(cs, "start_global_event_stream")].args, Json::array({"main"}));
  QCOMPARE(cs[indexOf(cs, "main_set_home_dir")].args, Json::array({""}));
  // The first argument has to be the documents directory the instance itself reports, the second
  // an empty text.
  Json initArgs = cs[indexOf(cs, "main_init")].args;
  QCOMPARE(initArgs[1], Json(""));
  QCOMPARE(QString::fromStdString(initArgs[0].get<std::string>()), app->platformFFI().documentsDir());
  QCOMPARE(cs[indexOf(cs, "main_device_name")].args,
           Json::array({host.deviceInfo().computerName().toStdString()}));
  QCOMPARE(countOf(cs, "cm_init"), 0);
  // The update query waits a second after start-up reached it.
  QVERIFY2(updateAfter >= 900, QByteArray::number(updateAfter));

  int a = logIndex("launch args: []");
  int b = logIndex("initializing FFI main", a);
  int c = -1;
  // Found by pattern because the line carries the id, name and directory of the machine the test
  // runs on. The search begins at the "initializing" line, so a match proves it came later.
  for (int i = b; i >= 0 && i < g_log.size(); ++i)
    if (QRegularExpression("^_appType:main,info1-id:.*,info2-name:.*,dir:.*$").match(g_log[i]).hasMatch()) {
      c = i;
      break;
    }
  int d = logIndex("_globalFFI init", c);
  // "_globalFFI init" is also a prefix of "_globalFFI init end", so the search has to start one
  // line after the first hit or it could settle on the same line.
  int e = logIndex("_globalFFI init end", d + 1);
  QVERIFY(a >= 0 && b > a && c > b && d > c && e > d);
  QVERIFY(app->registry().isPermanent<FFI>());
  // The registry must hand out the very object in globalFFI; a second one would split the state
  // between those who look it up and those who use the member.
  QCOMPARE(app->registry().find<FFI>().get(), app->globalFFI.get());
}

// Each row gives launch arguments and what they must lead to. An empty title means that the title
// is not compared in that row.
void StartupInstances::launchKinds_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("stream");
  QTest::addColumn<QStringList>("handlers");  // event names with a handler, in this instance
  QTest::addColumn<QString>("root");          // object name of the first screen
  QTest::addColumn<QString>("title");

  // The events handled by every kind except the main window, which has no theme or language
  // handler but listens for the finished update check instead.
  QStringList sub{"theme", "language", "native_ui"};
  QTest::newRow("main") << QStringList{} << "main" << QStringList{"native_ui", "check_software_update_finish"}
                        << "DesktopTabPage" << "Kestrune";
  // "--cm" counts only as the first argument. In second place it changes nothing, and the ordinary
  // main window opens.
  QTest::newRow("--cm second is main") << QStringList{"x", "--cm"} << "main"
                                       << QStringList{"native_ui", "check_software_update_finish"}
                                       << "DesktopTabPage" << "";
  QTest::newRow("connection manager") << QStringList{"--cm"} << "cm" << sub << "desktopServerPage" << "Kestrune";
  // The installer sits between the kinds: its stream is "main", yet its handlers are those of a
  // sub-window.
  QTest::newRow("installer") << QStringList{"x", "--install"} << "main" << sub << "InstallPage" << "Kestrune";
  // The arguments are the marker, the window id and a JSON text whose "type" picks the kind. Only
  // the remote desktop puts the window id into its stream name, as in "remote,3"; the other kinds
  // use the bare name.
  QTest::newRow("remote desktop") << QStringList{"multi_window", "3", R"({"type":1,"id":"123456789"})"}
                                  << "remote,3" << sub << "Remote Desktop" << "";
  QTest::newRow("file transfer") << QStringList{"multi_window", "3", R"({"type":2,"id":"123456789"})"}
                                 << "file transfer" << sub << "File Transfer" << "";
  QTest::newRow("view camera") << QStringList{"multi_window", "4", R"({"type":3})"} << "view camera" << sub
                               << "View Camera" << "";
  QTest::newRow("port forward") << QStringList{"multi_window", "5", R"({"type":4})"} << "port forward" << sub
                                << "Port Forward" << "";
  QTest::newRow("terminal") << QStringList{"multi_window", "6", R"({"type":5})"} << "terminal" << sub << "Terminal"
                            << "";
}

// Checks first what all kinds share, namely stream, handlers and first screen, then branches on
// the arguments for placement, role and the calls special to one kind.
void StartupInstances::launchKinds() {
  QFETCH(QStringList, args);
  QFETCH(QString, stream);
  QFETCH(QStringList, handlers);
  QFETCH(QString, root);
  QFETCH(QString, title);
  HostServicesImpl& host = newHost();
  AppInstance* app = start(host, args);
  QVERIFY(app);
  QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(app->windowId()), 60000);
  // Every window is named in the task bar, also those whose own title bar is hidden.
  if (!title.isEmpty()) QTRY_COMPARE_WITH_TIMEOUT(host.hub().title(app->windowId()), title, 60000);
  // "native_ui" is in the handler list of every row, so it serves as the sign that registration
  // has got far enough for the journal and the handlers to be read.
  QTRY_VERIFY_WITH_TIMEOUT(app->platformFFI().handlerNames("native_ui").size() == 1, 60000);
  QCOMPARE(app->platformFFI().streamAppType(), stream);
  std::vector<Call> cs = calls(takeJournal());
  int s = indexOf(cs, "start_global_event_stream");
  QVERIFY(s >= 0);
  QCOMPARE(cs[s].args, Json::array({stream.toStdString()}));
  // Compares all four names, so a handler too many fails just like a missing one.
  for (const char* name : {"theme", "language", "native_ui", "check_software_update_finish"})
    QCOMPARE(app->platformFFI().handlerNames(name).size(), handlers.contains(name) ? 1 : 0);
  QVERIFY(app->shell()->findChild<QWidget*>(root));
  // The lookup starts from a widget deep in the window and must arrive at the instance owning it,
  // though many instances live in this process.
  QCOMPARE(AppInstance::of(app->shell()->findChild<QWidget*>(root)), app);

  QRect screen = app->shell()->screen()->availableGeometry();
  QRect frame = app->shell()->geometry();
  if (args.value(0) == "--cm") {
    QCOMPARE(app->desktopRole, std::optional<DesktopType>(DesktopType::cm));
    // QRect::right() is the last pixel inside, hence the +1. On a screen from 0 to 1919 the 300
    // wide window starts at 1919 + 1 - 300 = 1620 and ends flush with the edge.
    QCOMPARE(frame, QRect(screen.right() + 1 - 300, screen.top(), 300, 490));
    QVERIFY(host.hub().isAlwaysOnTop(0));
    QVERIFY(!host.hub().isResizable(0));
    QVERIFY(app->cmWindowReady);
    QCOMPARE(host.hub().opacity(0), 1.0);
    QVERIFY(indexOf(cs, "cm_init") >= 0);
    QVERIFY(indexOf(cs, "main_hide_dock") >= 0);
    QVERIFY(logIndex("--cm started") >= 0);
  } else if (args.contains("--install")) {
    // The installer has no desktop role, although its stream is "main".
    QCOMPARE(app->desktopRole, std::nullopt);
    QCOMPARE(frame.size(), QSize(800, 600));
    QCOMPARE(frame.center(), screen.center());
    // The installer's binding is "main": it starts the link listener like the main window.
    QVERIFY(indexOf(cs, "main_start_ipc_url_server") >= 0);
  } else if (args.value(0) == "multi_window") {
    // The id arrives as text in the second argument and must turn up both as the launch id and in
    // the instance's own state.
    QCOMPARE(app->kLaunchWindowId, std::optional<int>(args[1].toInt()));
    QCOMPARE(app->stateGlobal().windowId, args[1].toInt());
    QVERIFY(app->kLaunchWindowType.has_value());
    QVERIFY(indexOf(cs, "main_start_ipc_url_server") < 0);
  } else {
    QCOMPARE(app->desktopRole, std::optional<DesktopType>(DesktopType::main));
    // The main window is window 0 for the hub, but its state keeps the id at -1.
    QCOMPARE(app->stateGlobal().windowId, -1);
    // A first start (no frame stored) shows the main window in the screen's middle, once it
    // has the height its page needs.
    if (args.isEmpty()) {
      QTRY_VERIFY(host.hub().isVisible(0));
      const QWidget* shell = app->shell();
      // Polled because the height may still change after the window is visible. One pixel of
      // difference is allowed, since halving sizes in whole pixels can round either way.
      QTRY_VERIFY2(qAbs(shell->geometry().center().x() - screen.center().x()) <= 1 &&
                       qAbs(shell->geometry().center().y() - screen.center().y()) <= 1,
                   qPrintable(QString("%1,%2 %3x%4 on %5x%6").arg(shell->x()).arg(shell->y()).arg(shell->width())
                                  .arg(shell->height()).arg(screen.width()).arg(screen.height())));
    }
  }
}

// The counterpart of the "--cm" row in launchKinds: here the core asks for the window to stay
// hidden, so start-up has to finish without showing it.
void StartupInstances::connectionManagerHiddenByCore() {
  // Answers are given as JSON text, so the inner quotes make this the string "true" and not a
  // boolean. It has to be in place before the instance starts, because start-up acts on it.
  QCOMPARE(standin_set_answer("cm_get_config", "\"true\""), 0);
  HostServicesImpl& host = newHost();
  AppInstance* app = start(host, {"--cm"});
  QVERIFY(app);
  // Waits for the ready flag, as this window does not become visible and waiting for that would
  // run into the timeout.
  QTRY_VERIFY_WITH_TIMEOUT(app->cmWindowReady, 60000);
  QVERIFY(!host.hub().isVisible(0));
  QCOMPARE(host.hub().opacity(0), 0.0);
  QVERIFY(!host.hub().isAlwaysOnTop(0));
  QVERIFY(app->globalFFI->serverModel->hideCm);
  QVERIFY(indexOf(calls(takeJournal()), "main_hide_dock") >= 0);

  // Shown later: at the top-right corner, opacity 1.
  auto shown = startup::showCmWindow(*app);
  QTRY_VERIFY(shown.isReady());
  QVERIFY(host.hub().isVisible(0));
  QCOMPARE(host.hub().opacity(0), 1.0);
  QRect screen = app->shell()->screen()->availableGeometry();
  QCOMPARE(app->shell()->geometry(), QRect(screen.right() + 1 - 300, screen.top(), 300, 490));
  // Taken back so that later connection managers in this process are not hidden as well.
  standin_clear_answer("cm_get_config");
}

// Runs a main and a remote window side by side on one host and changes one at a time. State,
// registry entries and event handlers must not show up in the other.
void StartupInstances::twoInstancesKeepApart() {
  HostServicesImpl& host = newHost();
  AppInstance* main = start(host, {});
  QVERIFY(main);
  // The hub reaches the starter set in newHost(), so this makes a second instance in this process.
  // It gets id 1, as the main window already has 0.
  int subId = host.hub().createWindow(R"({"type":1,"id":"123456789"})");
  QCOMPARE(subId, 1);
  // The list covers the whole process, earlier tests included, with the newest instance last. The
  // wait therefore ends when the last entry is no longer the main one and has been set up.
  QTRY_VERIFY_WITH_TIMEOUT(AppInstance::all().last() != main && initialised(AppInstance::all().last()), 60000);
  AppInstance* sub = AppInstance::all().last();
  QTRY_VERIFY_WITH_TIMEOUT(initialised(main), 60000);
  QCOMPARE(sub->windowId(), subId);
  QCOMPARE(sub->platformFFI().streamAppType(), QString("remote,1"));
  QVERIFY(sub->globalFFI != main->globalFFI);

  main->stateGlobal().setFullscreen(true);
  QVERIFY(main->stateGlobal().fullscreen.get());
  QVERIFY(!sub->stateGlobal().fullscreen.get());
  // Fullscreen sets this width to 0, so the value 1 shows that the change in the main window did
  // not reach here.
  QCOMPARE(sub->stateGlobal().windowBorderWidth.get(), 1.0);

  sub->registry().put<QString>("tag", std::make_shared<QString>("sub"));
  QVERIFY(sub->registry().isRegistered<QString>("tag"));
  QVERIFY(!main->registry().isRegistered<QString>("tag"));

  int mainRuns = 0, subRuns = 0;
  // Both instances use the same event and handler name, so only the separation of instances can
  // keep the two counters apart.
  main->platformFFI().registerEventHandler("probe", "probe", [&](const GlobalEvent&) {
    ++mainRuns;
    return Future<void>::ready();
  });
  QCOMPARE(sub->platformFFI().handlerNames("probe").size(), 0);
  sub->platformFFI().registerEventHandler("probe", "probe", [&](const GlobalEvent&) {
    ++subRuns;
    return Future<void>::ready();
  });
  // Events are addressed by stream name. This one is for the sub-window only; the second goes to
  // the main window, after which subRuns must still be 1.
  QCOMPARE(standin_emit_global("remote,1", R"({"name":"probe"})"), 1);
  QTRY_COMPARE(subRuns, 1);
  QCOMPARE(standin_emit_global("main", R"({"name":"probe"})"), 1);
  QTRY_COMPARE(mainRuns, 1);
  QCOMPARE(subRuns, 1);
}

void StartupInstances::themeEventDarkensOnlyItsWindow() {
  HostServicesImpl& host = newHost();
  AppInstance* main = start(host, {});
  int subId = host.hub().createWindow(R"({"type":1,"id":"123456789"})");
  // The shell of the sub-window is looked up below, so both windows have to be open before the
  // test goes on.
  QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(subId) && host.hub().isVisible(0), 60000);
  AppInstance* sub = AppInstance::of(host.hub().shell(subId));
  QVERIFY(sub && sub != main);
  QTRY_VERIFY_WITH_TIMEOUT(sub->platformFFI().handlerNames("theme").size() == 1, 60000);

  // A remote window's page covers its lower part with the black image area: read the
  // window's own background there.
  auto background = [](QWidget* w) {
    return w->findChild<QWidget*>("remotePage") ? w->palette().color(QPalette::Window)
                                                : w->grab().toImage().pixelColor(4, w->height() - 4);
  };
  const QColor light = ThemeValues::light().scaffold, dark = ThemeValues::dark().scaffold;
  QCOMPARE(background(host.hub().shell(subId)), light);
  // The main window shows the home page: its own picture and its light palette stay as they are.
  QWidget* home = host.hub().shell(0);
  // Taken before the event: the home page paints its own picture there, so it can only be compared
  // with itself and not with a theme colour.
  const QColor homeBefore = background(home);
  QCOMPARE(home->palette().color(QPalette::Window), light);

  // The stream name carries the window id, so only the remote window hears of the dark theme; the
  // home window is compared right after the change arrived.
  QCOMPARE(standin_emit_global("remote,1", R"({"name":"theme","dark":"dark"})"), 1);
  QTRY_COMPARE(background(host.hub().shell(subId)), dark);
  QCOMPARE(background(home), homeBefore);
  QCOMPARE(home->palette().color(QPalette::Window), light);
  // A window that follows an event stores nothing.
  QCOMPARE(main->platformFFI().bind().mainGetLocalOption("theme"), QString());

  // No "dark" member: nothing changes; "system" follows the (light) system.
  QCOMPARE(standin_emit_global("remote,1", R"({"name":"theme"})"), 1);
  QCOMPARE(standin_emit_global("remote,1", R"({"name":"theme","dark":"system"})"), 1);
  QTRY_COMPARE(background(host.hub().shell(subId)), light);
  // The main window has no theme handler at all.
  QCOMPARE(main->platformFFI().handlerNames("theme").size(), 0);
}

// Sends text that is no event, events nobody handles and events with a handler through one stream,
// and checks that each ends in its own place: the log, the fall-back or the handler.
void StartupInstances::malformedEventsAreLoggedAndTheNextIsHandled() {
  HostServicesImpl& host = newHost();
  AppInstance* app = start(host, {});
  QTRY_VERIFY_WITH_TIMEOUT(initialised(app) && host.hub().isVisible(0), 60000);
  int probes = 0;
  QStringList fellBack;
  app->platformFFI().registerEventHandler("probe", "probe", [&](const GlobalEvent&) {
    ++probes;
    return Future<void>::ready();
  });
  // The core sends events of its own to the main window too; only the marked ones count.
  app->platformFFI().setEventCallback([&](const GlobalEvent& e) {
    // The event is stored as dumped text, so that its whole content can be compared later.
    if (e.contains("mark")) fellBack.append(QString::fromStdString(e.dump()));
    return Future<void>::ready();
  });
  g_log.clear();
  // Valid JSON is not enough: an array is logged as a failure just like text that cannot be
  // parsed, which gives the two log lines expected below.
  QCOMPARE(standin_emit_global("main", "[1,2]"), 1);
  QCOMPARE(standin_emit_global("main", "not json at all"), 1);
  QCOMPARE(standin_emit_global("main", R"({"name":"theme","dark":5,"mark":1})"), 1);  // no handler here
  QCOMPARE(standin_emit_global("main", R"({"name":"probe"})"), 1);
  QCOMPARE(standin_emit_global("main", R"({"name":"nobody-listens","mark":1})"), 1);
  QCOMPARE(standin_emit_global("main", R"({"mark":2})"), 1);
  QTRY_COMPARE(probes, 1);
  // Three marked events reach the fall-back: the theme event, the one with an unknown name and the
  // one without a name. The probe goes to its handler instead.
  QTRY_COMPARE(fellBack.size(), 3);
  QCOMPARE(logCount("json.decode fail(): "), 2);
  // nlohmann::json keeps object members sorted by key, so "mark" comes before "name" in the dump
  // although it was sent after it.
  QCOMPARE(fellBack[1], QString(R"({"mark":1,"name":"nobody-listens"})"));
  QCOMPARE(fellBack[2], QString(R"({"mark":2})"));

  // A handler that fails is logged the same way; the stream goes on.
  app->platformFFI().registerEventHandler("boom", "boom", [](const GlobalEvent&) -> Future<void> {
    return Future<void>::failed(std::make_exception_ptr(std::runtime_error("handler broke")));
  });
  QCOMPARE(standin_emit_global("main", R"({"name":"boom"})"), 1);
  QCOMPARE(standin_emit_global("main", R"({"name":"probe"})"), 1);
  // The probe was sent behind the failing event, so its count reaching 2 shows that the failure
  // did not hold up the queue.
  QTRY_COMPARE(probes, 2);
  QTRY_COMPARE(logCount("json.decode fail(): handler broke"), 1);
  QCOMPARE(fellBack.size(), 3);  // a handled event never reaches the fall-back
}

void StartupInstances::handlerRegistration() {
  HostServicesImpl& host = newHost();
  // Built directly and not run through start-up, so no core is bound. Registering and dispatching
  // handlers work without one, which the end of this test contrasts with calls that need it.
  AppInstance app(host, {});
  PlatformFFI& ffi = app.platformFFI();
  QStringList ran;
  // Makes a handler that notes its tag. The tag is captured by value because the parameter is gone
  // when the handler runs.
  auto handler = [&ran](QString tag) {
    return [&ran, tag](const GlobalEvent&) {
      ran.append(tag);
      return Future<void>::ready();
    };
  };
  QVERIFY(ffi.registerEventHandler("e", "a", handler("a1")));
  QVERIFY(ffi.registerEventHandler("e", "b", handler("b")));
  QVERIFY(!ffi.registerEventHandler("e", "a", handler("a2")));  // refused, the first stays
  // Counts the two attempts under "e a", the accepted and the refused one: the line is logged
  // either way. The one for "b" has another prefix.
  QCOMPARE(logCount("registerEventHandler e a"), 2);
  // Both handlers return finished futures, so the result is there at once; true means that
  // handlers were found for the name.
  auto done = ffi.tryHandle(GlobalEvent{{"name", "e"}});
  QVERIFY(done.isReady() && done.get());
  QCOMPARE(ran, (QStringList{"a1", "b"}));
  // The last argument allows replacing. Order matters here: the new handler still runs before "b",
  // so it took the old place and was not added at the end.
  QVERIFY(ffi.registerEventHandler("e", "a", handler("a3"), true));  // replaced in its place
  ran.clear();
  QVERIFY(ffi.tryHandle(GlobalEvent{{"name", "e"}}).get());
  QCOMPARE(ran, (QStringList{"a3", "b"}));
  QCOMPARE(ffi.handlerNames("e"), (QStringList{"a", "b"}));
  // No handlers, or no name: false, and the fall-back is not involved.
  bool fellBack = false;
  ffi.setEventCallback([&](const GlobalEvent&) {
    fellBack = true;
    return Future<void>::ready();
  });
  QVERIFY(!ffi.tryHandle(GlobalEvent{{"name", "other"}}).get());
  // An event without a "name" is turned down with false and does not throw.
  QVERIFY(!ffi.tryHandle(GlobalEvent{{"x", 1}}).get());
  QVERIFY(!fellBack);
  // Before init nothing is bound: frame access gives nothing, calls into the core fail.
  QVERIFY(!ffi.isBound());
  QVERIFY(!ffi.getRgba(QUuid::createUuid(), 0, 16).has_value());
  // Asking for the binding too early is treated as a programming error and throws, while the frame
  // query above merely returns no value.
  QVERIFY_THROWS_EXCEPTION(std::logic_error, ffi.bind());
}

// The first handler suspends and the second does not, so if they were started together "next"
// would stand before "slow end".
void StartupInstances::handlersRunOneAfterAnother() {
  HostServicesImpl& host = newHost();
  AppInstance app(host, {});
  PlatformFFI& ffi = app.platformFFI();
  QStringList steps;
  ffi.registerEventHandler("e", "slow", [&](const GlobalEvent&) -> Future<void> {
    steps.append("slow start");
    // The list is passed as a parameter because a coroutine copies its parameters into its frame,
    // but not the captures of the lambda. This lambda is a temporary, and a captured reference
    // would be gone after the co_await.
    return [](QStringList* s) -> Task<void> {
      co_await delay(50);
      s->append("slow end");
    }(&steps);
  });
  ffi.registerEventHandler("e", "next", [&](const GlobalEvent&) {
    steps.append("next");
    return Future<void>::ready();
  });
  auto done = ffi.tryHandle(GlobalEvent{{"name", "e"}});
  // tryHandle() has run the first handler up to its delay and returned; the second has not been
  // started.
  QCOMPARE(steps, QStringList{"slow start"});
  QTRY_VERIFY(done.isReady());
  QCOMPARE(steps, (QStringList{"slow start", "slow end", "next"}));
}

// Walks through fullscreen and maximised in the orders that affect each other. The window is
// created and attached by hand, so setFullscreen() has a real window to act on without a full
// start-up.
void StartupInstances::stateGlobalSequences() {
  HostServicesImpl& host = newHost();
  host.hub().createFirstWindow(0);
  AppInstance app(host, {});
  app.attachWindow(0);
  app.stateGlobal().windowId = 0;
  StateGlobal& s = app.stateGlobal();
  QCOMPARE(s.tabBarHeight(), 28.0);
  // Counts change signals, so a repeated call that sets the same value again and still signals
  // would be noticed.
  QSignalSpy fullscreenChanged(&s.fullscreen, &ObservableBase::changed);

  s.setFullscreen(true);
  s.setFullscreen(true);  // the second does nothing
  QCOMPARE(fullscreenChanged.size(), 1);
  QCOMPARE(logCount("fullscreen: "), 1);
  QCOMPARE(g_log.last(), QString("fullscreen: true, resizeEdgeSize: 0.0"));
  QVERIFY(host.hub().isFullscreen(0));
  QCOMPARE(s.tabBarHeight(), 0.0);
  QCOMPARE(s.resizeEdgeSize.get(), 0.0);
  QCOMPARE(s.windowBorderWidth.get(), 0.0);
  QVERIFY(!s.showTabBar.get());

  s.setMaximized(true);  // ignored in fullscreen, also afterwards
  QVERIFY(!s.isMaximized.get());
  // With false as second argument only the state follows and the window is not touched. The hub
  // therefore still reports fullscreen, and the test ends it by hand further down.
  s.setFullscreen(false, false);  // the window left fullscreen itself
  QVERIFY(host.hub().isFullscreen(0));
  QVERIFY(!s.isMaximized.get());
  QCOMPARE(s.resizeEdgeSize.get(), 5.0);
  QCOMPARE(s.windowBorderWidth.get(), 1.0);
  host.hub().setFullscreen(0, false);

  // Maximised takes the resize edge to 0. Going through fullscreen brings back the border (1) and
  // the tab bar (28), but the edge stays 0 until the window is unmaximised, when it returns to 5.
  s.setMaximized(true);
  QCOMPARE(s.resizeEdgeSize.get(), 0.0);
  s.setFullscreen(true);
  s.setFullscreen(false);
  QCOMPARE(s.windowBorderWidth.get(), 1.0);
  QVERIFY(s.showTabBar.get());
  QCOMPARE(s.resizeEdgeSize.get(), 0.0);  // still maximised
  QCOMPARE(s.tabBarHeight(), 28.0);
  s.setMaximized(false);
  QCOMPARE(s.resizeEdgeSize.get(), 5.0);

  QCOMPARE(s.getLastResolutionGroupValue("p", 0), std::nullopt);
  s.setLastResolutionGroupValue("p", 0, QString("1920x1080"));
  // Storing no value reads back the same as never having stored one.
  s.setLastResolutionGroupValue("p", 1, std::nullopt);
  QCOMPARE(s.getLastResolutionGroupValue("p", 0), std::optional<QString>("1920x1080"));
  QCOMPARE(s.getLastResolutionGroupValue("p", 1), std::nullopt);
  s.resetLastResolutionGroupValues("p");
  QCOMPARE(s.getLastResolutionGroupValue("p", 0), std::nullopt);
  // Resetting a group that was never filled is allowed and leaves it empty.
  s.resetLastResolutionGroupValues("unknown");
  QCOMPARE(s.getLastResolutionGroupValue("unknown", 0), std::nullopt);
}

// Distinguishes three ways of keeping a core answer by changing the answer between reads and
// counting the calls that really went out.
void StartupInstances::cachedCoreFacts() {
  HostServicesImpl& host = newHost();
  AppInstance app(host, {"x"});
  // Binds the core without the rest of start-up, so no window or page adds calls of this instance
  // to the counts.
  auto done = app.platformFFI().init("main");
  QTRY_VERIFY_WITH_TIMEOUT(done.isReady(), 60000);
  takeJournal();

  // The input source is asked for again while the core answers empty text.
  QCOMPARE(standin_set_answer("main_get_input_source", "\"\""), 0);
  QCOMPARE(app.stateGlobal().getInputSource(), QString());
  QCOMPARE(app.stateGlobal().getInputSource(), QString());
  QCOMPARE(countOf(calls(takeJournal()), "main_get_input_source"), 2);
  QCOMPARE(standin_set_answer("main_get_input_source", "\"Input source 2\""), 0);
  QCOMPARE(app.stateGlobal().getInputSource(), QString("Input source 2"));
  QCOMPARE(standin_set_answer("main_get_input_source", "\"Input source 1\""), 0);
  // The core now says "Input source 1", but the first non-empty answer is kept. Passing true in
  // the next line goes past the kept value and asks again.
  QCOMPARE(app.stateGlobal().getInputSource(), QString("Input source 2"));
  QCOMPARE(app.stateGlobal().getInputSource(true), QString("Input source 1"));
  // One call for the first real answer and one for the forced read; the plain read between them
  // made none.
  QCOMPARE(countOf(calls(takeJournal()), "main_get_input_source"), 2);

  // The app name likewise, until the first non-empty answer; custom-client once.
  QCOMPARE(standin_set_answer("main_get_app_name_sync", "\"\""), 0);
  QCOMPARE(app.appName(), QString());
  QCOMPARE(app.appName(), QString());
  QCOMPARE(standin_set_answer("main_get_app_name_sync", "\"Kestrune\""), 0);
  QCOMPARE(app.appName(), QString("Kestrune"));
  QCOMPARE(standin_set_answer("main_get_app_name_sync", "\"Other\""), 0);
  QCOMPARE(app.appName(), QString("Kestrune"));
  // Two calls got the empty text and the third got "Kestrune"; the fourth read was served from the
  // kept name.
  QCOMPARE(countOf(calls(takeJournal()), "main_get_app_name_sync"), 3);
  QCOMPARE(standin_set_answer("is_custom_client", "true"), 0);
  QVERIFY(app.isCustomClient());
  QCOMPARE(standin_set_answer("is_custom_client", "false"), 0);
  QVERIFY(app.isCustomClient());
  QCOMPARE(countOf(calls(takeJournal()), "is_custom_client"), 1);
  for (const char* c : {"main_get_input_source", "main_get_app_name_sync", "is_custom_client"})
    standin_clear_answer(c);
}

// A single missing symbol makes binding the core fail as a whole, yet start-up must report
// success, log the failure and show the main page.
void StartupInstances::missingCoreSymbolStillOpensTheWindow() {
  HostServicesImpl& host = newHost();
  host.hub().createFirstWindow(0);
  // Made on the heap with the application as parent, because the window opened below goes on using
  // it after this function returns.
  auto* app = new AppInstance(host, {}, qApp);
  SymbolLookup real = processSymbols();
  // Passes every name on to the real lookup except one. It has to be set before startup::main(),
  // which is where the symbols are looked up.
  app->setSymbolLookup([real](const char* name) -> void* {
    return std::string(name) == "session_get_rgba" ? nullptr : real(name);
  });
  QCOMPARE(startup::main(*app), 0);
  QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(0), 60000);
  QVERIFY(logIndex("initialize failed: ") >= 0);
  QVERIFY(!app->platformFFI().isBound());
  QVERIFY(app->shell()->findChild<QWidget*>("DesktopTabPage"));
}

// "common" is the core's word on control permissions. "true" or "false" settles the matter without
// reading options; any other text, such as "" or "other", leaves it to the access mode and then to
// the option, which counts only as a capital "Y".
void StartupInstances::canBeBlocked_data() {
  QTest::addColumn<QString>("common");
  QTest::addColumn<QString>("accessMode");
  QTest::addColumn<QString>("allow");
  QTest::addColumn<bool>("blockable");
  QTest::addColumn<bool>("readsOptions");
  QTest::newRow("control permissions true") << "true" << "view" << "" << false << false;
  QTest::newRow("control permissions false") << "false" << "full" << "Y" << true << false;
  QTest::newRow("view only") << "" << "view" << "Y" << true << true;
  QTest::newRow("full access") << "" << "full" << "" << false << true;
  QTest::newRow("custom, not allowed") << "" << "custom" << "" << true << true;
  QTest::newRow("custom, allowed") << "" << "custom" << "Y" << false << true;
  QTest::newRow("custom, lower-case y") << "other" << "" << "y" << true << true;
}

void StartupInstances::canBeBlocked() {
  QFETCH(QString, common);
  QFETCH(QString, accessMode);
  QFETCH(QString, allow);
  QFETCH(bool, blockable);
  QFETCH(bool, readsOptions);
  HostServicesImpl& host = newHost();
  AppInstance app(host, {});
  auto init = app.platformFFI().init("main");
  QTRY_VERIFY_WITH_TIMEOUT(init.isReady(), 60000);
  // Wraps the text as a JSON string without escaping, which is enough for the plain words used in
  // the rows.
  auto quoted = [](const QString& t) { return QByteArray("\"") + t.toUtf8() + "\""; };
  QCOMPARE(standin_set_answer("main_get_common", quoted(common).constData()), 0);
  // The options go into the core's store: the home pages of this process read options of
  // their own meanwhile, and would take queued answers.
  auto setOption = [&](const char* key, const QString& value) {
    auto set = app.platformFFI().bind().mainSetOption(key, value);
    QTRY_VERIFY(set.isReady());
  };
  // Both options are stored before the journal is emptied, so what the journal holds afterwards
  // comes from the question itself.
  setOption("access-mode", accessMode);
  setOption("allow-remote-config-modification", allow);
  takeJournal();
  auto answer = kestrune::canBeBlocked(app);
  QTRY_VERIFY(answer.isReady());
  QCOMPARE(answer.get(), blockable);
  std::vector<Call> cs = calls(takeJournal());
  QCOMPARE(cs[indexOf(cs, "main_get_common")].args,
           Json::array({"is-remote-modify-enabled-by-control-permissions"}));
  // Only the reads of the two options count.
  auto readOf = [&](const char* key, int from) {
    for (int i = indexOf(cs, "main_get_option", from); i >= 0; i = indexOf(cs, "main_get_option", i + 1))
      if (cs[i].args == Json::array({key})) return i;
    return -1;
  };
  const int a = readOf("access-mode", 0);
  if (readsOptions) {
    // Both are read, in this order.
    QVERIFY(a >= 0);
    QVERIFY(readOf("allow-remote-config-modification", a + 1) > a);
  } else {
    QCOMPARE(a, -1);
    QCOMPARE(readOf("allow-remote-config-modification", 0), -1);
  }
  standin_clear_answer("main_get_common");
  // Written back to empty, because the store is shared by the whole process and the next row or
  // test would otherwise inherit the values.
  setOption("access-mode", "");
  setOption("allow-remote-config-modification", "");
}

void StartupInstances::shouldBeBlockedLooksAtTheRemoteMouse() {
  HostServicesImpl& host = newHost();
  AppInstance app(host, {});
  auto init = app.platformFFI().init("main");
  QTRY_VERIFY_WITH_TIMEOUT(init.isReady(), 60000);
  Obs<bool> block(false);

  // The remote mouse moved "later than now": blocked once the 120 ms timer fired.
  QByteArray later = QByteArray::number(double(QDateTime::currentMSecsSinceEpoch()) + 1000.5, 'f', 1);
  QCOMPARE(standin_set_answer("main_get_mouse_time", later.constData()), 0);
  takeJournal();
  QElapsedTimer clock;
  clock.start();
  auto done = shouldBeBlocked(app, block);
  QTRY_VERIFY(block.get());
  // Slightly below 120 ms, because a timer may fire a little early and the clock rounds down to
  // whole milliseconds.
  QVERIFY(clock.elapsed() >= 110);
  std::vector<Call> cs = calls(takeJournal());
  QVERIFY(indexOf(cs, "main_check_mouse_time") >= 0);
  // The core is first told to check the mouse and only then asked for the time; the other way
  // round the time could be an old one.
  QVERIFY(indexOf(cs, "main_get_mouse_time") > indexOf(cs, "main_check_mouse_time"));

  // Long ago: not blocked.
  QCOMPARE(standin_set_answer("main_get_mouse_time", "1000.0"), 0);
  QSignalSpy changed(&block, &ObservableBase::changed);
  (void)shouldBeBlocked(app, block);
  QTRY_VERIFY(!block.get());

  // A check that says no: unblocked at once, the mouse is not asked about.
  block.set(true);
  takeJournal();
  // The optional check is asked before anything else. Its future is already finished, so the call
  // completes without the timer, and the results can be read without waiting.
  auto refused = shouldBeBlocked(app, block, [] { return Future<bool>::ready(false); });
  QVERIFY(refused.isReady());
  QVERIFY(!block.get());
  QCOMPARE(indexOf(calls(takeJournal()), "main_check_mouse_time"), -1);
  standin_clear_answer("main_get_mouse_time");
}

// Covers a line edit with the blocking view and switches the flag both ways. The mask, the mouse
// and the keyboard focus have to follow together.
void StartupInstances::remoteBlockView() {
  HostServicesImpl& host = newHost();
  AppInstance app(host, {});
  Obs<bool> block(false);
  auto* child = new QLineEdit;
  std::unique_ptr<QWidget> view(buildRemoteBlock(app, block, child, true));
  view->resize(200, 60);
  // Shown because isVisible() is false for any child of a hidden window, which would make the
  // checks on the mask meaningless.
  view->show();
  auto* mask = view->findChild<QWidget*>("remoteBlockMask");
  QVERIFY(mask);
  QVERIFY(!mask->isVisible());
  QVERIFY(!child->testAttribute(Qt::WA_TransparentForMouseEvents));
  block.set(true);
  // Checked without running the event loop: the view reacts to the flag within set().
  QVERIFY(mask->isVisible());
  QVERIFY(child->testAttribute(Qt::WA_TransparentForMouseEvents));
  QCOMPARE(child->focusPolicy(), Qt::NoFocus);
  // The middle of the 200 by 60 view. A light field at half black lands well below 160.
  QColor dim = view->grab().toImage().pixelColor(100, 30);
  QVERIFY2(dim.lightness() < 160, qPrintable(dim.name()));  // black at 50 % over the field
  // Leaving the guarded area unblocks at once.
  QEvent leave(QEvent::Leave);
  // Delivered directly, so the result does not depend on where the real pointer is.
  QApplication::sendEvent(view.get(), &leave);
  QVERIFY(!block.get());
  QVERIFY(!mask->isVisible());
  // StrongFocus is the normal policy of a QLineEdit, so blocking has to restore it and not just
  // leave the field unfocusable.
  QCOMPARE(child->focusPolicy(), Qt::StrongFocus);
}

void StartupInstances::translateSplitsFailures() {
  HostServicesImpl& host = newHost();
  AppInstance app(host, {});
  auto init = app.platformFFI().init("main");
  QTRY_VERIFY_WITH_TIMEOUT(init.isReady(), 60000);
  auto set = app.platformFFI().bind().mainSetLocalOption("lang", "xx");
  QTRY_VERIFY(set.isReady());
  takeJournal();
  QCOMPARE(translate(app, "Ready"), QString("[[Ready]]"));
  // A message that begins with the failure wording is cut at each ": ", and the pieces are
  // translated one by one and joined again. Without that beginning, as in "Connection: Failed to
  // connect", a colon does not split the text.
  QCOMPARE(translate(app, "Failed to connect: timed out: again"),
           QString("[[Failed to connect]]: [[timed out]]: [[again]]"));
  QCOMPARE(translate(app, "Failed to connect"), QString("[[Failed to connect]]"));  // no ": ", one piece
  QCOMPARE(translate(app, "Connection: Failed to connect"), QString("[[Connection: Failed to connect]]"));
  std::vector<Call> cs = calls(takeJournal());
  // The locale goes along with the text as the second argument.
  QCOMPARE(cs[indexOf(cs, "translate")].args, Json::array({"Ready", app.localeName().toStdString()}));
  // "Failed to connect" was asked once: the second time it is the kept text.
  QCOMPARE(countOf(cs, "translate", {"Ready", "Failed to connect", "timed out", "again", "Connection: Failed to connect"}),
           5);
  auto reset = app.platformFFI().bind().mainSetLocalOption("lang", "");
  QTRY_VERIFY(reset.isReady());
  // A later turn of the event loop reads the choice again and drops the kept texts.
  QCoreApplication::processEvents();
  QCOMPARE(translate(app, "Ready"), QString("Ready"));
  QCOMPARE(translate(app, "Ready"), QString("Ready"));
  cs = calls(takeJournal());
  // Two reads, but one request each for the text and for the language: the first read refreshed
  // both, the second used what was kept.
  QCOMPARE(countOf(cs, "translate", {"Ready"}), 1);
  QCOMPARE(countOf(cs, "main_get_local_option", {"lang"}), 1);
}

// Digits are grouped in threes from the right, so every digit typed can move the blanks, and the
// cursor has to stay behind the same digit.
void StartupInstances::idFieldFormatsAsTyped() {
  QLineEdit edit;
  IDTextEditingController controller(&edit);
  controller.setId("123456");
  QCOMPARE(edit.text(), QString("123 456"));
  edit.setCursorPosition(edit.text().size());
  QTest::keyClicks(&edit, "7");
  QCOMPARE(edit.text(), QString("1 234 567"));
  QCOMPARE(edit.cursorPosition(), 9);
  // The ID is given without the blanks that are shown in the field.
  QCOMPARE(controller.id(), QString("1234567"));
  edit.setCursorPosition(0);
  QTest::keyClicks(&edit, "9");
  QCOMPARE(edit.text(), QString("91 234 567"));
  // Typing 9 in front of 1234567 regroups to "91 234 567". One digit stood left of the cursor, so
  // it ends at 1; a cursor placed by distance from the old end would be wrong whenever a blank
  // moves.
  QCOMPARE(edit.cursorPosition(), 1);
  QTest::keyClicks(&edit, "x");  // not an ID any more: left as typed
  QCOMPARE(edit.text(), QString("9x1 234 567"));

  QLineEdit mirror;
  mirror.setText("old");
  mirror.selectAll();
  // A full selection covers the new, longer text as a whole, and a field without selection stays
  // without one.
  updateTextAndPreserveSelection(&mirror, "123 456");
  QCOMPARE(mirror.selectedText(), QString("123 456"));
  mirror.deselect();
  updateTextAndPreserveSelection(&mirror, "1 234");
  QVERIFY(!mirror.hasSelectedText());
}

// The connection manager takes a later start's arguments and hands them to the core as
// a link; the core gives it to the main window's process, which opens the session.
void StartupInstances::linksFromTheConnectionManagerOpenInTheMainWindow() {
  // The process id in the name keeps test runs that go on at the same time from sharing a socket.
  const QString socket = QDir::temp().filePath(QStringLiteral("kr-links-test-%1").arg(QCoreApplication::applicationPid()));
  // The wait below takes the existence of this path as the sign that the main window listens, so a
  // left-over of an earlier run must not be there.
  QFile::remove(socket);
  qputenv("KR_STANDIN_URL_SOCKET", socket.toUtf8());
  HostServicesImpl& mainHost = newHost();
  AppInstance* main = start(mainHost, {});
  QVERIFY(main);
  QTRY_VERIFY_WITH_TIMEOUT(mainHost.hub().isVisible(0) && QFile::exists(socket), 60000);
  HostServicesImpl& cmHost = newHost();
  TestLinks links;
  // The source is set before the start, since the instance registers its receiver while starting
  // up.
  cmHost.setLinkSource(&links);
  AppInstance* cm = start(cmHost, {"--cm"});
  QVERIFY(cm);
  QTRY_VERIFY_WITH_TIMEOUT(cm->cmWindowReady && logIndex("uni link") < 0 && cm->windowManager, 60000);
  takeJournal();

  // Arguments that ask for nothing are not handed on.
  links.send({"--password", "pw1"});
  // Waiting for this line makes sure that the first link is dealt with before the second is sent,
  // so the count of one call below really speaks for both.
  QTRY_VERIFY_WITH_TIMEOUT(logIndex("uni link missing: ") >= 0, 60000);
  links.send({"--file-transfer", "222333444", "--password", "pw2"});
  QTRY_VERIFY_WITH_TIMEOUT(!mainHost.hub().subWindowIds().isEmpty(), 60000);
  const int sub = mainHost.hub().subWindowIds().first();
  QTRY_VERIFY_WITH_TIMEOUT(mainHost.hub().title(sub).startsWith("222333444"), 60000);
  std::vector<Call> cs = calls(takeJournal());
  QCOMPARE(countOf(cs, "send_url_scheme"), 1);
  // The option becomes the path with the ID behind it, and the password becomes a query parameter.
  // Only the log hides the password; the core receives it.
  QCOMPARE(cs[indexOf(cs, "send_url_scheme")].args, Json::array({"kestrune://file-transfer/222333444?password=pw2"}));
  QCOMPARE(mainHost.hub().title(sub), QStringLiteral("222333444 - File Transfer - Kestrune"));
  // Each link is logged, its password left out.
  QVERIFY(logIndex("uni link: [--file-transfer, 222333444, --password, ***]") >= 0);
  // Goes through all link lines, including the one for the refused link, to make sure neither
  // password was written in any form.
  for (const QString& line : g_log)
    if (line.contains("uni link")) QVERIFY2(!line.contains("pw1") && !line.contains("pw2"), qPrintable(line));
  qunsetenv("KR_STANDIN_URL_SOCKET");
}

// "rebuild" from the main window: the sub-window logs it and takes up the texts of the
// language now chosen, and its session goes on.
void StartupInstances::rebuildRenewsASubWindowAndKeepsItsSession() {
  HostServicesImpl& host = newHost();
  AppInstance* app = start(host, {"multi_window", "4", R"({"type":1,"id":"123456789"})"});
  QVERIFY(app);
  toolbar::RemoteToolbar* bar = nullptr;
  // The assignment inside the condition looks the toolbar up again on each poll, until it exists
  // and is shown.
  QTRY_VERIFY_WITH_TIMEOUT((bar = app->shell()->findChild<toolbar::RemoteToolbar*>("remoteToolbar")) &&
                               bar->state()->show(),
                           60000);
  // Turns null if the page is destroyed, which is how the test later tells a kept page from one
  // built anew.
  QPointer<QWidget> page = bar->parentWidget();
  // Looks the button up each time, since a rebuild may replace it.
  auto fullscreen = [&] { return bar->handle()->fullscreenButton()->toolTip(); };
  QCOMPARE(fullscreen(), QStringLiteral("Fullscreen"));
  auto set = app->platformFFI().bind().mainSetLocalOption("lang", "xx");
  QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);
  takeJournal();
  bool replied = false;
  // Sent to window 4 in the name of window 0. The reply comes back through the callback, and the
  // tooltips are read only after it.
  host.hub().invoke(4, "rebuild", QVariant(), 0, [&](bool, const QVariant&) { replied = true; });
  QTRY_VERIFY_WITH_TIMEOUT(replied, 60000);
  QVERIFY(logIndex("=====Global State Rebuild (win-4)=====") >= 0);
  QCOMPARE(fullscreen(), QStringLiteral("[[Fullscreen]]"));
  QVERIFY(page);  // the same page, its session not closed
  QCOMPARE(countOf(calls(takeJournal()), "session_close"), 0);
  auto back = app->platformFFI().bind().mainSetLocalOption("lang", "");
  QTRY_VERIFY_WITH_TIMEOUT(back.isReady(), 60000);
}

// Checks texts that belong to Qt itself, not to the core's table, by changing the language of one
// running instance several times.
void StartupInstances::toolkitTextsFollowTheLanguage() {
  HostServicesImpl& host = newHost();
  AppInstance* app = start(host, {"x", "--install"});
  QVERIFY(app);
  QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(0), 60000);
  // Asks Qt for the label of its own Cancel button, so the answer depends on the translators
  // installed at that moment.
  const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  QCOMPARE(cancel(), QStringLiteral("Cancel"));
  const struct {
    const char* lang;
    const char* locale;
    const char* cancel;
  } rows[] = {{"de", "de", "Abbrechen"}, {"zh-tw", "zh_TW", nullptr}, {"xx", "en_US", "Cancel"}, {"", "en_US", "Cancel"}};
  for (const auto& r : rows) {
    auto set = app->platformFFI().bind().mainSetLocalOption("lang", r.lang);
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);
    reloadCurrentWindow(app->shell());
    QCOMPARE(loadToolkitTranslations(*app), QString::fromLatin1(r.locale));
    if (r.cancel) QCOMPARE(cancel(), QString::fromUtf8(r.cancel));
    else QVERIFY2(cancel() != QStringLiteral("Cancel"), qPrintable(cancel()));
  }
  QCOMPARE(app->shell()->locale().language(), QLocale::English);
}

// Starting the service clears the "stop-service" option and stopping it writes "Y", so the stored
// text is the reverse of the request.
void StartupInstances::startService_data() {
  QTest::addColumn<bool>("installed");
  QTest::addColumn<bool>("permitted");
  QTest::addColumn<bool>("start");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<QString>("stored");  // "stop-service" as written; "-": nothing written
  QTest::newRow("not installed, start") << false << false << true << false << "";
  QTest::newRow("not installed, stop") << false << false << false << false << "Y";
  QTest::newRow("installed, permitted, stop") << true << true << false << true << "Y";
  QTest::newRow("installed, permitted, start") << true << true << true << true << "";
  QTest::newRow("installed, refused") << true << false << false << true << "-";
}

// The service switch: an installed service asks for the permission first, and a refusal
// changes nothing.
void StartupInstances::startService() {
  QFETCH(bool, installed);
  QFETCH(bool, permitted);
  QFETCH(bool, start);
  const bool startIt = start;
  QFETCH(bool, asked);
  QFETCH(QString, stored);
  HostServicesImpl& host = newHost();
  // Needs this-> because the fetched bool named start hides the member function.
  AppInstance* app = this->start(host, {"x", "--install"});
  QVERIFY(app);
  QTRY_VERIFY_WITH_TIMEOUT(host.hub().isVisible(0), 60000);
  // Plain JSON booleans here, without inner quotes, as these calls answer with a bool and not with
  // text.
  QCOMPARE(standin_set_answer("main_is_installed", installed ? "true" : "false"), 0);
  QCOMPARE(standin_set_answer("main_check_super_user_permission", permitted ? "true" : "false"), 0);
  takeJournal();
  auto done = start_service(*app, startIt);
  QTRY_VERIFY_WITH_TIMEOUT(done.isReady(), 60000);
  QVERIFY(!done.hasError());
  // The write was started; its call is in the journal once the core has it.
  std::vector<Call> cs;
  // Gathers the calls over several polls, as each one empties the journal. When no write is
  // expected the condition holds at once.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (auto& c : calls(takeJournal())) cs.push_back(c);
        return stored == "-" || indexOf(cs, "main_set_option") >= 0;
      }(),
      60000);
  QCOMPARE(indexOf(cs, "main_check_super_user_permission") >= 0, asked);
  if (stored == "-") {
    // The absence of a call cannot be waited for, so a write that went out wrongly gets 50 ms to
    // show up before the check.
    QTest::qWait(50);
    for (auto& c : calls(takeJournal())) cs.push_back(c);
    QCOMPARE(indexOf(cs, "main_set_option"), -1);
  } else {
    QCOMPARE(cs[indexOf(cs, "main_set_option")].args, Json::array({"stop-service", stored.toStdString()}));
  }
  standin_clear_answer("main_is_installed");
  standin_clear_answer("main_check_super_user_permission");
}

void StartupInstances::homePageAndIncomingOnlySizes() {
  HostServicesImpl& host = newHost();
  AppInstance app(host, {});
  QVERIFY(!isInHomePage(app));  // no tab controller
  auto tabs = std::make_shared<DesktopTabController>(DesktopTabType::main);
  for (const char* key : {"home", "settings"}) {
    TabInfo tab;
    tab.key = key;
    tabs->add(tab);
  }
  // isInHomePage() finds the tabs through the registry; until they are put there it answers false.
  app.registry().put(tabs);
  (void)tabs->jumpTo(0);
  QVERIFY(isInHomePage(app));
  (void)tabs->jumpTo(1);
  QVERIFY(!isInHomePage(app));
  QCOMPARE(getIncomingOnlyHomeSize(app), QSize(282, 338));
  // The function returns a reference, so this stores the inner size. The window size adds 2 to the
  // width and 38 to the height: 300 by 412 becomes 302 by 450.
  imcomingOnlyHomeSize(app) = QSize(300, 412);
  QCOMPARE(getIncomingOnlyHomeSize(app), QSize(302, 450));
  QCOMPARE(getIncomingOnlySettingsSize(), QSize(768, 600));
  // Instance-wide: another instance keeps its own.
  AppInstance other(host, {});
  QCOMPARE(getIncomingOnlyHomeSize(other), QSize(282, 338));
}

// Supplies main() with the application object the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(StartupInstances)
#include "tst_startup_instances.moc"
