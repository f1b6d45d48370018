// Terminal and port-forward windows started in this process as the host starts them (real
// host services, the stand-in core with real shells and relays): tabs sharing one session,
// typing into the view, copy and paste, the padding, the rule table with its port fields,
// bytes through a forwarded port, and every text through the core's translation.
#include <QApplication>
#include <QElapsedTimer>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include "loaded_waits.h"
#include "common/dialog_manager.h"
#include "host_services_impl.h"
#include "kestrune/host_services.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/terminal_model.h"
#include "session/session_dialogs.h"
#include "session_fixture.h"
#include "standin_control.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "text_sweep.h"
#include "transfer/port_forward_page.h"
#include "transfer/terminal_connection_manager.h"
#include "transfer/terminal_page.h"
#include "transfer/terminal_tab_page.h"
#include "transfer/terminal_view.h"
#include "menu_actions.h"
#include "windows/desktop_tab.h"
#include "windows/multi_window_manager.h"
#include "windows/popup_menu.h"
#include "windows/tab_window.h"

using namespace kestrune;
using nlohmann::json;

namespace {

QStringList g_log;
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType t, const QMessageLogContext& c, const QString& msg) {
  g_log.append(msg);
  if (g_previous && t >= QtWarningMsg) g_previous(t, c, msg);
}
int logged(const QString& part) {
  int n = 0;
  for (const auto& l : g_log) n += l.contains(part);
  return n;
}

// Sends back every byte it gets, on this thread's event loop.
class EchoServer : public QTcpServer {
 public:
  EchoServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = nextPendingConnection())
        connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
    });
    listen(QHostAddress::LocalHost);
  }
};

// A fresh connection to the port is refused (nothing listens there now).
bool refuses(int port) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, quint16(port));
  if (!QTest::qWaitFor([&] { return s.state() == QAbstractSocket::ConnectedState ||
                                    s.error() != QAbstractSocket::UnknownSocketError; }, 10000))
    return false;
  return s.error() == QAbstractSocket::ConnectionRefusedError;
}

int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  return probe.serverPort();
}

}  // namespace

class TransferWindowTest : public QObject {
  Q_OBJECT
  std::vector<std::unique_ptr<HostServicesImpl>> hosts_;
  test::Journal journal_;
  int nextWindow_ = 1;
  AppInstance* fieldsWindow_ = nullptr;

  // A window of its own host, started from launch arguments as the host does.
  AppInstance* open(const json& args) {
    hosts_.push_back(std::make_unique<HostServicesImpl>());
    HostServicesImpl& host = *hosts_.back();
    const int id = nextWindow_++;
    host.hub().createFirstWindow(id);
    QByteArray prog("kestrune-host"), kind("multi_window"), idText = QByteArray::number(id),
        argText = QByteArray::fromStdString(args.dump());
    char* argv[] = {prog.data(), kind.data(), idText.data(), argText.data()};
    if (kr_app_main(static_cast<const kestrune::HostServices*>(&host), 4, argv) != 0) return nullptr;
    AppInstance* app = AppInstance::all().last();
    if (!QTest::qWaitFor([&] { return app->platformFFI().isBound() && app->shell() && tabsOf(app) &&
                                      !tabsOf(app)->tabs().isEmpty(); },
                         60000))
      return nullptr;
    return app;
  }
  static TabWindow* tabsOf(AppInstance* app) { return app->shell()->findChild<TabWindow*>(); }
  template <class Page>
  static Page* page(TabWindow* tabs, int index) {
    return index < tabs->tabs().size() ? qobject_cast<Page*>(tabs->tabs()[index].page.data()) : nullptr;
  }
  static SessionDialogs* dialogsOf(FFI* ffi) { return dynamic_cast<SessionDialogs*>(ffi->ui()); }
  static bool screenHas(TerminalPage* p, const QString& line) {
    return p->model()->terminal->screenLines().contains(line);
  }
  static void typeLine(TerminalPage* p, const QString& text) {
    QTest::keyClicks(p->view(), text);
    QTest::keyClick(p->view(), Qt::Key_Return);
  }
  int terminalAdds(const QString& peer) {
    journal_.pull();
    int n = 0;
    for (const auto& e : journal_.entries)
      if (e["call"] == "session_add_sync" && e["args"][1] == peer.toStdString() && e["args"][6] == true) ++n;
    return n;
  }
  std::vector<json> calls(FFI* ffi, const std::string& name) {
    return journal_.of(ffi->sessionId.toString(QUuid::WithoutBraces), name);
  }
  // A terminal window of the peer with shells 1 and 2 open.
  void twoShells(const QString& peer, AppInstance** app, TerminalTabPage** out) {
    *app = open({{"type", 5}, {"id", peer.toStdString()}});
    QVERIFY(*app);
    auto* tabs = qobject_cast<TerminalTabPage*>(tabsOf(*app));
    QVERIFY(tabs);
    QTRY_VERIFY_WITH_TIMEOUT(page<TerminalPage>(tabs, 0) && page<TerminalPage>(tabs, 0)->model()->isOpened, 60000);
    tabs->addNewTerminalForCurrentPeer();
    QTRY_VERIFY_WITH_TIMEOUT(page<TerminalPage>(tabs, 1) && page<TerminalPage>(tabs, 1)->model()->isOpened, 60000);
    *out = tabs;
  }
  // The tab's close button.
  static void pressClose(TabWindow* tabs, const QString& key) {
    const int i = tabs->controller().indexOf(key);
    QVERIFY(i >= 0);
    tabs->controller().state().tabs[i].onTabCloseButton();
  }
  // The tab menu of a tab, as the secondary button opens it.
  static QWidget* tabMenu(TabWindow* tabs, int index) {
    TabStrip* strip = tabs->shell()->strip();
    QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(index).center());
    return attachedMenu(tabs);
  }

 private slots:
  void initTestCase() {
    g_previous = qInstallMessageHandler(collect);
    qputenv("KR_SYSTEM_APPEARANCE", "light");
  }
  void init() { g_log.clear(); }

  // An error box that comes before a terminal tab's first frame stays in sight: no
  // "Connecting..." goes over it.
  void terminalEarlyError() {
    AppInstance* app = open({{"type", 5}, {"id", "13"}});  // its own tab: a peer that never answers
    QVERIFY(app);
    auto connections = app->registry().tryFind<TerminalConnectionManager>();
    QVERIFY(connections);
    TerminalPageParams params;
    params.id = "12";  // a peer that never answers: the only box is the one shown here
    params.tabKey = "12_1";
    TerminalPageEnv env;
    env.connections = connections;
    TerminalPage page(params, env);
    SessionDialogs* dialogs = dialogsOf(page.ffi());
    QVERIFY(dialogs);
    // What the core's early "Connection Error" shows, before the page's first frame.
    dialogs->showMsgBox("error", "Connection Error", "Remote desktop is offline", "", false);
    const QStringList shown = dialogs->dialogManager().tags();
    QCOMPARE(shown.size(), 1);
    QTest::qWait(100);
    QCOMPARE(dialogs->dialogManager().tags(), shown);
  }

  void terminalTabsShareOneSession() {
    const QString peer = "123456789";
    AppInstance* app = open({{"type", 5}, {"id", peer.toStdString()}});
    QVERIFY(app);
    TabWindow* tabs = tabsOf(app);
    QVERIFY(tabs && tabs->tabs().size() == 1);
    QCOMPARE(tabs->tabs()[0].key, peer + "_1");
    TerminalPage* first = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((first = page<TerminalPage>(tabs, 0)), 60000);
    FFI* ffi = first->ffi();
    // "Connecting..." until the peer is there, then the shell opens at the view's size.
    QTRY_VERIFY_WITH_TIMEOUT(logged("[TerminalConnectionManager] Creating new terminal connection for peer " + peer), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(first->model()->isOpened, 60000);
    QVERIFY(logged("[TerminalPage] Terminal model created for terminal 1"));
    QVERIFY(dialogsOf(ffi)->dialogManager().tags().isEmpty());
    const auto open1 = calls(ffi, "session_open_terminal");
    QCOMPARE(open1.size(), size_t(1));
    QCOMPARE(open1[0]["args"][2].get<int>(), first->model()->terminal->rows());
    QCOMPARE(open1[0]["args"][3].get<int>(), first->model()->terminal->columns());

    typeLine(first, "echo hi");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(first, "hi"), 30000);
    // The rows sit centred in the page.
    const QMarginsF pad = first->view()->padding();
    QCOMPARE(pad, TerminalPage::calculatePadding(first->height(), first->view()->cellHeight()));

    // "New tab" of the tab's menu: the same session, no "Connecting...", the shell at once.
    QWidget* menu = tabMenu(tabs, 0);
    QVERIFY(menu);
    QWidget* newTab = test::popupEntry(menu, "New tab");
    QVERIFY2(newTab, qPrintable(test::popupTexts(menu).join(", ")));
    test::clickRow(newTab);
    QTRY_VERIFY(!attachedMenu(tabs));
    TerminalPage* second = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((second = page<TerminalPage>(tabs, 1)), 30000);
    QCOMPARE(tabs->tabs()[1].key, peer + "_2");
    QCOMPARE(second->ffi(), ffi);
    QTRY_VERIFY_WITH_TIMEOUT(second->model()->isOpened, 30000);
    QVERIFY(logged("[TerminalConnectionManager] Reusing existing connection for peer " + peer + ". Reference count: 2"));
    QVERIFY(dialogsOf(ffi)->dialogManager().tags().isEmpty());
    QCOMPARE(terminalAdds(peer), 1);
    typeLine(second, "echo second");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(second, "second"), 30000);
    QVERIFY(!screenHas(first, "second"));

    // Closing one by its close button keeps the session and ends only its shell; the last one
    // closes it.
    pressClose(tabs, peer + "_2");
    QTRY_COMPARE_WITH_TIMEOUT(calls(ffi, "session_close_terminal").size(), size_t(1), 30000);
    QCOMPARE(calls(ffi, "session_close_terminal")[0]["args"][1].get<int>(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(logged("Connection still in use. New ref count: 1"), 30000);
    QVERIFY(calls(ffi, "session_close").empty());
    const QString sid = ffi->sessionId.toString(QUuid::WithoutBraces);
    pressClose(tabs, peer + "_1");
    QTRY_VERIFY_WITH_TIMEOUT(!journal_.of(sid, "session_close").empty(), 30000);
    QVERIFY(logged("[TerminalConnectionManager] Closing connection for peer " + peer + " (last reference)"));
    QCOMPARE(terminalAdds(peer), 1);
  }

  // The window's shortcuts, reopening the shells the peer kept, and the labels "<peer> #N".
  void terminalShortcutsAndRestore() {
    const QString peer = "123456781";
    AppInstance* app = open({{"type", 5}, {"id", peer.toStdString()}});
    QVERIFY(app);
    auto* tabs = qobject_cast<TerminalTabPage*>(tabsOf(app));
    QVERIFY(tabs);
    QTRY_VERIFY_WITH_TIMEOUT(page<TerminalPage>(tabs, 0) && page<TerminalPage>(tabs, 0)->model()->isOpened, 60000);
    QCOMPARE(tabs->controller().state().tabs[0].label, peer + " #1");
    auto keys = [&] {
      QStringList k;
      for (const auto& t : tabs->tabs()) k << t.key.mid(peer.size());
      return k;
    };
    auto press = [&](int key, Qt::KeyboardModifiers mods, QEvent::Type type = QEvent::KeyPress, bool repeat = false) {
      QKeyEvent e(type, key, mods, QString(), repeat);
      return tabs->handleKeyEvent(&e);
    };
    const auto selected = [&] { return tabs->controller().state().selected; };
    // One tab: Super+W is not the window's (the window stays).
    QVERIFY(!press(Qt::Key_W, Qt::MetaModifier));
    QCOMPARE(keys(), QStringList{"_1"});
    QVERIFY(!press(Qt::Key_T, Qt::MetaModifier | Qt::ShiftModifier));
    QVERIFY(!press(Qt::Key_T, Qt::MetaModifier, QEvent::KeyRelease));
    QVERIFY(!press(Qt::Key_T, Qt::MetaModifier, QEvent::KeyPress, true));
    QCOMPARE(keys(), QStringList{"_1"});
    QVERIFY(press(Qt::Key_T, Qt::MetaModifier));
    QCOMPARE(keys(), (QStringList{"_1", "_2"}));
    QCOMPARE(tabs->controller().state().tabs[1].label, peer + " #2");

    // Kept shells 3 and 1: 1 is there and only selected, 3 follows 300 ms later.
    auto& hub = hosts_.back()->hub();
    QElapsedTimer clock;
    clock.start();
    bool replied = false;
    hub.invoke(app->windowId(), "restore_terminal_sessions", QString(R"({"persistent_sessions":[3,"x",1]})"), 0,
               [&](bool, const QVariant&) { replied = true; });
    QTRY_VERIFY(replied);
    QTRY_COMPARE(selected(), 0);
    QCOMPARE(keys(), (QStringList{"_1", "_2"}));
    QTRY_COMPARE(keys(), (QStringList{"_1", "_2", "_3"}));
    QVERIFY2(clock.elapsed() >= TerminalTabPage::kRestoreGapMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(tabs->nextTerminalId() >= 4);
    // Not a JSON object: logged, nothing opens.
    for (const char* bad : {"{", "[3]"}) {
      replied = false;
      hub.invoke(app->windowId(), "restore_terminal_sessions", QString(bad), 0, [&](bool, const QVariant&) { replied = true; });
      QTRY_VERIFY(replied);
    }
    QTRY_COMPARE(logged("Error parsing JSON arguments in _restoreSessions: "), 2);
    QCOMPARE(keys().size(), 3);

    // Three tabs: Super+5 is not handled, Super+3 selects the third; Alt+Left on the first
    // is handled and changes nothing.
    QVERIFY(!press(Qt::Key_5, Qt::MetaModifier));
    QVERIFY(press(Qt::Key_3, Qt::MetaModifier));
    QCOMPARE(selected(), 2);
    QVERIFY(press(Qt::Key_1, Qt::MetaModifier));
    QVERIFY(press(Qt::Key_Left, Qt::AltModifier));
    QCOMPARE(selected(), 0);
    QVERIFY(press(Qt::Key_Right, Qt::AltModifier));
    QCOMPARE(selected(), 1);
    QCOMPARE(hub.title(app->windowId()), tabs->manager().windowNameWithId(peer + "_2", WindowType::Terminal));
    // Super+W with several tabs closes the selected one, and its shell on the peer.
    FFI* ffi = page<TerminalPage>(tabs, 0)->ffi();
    QVERIFY(press(Qt::Key_W, Qt::MetaModifier));
    QTRY_COMPARE(keys(), (QStringList{"_1", "_3"}));
    QTRY_COMPARE_WITH_TIMEOUT(calls(ffi, "session_close_terminal").size(), size_t(1), 30000);
    QCOMPARE(calls(ffi, "session_close_terminal")[0]["args"][1].get<int>(), 2);
    // "active_session": only while a tab of that peer is the selected one.
    bool active = false;
    replied = false;
    hub.invoke(app->windowId(), "active_session", peer, 0, [&](bool, const QVariant& v) {
      active = v.toBool();
      replied = true;
    });
    QTRY_VERIFY(replied);
    QVERIFY(active);
    tabs->closeBy(peer + "_3");
    tabs->closeBy(peer + "_1");
  }

  // "terminal-persistent" on with two tabs: the first close ends its shell, the peer's last one
  // stays open on the peer.
  void terminalPersistence() {
    const QString peer = "123456782";
    AppInstance* app = nullptr;
    TerminalTabPage* tabs = nullptr;
    twoShells(peer, &app, &tabs);
    QVERIFY(tabs);
    FFI* ffi = page<TerminalPage>(tabs, 0)->ffi();
    const QString sid = ffi->sessionId.toString(QUuid::WithoutBraces);
    auto toggled = ffi->bridge().sessionToggleOption(ffi->sessionId, "terminal-persistent");
    QTRY_VERIFY(toggled.isReady());
    QVERIFY(ffi->bridge().sessionGetToggleOptionSync(ffi->sessionId, "terminal-persistent"));
    pressClose(tabs, peer + "_1");
    QTRY_COMPARE_WITH_TIMEOUT(journal_.of(sid, "session_close_terminal").size(), size_t(1), 30000);
    QCOMPARE(journal_.of(sid, "session_close_terminal")[0]["args"][1].get<int>(), 1);
    QTRY_COMPARE(tabs->tabs().size(), 1);
    pressClose(tabs, peer + "_2");
    QTRY_VERIFY_WITH_TIMEOUT(!journal_.of(sid, "session_close").empty(), 30000);
    QCOMPARE(journal_.of(sid, "session_close_terminal").size(), size_t(1));
  }

  // All tabs at once with a peer that never answers: the window is not held past the limit.
  void terminalBatchCloseGivesUp() {
    const QString peer = "123456783";
    AppInstance* app = nullptr;
    TerminalTabPage* tabs = nullptr;
    twoShells(peer, &app, &tabs);
    QVERIFY(tabs);
    const QString sid = page<TerminalPage>(tabs, 0)->ffi()->sessionId.toString(QUuid::WithoutBraces);
    standin_free(standin_command(R"(answer session_close_terminal {"never":true})"));
    bool replied = false;
    hosts_.back()->hub().invoke(app->windowId(), "onDestroy", QVariant(), 0,
                                [&](bool, const QVariant&) { replied = true; });
    // The tabs go at once; the answer comes although neither shell's end is ever confirmed
    // (each call gives up, or fails with the closing session, before the batch's limit).
    QTRY_VERIFY(tabs->tabs().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(replied, 20000);
    standin_free(standin_command("clear session_close_terminal"));
    QVERIFY(tabs->closingAll());
    QCOMPARE(journal_.of(sid, "session_close_terminal").size(), size_t(2));
  }

  // The secondary button copies a selection, else pastes the clipboard, else does nothing.
  void rightClickCopiesOrPastes() {
    AppInstance* app = open({{"type", 5}, {"id", "123456780"}});
    QVERIFY(app);
    TabWindow* tabs = tabsOf(app);
    TerminalPage* p = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((p = page<TerminalPage>(tabs, 0)) && p->model()->isOpened, 60000);
    typeLine(p, "echo copy-me");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(p, "copy-me"), 30000);
    TerminalView* v = p->view();
    const int row = p->model()->terminal->screenLines().lastIndexOf("copy-me");
    auto at = [&](int col) {
      return QPointF(v->padding().left() + col * v->cellWidth(), v->padding().top() + (row + 0.5) * v->cellHeight())
          .toPoint();
    };
    QTest::mousePress(v, Qt::LeftButton, {}, at(0));
    QTest::mouseMove(v, at(7));
    QTest::mouseRelease(v, Qt::LeftButton, {}, at(7));
    QVERIFY(p->model()->terminalController.hasSelection());
    QTest::mousePress(v, Qt::RightButton, {}, at(3));
    QCOMPARE(QApplication::clipboard()->text(), QString("copy-me"));
    QVERIFY(!p->model()->terminalController.hasSelection());

    FFI* ffi = p->ffi();
    const size_t before = calls(ffi, "session_send_terminal_input").size();
    QApplication::clipboard()->setText("echo pasted\n");
    QTest::mousePress(v, Qt::RightButton, {}, at(3));
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(p, "pasted"), 30000);
    const auto sent = calls(ffi, "session_send_terminal_input");
    QCOMPARE(sent.size(), before + 1);
    QCOMPARE(sent.back()["args"][2].get<std::string>(), std::string("echo pasted\r"));

    QApplication::clipboard()->clear();
    QTest::mousePress(v, Qt::RightButton, {}, at(3));
    QTest::qWait(200);
    QCOMPARE(calls(ffi, "session_send_terminal_input").size(), before + 1);
    tabs->closeBy(std::nullopt);
  }

  void padding_data() {
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("cell");
    QTest::addColumn<double>("vertical");
    QTest::newRow("17 px cells in 500 px: 29 rows") << 500.0 << 17 << 3.5;
    QTest::newRow("exact fit") << 480.0 << 16 << 0.0;
    QTest::newRow("no cell height yet") << 500.0 << 0 << 2.0;
    QTest::newRow("less than a row") << 10.0 << 16 << 5.0;
  }
  void padding() {
    QFETCH(double, height);
    QFETCH(int, cell);
    QFETCH(double, vertical);
    const QMarginsF m = TerminalPage::calculatePadding(height, cell ? std::optional<int>(cell) : std::nullopt);
    QCOMPARE(m, QMarginsF(5, vertical, 5, vertical));
  }

  void portFields_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("6553 then 6 empties") << "65536" << "";
    QTest::newRow("0 then a digit empties") << "01" << "";
    QTest::newRow("0 is kept") << "0" << "0";
    QTest::newRow("65535 is kept") << "65535" << "65535";
    QTest::newRow("a letter empties") << "80a" << "";
    QTest::newRow("a leading zero empties") << "080" << "0";
  }
  void portFields() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    if (!fieldsWindow_) fieldsWindow_ = portForwardWindow("123456781");
    QVERIFY(fieldsWindow_);
    auto* p = page<PortForwardPage>(tabsOf(fieldsWindow_), 0);
    QVERIFY(p);
    for (QLineEdit* field : {p->localPortField(), p->remotePortField()}) {
      field->clear();
      QTest::keyClicks(field, typed);
      QCOMPARE(field->text(), shown);
    }
  }

  void portForwardRules() {
    EchoServer echo;
    QVERIFY(echo.isListening());
    AppInstance* app = portForwardWindow("123456782");
    QVERIFY(app);
    auto* p = page<PortForwardPage>(tabsOf(app), 0);
    QVERIFY(p);
    FFI* ffi = &p->ffi();
    QVERIFY(!p->bannerShown() && p->rules().isEmpty());
    auto fill = [&](const QString& local, const QString& host, const QString& remote) {
      p->localPortField()->setText(local);
      p->remoteHostField()->setText(host);
      p->remotePortField()->setText(remote);
    };
    auto press = [&] {
      auto* add = p->findChild<QPushButton*>("pfAdd");
      QTest::mouseClick(add, Qt::LeftButton);
      QTest::qWait(300);
    };

    // Nothing to add: blanks only, or no local port; the fields stay.
    fill("9", "   ", "9");
    press();
    fill("", "h", "9");
    press();
    QCOMPARE(p->remoteHostField()->text(), QString("h"));
    QVERIFY(calls(ffi, "session_add_port_forward").empty());

    // A host that is not reachable from the peer's loopback: refused, the fields keep it.
    const int local = freePort();
    fill(QString::number(local), "example.com", "80");
    press();
    QTRY_COMPARE_WITH_TIMEOUT(calls(ffi, "session_add_port_forward").size(), size_t(1), 30000);
    QTest::qWait(300);
    QCOMPARE(p->remoteHostField()->text(), QString("example.com"));
    QVERIFY(p->rules().isEmpty());

    // An empty host is localhost; the rule is listed as the core stored it, the banner shows.
    fill(QString::number(local), "", QString::number(echo.serverPort()));
    press();
    QTRY_COMPARE_WITH_TIMEOUT(p->rules().size(), 1, 30000);
    QCOMPARE(calls(ffi, "session_add_port_forward").back()["args"][2].get<std::string>(), std::string("localhost"));
    QCOMPARE(p->rules()[0], (PortForwardPage::Rule{local, "localhost", echo.serverPort()}));
    QVERIFY(p->bannerShown());
    QVERIFY(p->localPortField()->text().isEmpty() && p->remotePortField()->text().isEmpty());

    // A line through the forwarded port comes back unchanged.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(local));
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::ConnectedState, 30000);
    const QByteArray line = "through the tunnel\n";
    client.write(line);
    QByteArray back;
    QTRY_VERIFY_WITH_TIMEOUT((back += client.readAll()).size() >= line.size(), 30000);
    QCOMPARE(back, line);
    client.close();

    // A host with blanks around it is stored without them.
    const int second = freePort();
    fill(QString::number(second), "  127.0.0.1 ", QString::number(echo.serverPort()));
    press();
    QTRY_COMPARE_WITH_TIMEOUT(p->rules().size(), 2, 30000);
    QCOMPARE(p->rules()[1].remoteHost, QString("127.0.0.1"));

    // Remove: the rule goes and the port refuses connections.
    auto rows = p->findChildren<QToolButton*>("pfRemove");
    QCOMPARE(rows.size(), 2);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(p->rules().size(), 1, 30000);
    QCOMPARE(calls(ffi, "session_remove_port_forward").back()["args"][1].get<int>(), local);
    QTRY_VERIFY_WITH_TIMEOUT(refuses(local), 30000);

    // Closing the tab stops the other listener too.
    const QString sid = ffi->sessionId.toString(QUuid::WithoutBraces);
    tabsOf(app)->closeBy(std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(!journal_.of(sid, "session_close").empty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(refuses(second), 30000);
  }

  void rdpMode() {
    AppInstance* app = open({{"type", 4}, {"id", "123456783"}, {"isRDP", true}});
    QVERIFY(app);
    PortForwardPage* p = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((p = page<PortForwardPage>(tabsOf(app), 0)), 60000);
    QVERIFY(p->bannerShown());
    QVERIFY(!p->localPortField());
    QTest::mouseClick(p->findChild<QPushButton*>("pfNewRdp"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(calls(&p->ffi(), "session_new_rdp").size(), size_t(1), 30000);
    QVERIFY(!p->findChild<QWidget*>("pfRules") && p->rules().isEmpty());
    tabsOf(app)->closeBy(std::nullopt);
  }

  // Under the pseudo-locale every text of both pages and the terminal tab's menu is wrapped.
  void textsAreTranslated() {
    AppInstance* first = open({{"type", 4}, {"id", "123456784"}, {"isRDP", false}});
    QVERIFY(first);
    auto set = first->platformFFI().bind().mainSetLocalOption("lang", "xx");
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);

    for (bool rdp : {false, true}) {
      AppInstance* app = open({{"type", 4}, {"id", rdp ? "123456785" : "123456786"}, {"isRDP", rdp}});
      QVERIFY(app);
      PortForwardPage* p = nullptr;
      QTRY_VERIFY_WITH_TIMEOUT((p = page<PortForwardPage>(tabsOf(app), 0)), 60000);
      p->show();
      int wrapped = 0;
      for (const auto& [where, text] : visibleTexts(p)) {
        // The peer's own forward names its host and service as they are.
        if (text == "localhost" || text == "RDP") continue;
        QString left;
        QVERIFY2(!untranslatedLeft(text, &left), qPrintable(where + ": " + text));
        wrapped += text.contains("[[");
      }
      QVERIFY(wrapped >= (rdp ? 4 : 5));
    }

    AppInstance* term = open({{"type", 5}, {"id", "123456787"}});
    QVERIFY(term);
    TerminalPage* tp = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((tp = page<TerminalPage>(tabsOf(term), 0)), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(tp->model()->isOpened, 60000);
    QWidget* menu = tabMenu(tabsOf(term), 0);
    QVERIFY(menu);
    QCOMPARE(test::popupTexts(menu), (QStringList{"[[New tab]]", "[[Keep terminal sessions on disconnect]]"}));
    auto back = first->platformFFI().bind().mainSetLocalOption("lang", "");
    QTRY_VERIFY_WITH_TIMEOUT(back.isReady(), 60000);
  }

  void cleanupTestCase() {
    for (auto* app : AppInstance::all())
      if (auto* tabs = app->shell() ? app->shell()->findChild<TabWindow*>() : nullptr)
        while (!tabs->tabs().isEmpty()) tabs->closeBy(std::nullopt);
    QTest::qWait(800);
  }

 private:
  AppInstance* portForwardWindow(const QString& peer) {
    AppInstance* app = open({{"type", 4}, {"id", peer.toStdString()}, {"isRDP", false}});
    if (!app) return nullptr;
    if (!QTest::qWaitFor([&] { return page<PortForwardPage>(tabsOf(app), 0) != nullptr; }, 60000)) return nullptr;
    return app;
  }
};

QTEST_MAIN(TransferWindowTest)
#include "transfer_window_test.moc"
