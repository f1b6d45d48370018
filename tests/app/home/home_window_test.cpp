// The main window started in this process as the host starts it, over the stand-in core:
// the connect panel and its suggestions, the status line, the help cards and the build
// kinds' layouts, the main window's handler of other windows' calls, and the login dialogs
// a connecting session opens.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QStackedWidget>
#include "log_capture.h"
#include "loaded_waits.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"
#include "windows/popup_menu.h"
#include "windows/window_helpers.h"
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "app_in_process.h"
#include "bridge/kestrune_impl.h"
#include "common/translate.h"
#include "instance/platform_ffi.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/desktop_controls.h"
#include "common/overlay.h"
#include "dialogs/connect_dialogs.h"
#include "dialogs/dialog_fields.h"
#include "home/autocomplete_peer_tile.h"
#include "home/connection_page.h"
#include "home/desktop_home_page.h"
#include "home/desktop_tab_page.h"
#include "home/peer_card.h"
#include "home/online_status_widget.h"
#include "instance/state_global.h"
#include "models/ffi.h"
#include "runtime/registry.h"
#include "session_fixture.h"
#include "standin_control.h"

using namespace kestrune;
using nlohmann::json;
using test::g_log;
using test::command;

namespace {

// Passes a null root through as null, so lookups can be chained on windows that may not be built
// yet. findChild looks through all descendants and also gives null when the name matches but the
// widget is not a T.
template <class T>
T* find(QWidget* root, const char* name) {
  return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Sends one key event per character to the focused field, so the field reacts to each step as it
// does for a user. setText would put the whole text in at once and skip the key handling.
void typeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClicks(edit, text);
}

}  // namespace

class HomeWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;
  // Comes from test::startInstance and is not deleted here. Every helper below reaches the main
  // window through it.
  AppInstance* app_ = nullptr;
  QList<json> started_;  // the launch arguments of the sessions the main window asked for
  test::Journal journal_;

  // Looked up anew on each call instead of being stored. Before the window is built the chain
  // tabPage, home, connection gives null at its first gap, which initTestCase uses as its "not
  // yet" while it waits.
  DesktopTabPage* tabPage() const { return find<DesktopTabPage>(app_->shell(), "DesktopTabPage"); }
  DesktopHomePage* home() const { return tabPage() ? tabPage()->home() : nullptr; }
  ConnectionPage* connection() const { return home() ? home()->connectionPage() : nullptr; }
  std::vector<json> calls(const std::string& name) { return journal_.named(name); }

 private slots:
  void initTestCase() {
    // The log capture and the appearance variable are in place before the instance starts, so both
    // already hold for what it does while starting.
    test::captureLog();
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    host_ = std::make_unique<HostServicesImpl>();
    // A window asked for is not started: its arguments are kept, and the calls that later
    // hand it more sessions are kept the same way.
    host_->hub().setInstanceStarter([this](const QStringList& argv) {
      // Position 2 of the arguments is the window id and position 3 the session's launch arguments
      // as JSON. The starter is set before the instance exists, so no session window is started
      // for real.
      started_.append(json::parse(argv.value(3).toStdString()));
      const int id = argv.value(2).toInt();
      // The handler stands for the window that was not started. Methods named "new_..." bring a
      // further session as JSON text and land in the same list; every call is answered with
      // success, so the main window's side completes normally.
      host_->hub().setMethodHandler(id, [this](const QString& method, const QVariant& arg, int, HostReply reply) {
        if (method.startsWith("new_")) started_.append(json::parse(arg.toString().toStdString()));
        reply(true, QVariant());
      });
      return 0;
    });
    app_ = test::startInstance(*host_, {});
    QVERIFY(app_);
    // The connection page can exist before the shell is shown, so both are waited for. Window id 0
    // is the main window; the limit is a minute because this covers the whole start of the app.
    QVERIFY(QTest::qWaitFor([&] { return connection() && host_->hub().isVisible(0); }, 60000));
    host_->hub().shell(0)->resize(1000, 640);
  }
  // Runs before each test and before each data row. restore() comes first, so that whatever it
  // logs or calls is thrown away by the clearing below it.
  void init() {
    restore();
    started_.clear();
    g_log.clear();
    // Pulled before it is cleared: clearing alone would leave calls that were not yet fetched to
    // turn up in the next test's counts.
    journal_.pull();
    journal_.entries.clear();
  }

  // A session started from a peer card shows that peer's ID, grouped, in the connect field.
  // (First: later tests make connect panels of their own, which take the field's place in the
  // registry.)
  void peerCardConnectFillsTheField() {
    // Starts from an empty field, so the text compared at the end can come from nowhere but the
    // card.
    connection()->idField()->clear();
    QCOMPARE(command(R"(peers recent [{"id":"123456789","username":"alice","hostname":"office"}])"), "ok");
    (void)app_->platformFFI().bind().mainLoadRecentPeers();
    PeerCard* card = nullptr;
    // The list arrives some time after the load call, and the cards are built after that, so the
    // search is repeated. Hidden cards are passed over because the double click has to reach one
    // that is on screen.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
      for (PeerCard* c : app_->shell()->findChildren<PeerCard*>())
        if (c->isVisible() && c->peer().id == "123456789") card = c;
      return card != nullptr;
    }()), 20000);
    QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(10, card->height() / 2));
    QTRY_COMPARE_WITH_TIMEOUT(started_.size(), 1, 20000);
    // The same ID in its two forms: the launch argument carries 123456789 without blanks, the
    // field shows it as "123 456 789".
    QCOMPARE(QString::fromStdString(started_[0]["id"].get<std::string>()), QString("123456789"));
    QCOMPARE(connection()->idField()->text(), QString("123 456 789"));
  }

  // Typed grouped, sent without blanks; Enter and Connect both connect, the menu the other
  // kinds; an empty field connects nowhere.
  void connectPanel_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");  // "button", "enter" or a menu entry
    QTest::addColumn<int>("type");     // window type of the launch argument; 0: none
    QTest::addColumn<QString>("id");
    // The first two rows type the ID grouped and plain, and both must send it plain. Types 2, 3
    // and 5 are reached through the menu, so for those rows "how" is the untranslated text of the
    // entry.
    QTest::newRow("Connect") << "123 456 789" << "button" << 1 << "123456789";
    QTest::newRow("Enter") << "987654321" << "enter" << 1 << "987654321";
    QTest::newRow("transfer") << "111222333" << "Transfer file" << 2 << "111222333";
    QTest::newRow("camera") << "111222333" << "View camera" << 3 << "111222333";
    QTest::newRow("terminal") << "111222333" << "Terminal" << 5 << "111222333";
    QTest::newRow("empty") << "" << "button" << 0 << "";
  }
  void connectPanel() {
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(int, type);
    ConnectionPage* page = connection();
    page->idField()->clear();
    typeInto(page->idField(), typed);
    // Formatting a text that is already grouped must leave it as it is: "123 456 789" stays, and
    // "987654321" becomes "987 654 321".
    if (!typed.isEmpty()) QCOMPARE(page->idField()->text(), formatID(typed));
    if (how == "button") {
      page->connectButton()->click();
    } else if (how == "enter") {
      QTest::keyClick(page->idField(), Qt::Key_Return);
    } else {
      // The menu hangs on the button's press, not on a full click, so that signal is emitted
      // directly. menuOpen is the page's own record of the open menu and has to agree with the
      // menus found.
      emit page->menuButton()->pressed();
      QTRY_VERIFY(!openMenus(page).isEmpty());
      QVERIFY(page->menuOpen().get());
      PopupMenuItem* row = nullptr;
      QStringList texts;
      // Reads the entries of the menu opened last. The wanted one is matched by its beginning,
      // because the terminal entry carries " (beta)" after its translated name.
      for (auto* item : openMenus(page).last()->findChildren<PopupMenuItem*>()) {
        const QString text = item->property("menuText").toString();
        texts << text;
        if (text.startsWith(translate(*app_, how))) row = item;
      }
      QVERIFY2(row, qPrintable(texts.join(", ")));
      // Fixes the complete list and its order, so an entry added, dropped or moved fails all three
      // menu rows.
      QCOMPARE(texts, (QStringList{translate(*app_, "Transfer file"), translate(*app_, "View camera"),
                                   translate(*app_, "Terminal") + " (beta)"}));
      row->activate();
      // The row closed the menu.
      QTRY_VERIFY(openMenus(page).isEmpty());
      QTRY_VERIFY(!page->menuOpen().get());
    }
    // That nothing happens cannot be polled for, so the test gives a stray request 200 ms to show
    // up before it checks the list.
    if (type == 0) {
      QTest::qWait(200);
      QVERIFY(started_.isEmpty());
      return;
    }
    // The request passes through the event loop before it reaches the starter, hence the wait for
    // the first entry.
    QTRY_COMPARE_WITH_TIMEOUT(started_.size(), 1, 20000);
    const json args = started_[0];
    QCOMPARE(args["type"].get<int>(), type);
    QFETCH(QString, id);
    QCOMPARE(QString::fromStdString(args["id"].get<std::string>()), id);
    // The field shows the ID grouped and gave up the focus.
    QCOMPARE(page->idField()->text(), formatID(id));
    QVERIFY(!page->idField()->hasFocus());
  }

  void lastRemoteIdFillsOnlyAnEmptyField() {
    // The answer is given as JSON text, so the inner quotes belong to it and make it a string.
    QCOMPARE(standin_set_answer("main_get_last_remote_id", "\"444555666\""), 0);
    auto* empty = new ConnectionPage(*app_);
    QTRY_COMPARE(empty->idField()->text(), QStringLiteral("444 555 666"));
    auto* typed = new ConnectionPage(*app_);
    // The text is set before the event loop runs again, so the remembered ID arrives at a field
    // that is already filled. The 300 ms below give it time to arrive; "12" must still stand
    // afterwards.
    typed->idField()->setText("12");
    QTest::qWait(300);
    QCOMPARE(typed->idField()->text(), QStringLiteral("12"));
    // Neither page has a parent, so they are deleted by hand. This has to come before the registry
    // check, which is about the state once both are gone.
    delete empty;
    delete typed;
    standin_clear_answer("main_get_last_remote_id");
    // The page registered its controller while it lived; the main window's is back.
    QVERIFY(!app_->registry().isRegistered<IDTextEditingController>() ||
            app_->registry().find<IDTextEditingController>().get() == connection()->idController());
  }

  void suggestionHeights() {
    // The steps are uneven (52 for the first row, then 48, 46 and 47), so the height is not a row
    // height times the count. From five rows on it is held at 200, and no matches take no height
    // at all.
    const QList<QPair<int, int>> rows{{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {40, 200}};
    for (const auto& [n, h] : rows) QCOMPARE(suggestionListHeight(n), h);
  }

  void suggestionMatching_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    // Blanks are dropped when the rest is digits, so "123 456" finds 123456789. In "my host" the
    // blank counts, since the host name it has to match contains one.
    QTest::newRow("digits with blanks") << "123 456" << QStringList{"123456789"};
    QTest::newRow("grouped whole") << "123 456 789" << QStringList{"123456789"};
    QTest::newRow("host in capitals") << "OFFICE" << QStringList{"123456789", "777888999"};
    QTest::newRow("text with blank") << "my host" << QStringList{"555000111"};
    QTest::newRow("alias") << "nas" << QStringList{"777888999"};
    QTest::newRow("user") << "bob" << QStringList{"555000111"};
    QTest::newRow("none") << "zzz" << QStringList{};
    // An empty text matches no peer at all, which keeps the list closed until something is typed.
    QTest::newRow("empty") << "" << QStringList{};
  }
  void suggestionMatching() {
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    // The third peer can be found in two ways, by its host in "OFFICE" and by its alias in "nas".
    // It is the one peer here with an alias.
    const QList<PeerEntry> peers{PeerEntry::make("123456789", "alice", "office-pc"),
                                 PeerEntry::make("555000111", "bob", "my host"),
                                 PeerEntry::make("777888999", "carol", "Office", "NAS")};
    QStringList got;
    // The matches come back as positions in the given list. The comparison also fixes their order
    // and would fail on a peer listed twice.
    for (int i : matchingPeers(peers, text)) got << peers[i].id;
    QCOMPARE(got, ids);
  }

  // The focus merges the lists the main window holds at once (nothing more is asked for);
  // the matches are as high as their count.
  void suggestionsInTheWindow() {
    // Two IDs share the beginning 123456 and two peers, one from each list, share the host name
    // "office" in different case. The searches below get two matches each from these overlaps.
    QCOMPARE(command(R"(peers recent [{"id":"123456789","username":"alice","hostname":"office"},)"
                     R"({"id":"123456000","username":"dave","hostname":"lab"}])"),
             "ok");
    QCOMPARE(command(R"(peers lan [{"id":"777888999","username":"carol","hostname":"Office","alias":"NAS"}])"), "ok");
    // The main window's lists take them as its peer tabs read them.
    FFI& hub = *app_->globalFFI;
    (void)app_->platformFFI().bind().mainLoadRecentPeers();
    (void)app_->platformFFI().bind().mainLoadLanPeers();
    // Both lists must be in the main window's models before the new page gets the focus, because
    // the merge at that moment takes what is there.
    QTRY_VERIFY_WITH_TIMEOUT(hub.recentPeersModel->peers().size() == 2 && hub.lanPeersModel->peers().size() == 1, 20000);
    QWidget window;
    window.resize(900, 600);
    auto* page = new ConnectionPage(*app_, &window);
    page->resize(900, 600);
    // The focus is parked on the button, so that giving it to the field later is a real change of
    // focus and sets off the merge.
    page->connectButton()->setFocus();
    window.show();
    window.activateWindow();
    // A widget gets keyboard focus only in an active window, so the focus and key steps below
    // depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    page->idField()->setFocus();
    // Checked without any waiting, directly after the focus: two recent peers and one from the LAN
    // make three.
    QVERIFY(page->allPeersLoader().isPeersLoaded);
    QCOMPARE(page->allPeersLoader().peers.size(), 3);
    QTest::keyClicks(page->idField(), "1");
    // The search text is extended while the first one may still be running; the result must be
    // that of the whole "123 456". Both 123456789 and 123456000 match it, and two rows are 100
    // high as in suggestionHeights.
    QTest::keyClicks(page->idField(), "23 456");
    QTRY_VERIFY(!page->suggestions()->isBusy());
    QCOMPARE(page->suggestions()->rowCount(), 2);
    QCOMPARE(page->suggestions()->rowsSize().height(), 100);
    QVERIFY(page->suggestions()->rowsSize().width() <= 319);
    // Choosing fills the field and connects nowhere.
    QListView* view = page->suggestions()->view();
    // Row 1 is the second match, 123456000. visualRect is in the coordinates of the view's
    // viewport, which is also the widget that takes an item view's mouse events, so the click goes
    // there.
    const QRect first = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(page->idField()->text(), QStringLiteral("123 456 000"));
    QVERIFY(!page->suggestions()->isVisible());
    // Gives a connection wrongly set off by the choice time to reach the starter.
    QTest::qWait(200);
    QVERIFY(started_.isEmpty());
    // Focus again selects the whole text; typing replaces it. An empty text closes the list.
    page->idField()->setFocus();
    QTRY_COMPARE(page->idField()->selectedText(), page->idField()->text());
    // Works only if the old text was selected: added to it, the text would be "123 456 000office"
    // and match nothing. As it is, the host names "office" and "Office" give two rows.
    QTest::keyClicks(page->idField(), "office");
    QTRY_COMPARE(page->suggestions()->rowCount(), 2);
    page->idField()->clear();
    QVERIFY(!page->suggestions()->isVisible());
  }

  // Down and Up move through the matches (staying within them) and Return connects to the
  // one moved to; a Return before any move connects to what was typed.
  void suggestionsByKeyboard() {
    // This test loads no peers of its own. It searches the lists that suggestionsInTheWindow left
    // in the main window, so it has to run after that one.
    QWidget window;
    window.resize(900, 600);
    auto* page = new ConnectionPage(*app_, &window);
    page->resize(900, 600);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    page->idField()->setFocus();
    QTRY_VERIFY(page->allPeersLoader().isPeersLoaded);
    QTest::keyClicks(page->idField(), "office");
    QTRY_COMPARE(page->suggestions()->rowCount(), 2);
    // -1 means that no row is highlighted, which is the state in which Return takes the typed
    // text.
    QCOMPARE(page->suggestions()->highlighted(), -1);
    // The IDs are read before the keys are sent, since Return closes the list. ids[1] is the row
    // the moves below end on.
    const QStringList ids{page->suggestions()->model()->peerAt(0)->id, page->suggestions()->model()->peerAt(1)->id};
    // With two rows the third Down stays on row 1 instead of wrapping round to 0; Up then goes to
    // 0 and the last Down back to 1.
    for (const auto& [key, row] : std::vector<std::pair<Qt::Key, int>>{
             {Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 1}, {Qt::Key_Up, 0}, {Qt::Key_Down, 1}}) {
      QTest::keyClick(page->idField(), key);
      QCOMPARE(page->suggestions()->highlighted(), row);
    }
    // Moving through the list leaves the typed text alone. The field takes the chosen ID at
    // Return.
    QCOMPARE(page->idField()->text(), QString("office"));
    QTest::keyClick(page->idField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(started_.size(), 1, 20000);
    QCOMPARE(QString::fromStdString(started_[0]["id"].get<std::string>()), ids[1]);
    QCOMPARE(page->idField()->text(), formatID(ids[1]));
    QVERIFY(!page->suggestions()->isVisible());
    // Typing anew forgets the move: Return takes the text.
    started_.clear();
    page->idField()->setFocus();
    page->idField()->clear();
    QTest::keyClicks(page->idField(), "123456");
    QTRY_COMPARE(page->suggestions()->rowCount(), 2);
    // Highlights a row for "123456", so there is a move to forget. The "7" that follows drops it
    // back to -1, and Return then sends 1234567 although 123456789 begins the same way.
    QTest::keyClick(page->idField(), Qt::Key_Down);
    QTest::keyClicks(page->idField(), "7");
    QCOMPARE(page->suggestions()->highlighted(), -1);
    QTest::keyClick(page->idField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(started_.size(), 1, 20000);
    QCOMPARE(QString::fromStdString(started_[0]["id"].get<std::string>()), QString("1234567"));
  }

  // The dot and text over the core's status and the stop flag; "Start service" lifts it.
  void statusLine_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dot");
    // 1 is ready, 0 is connecting, and any other number given here, below or above, reads as not
    // ready. The stop flag outranks the status: with 1 and stopped the line says the service is
    // not running, in the colour of connecting.
    QTest::newRow("ready") << "1" << false << "Ready" << "#32bea6";
    QTest::newRow("connecting") << "0" << false << "connecting_status" << "#f5853b";
    QTest::newRow("not ready") << "-1" << false << "not_ready_status" << "#e04f5f";
    QTest::newRow("unknown number") << "2" << false << "not_ready_status" << "#e04f5f";
    QTest::newRow("stopped while ready") << "1" << true << "Service is not running" << "#f5853b";
  }
  void statusLine() {
    QFETCH(QString, status);
    QFETCH(bool, stopped);
    QFETCH(QString, text);
    // The 3 is the number of video connections, which has to arrive in the global state further
    // down. It travels with the status in the same command.
    QCOMPARE(command("connect-status " + status.toStdString() + " 3"), "ok");
    auto set = app_->platformFFI().bind().mainSetOption("stop-service", stopped ? "Y" : "");
    // Waits until the core has taken the option. The status line follows on its own time, so its
    // text is polled for afterwards.
    QVERIFY(QTest::qWaitFor([&] { return set.isReady(); }, 5000));
    OnlineStatusWidget* line = connection()->statusLine();
    QTRY_COMPARE(line->textLabel()->text(), translate(*app_, text));
    // QTEST compares with the "dot" column of the current row directly, without fetching it first.
    QTEST(line->dotColor().name(), "dot");
    QCOMPARE(line->startServiceLink()->isVisible(), stopped);
    QTRY_COMPARE(app_->stateGlobal().videoConnCount.get(), 3);
    if (stopped) {
      // Emits the link's signal instead of clicking into the label. The core's status is still 1
      // here, so lifting the flag is enough to bring back "Ready".
      emit line->startServiceLink()->linkActivated("start");
      QTRY_COMPARE(line->textLabel()->text(), translate(*app_, "Ready"));
      QVERIFY(!line->startServiceLink()->isVisible());
      QVERIFY(!home()->stopService().get());
    }
    QCOMPARE(command("connect-status auto 0"), "ok");
  }

  // The ID grouped, the password, and the "-" of a stopped service.
  void idAndPasswordBoards() {
    auto id = app_->platformFFI().bind().mainGetMyId();
    QVERIFY(QTest::qWaitFor([&] { return id.isReady(); }, 5000));
    QTRY_COMPARE(home()->idField()->text(), formatID(id.get()));
    QVERIFY(home()->refreshButton()->isVisible());
    QVERIFY(home()->editPasswordButton()->isVisible());
    // Returns when the core has taken the option, so that the checks after it wait for nothing but
    // the page.
    auto setOption = [&](const char* k, const char* v) {
      auto f = app_->platformFFI().bind().mainSetOption(k, v);
      QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 5000));
    };
    // With this mode the board shows no password and offers no refresh. Emptying the option brings
    // a password back, which is only compared with "-" because its text is not fixed.
    setOption("approve-mode", "click");
    QTRY_COMPARE(home()->passwordField()->text(), QStringLiteral("-"));
    QTRY_VERIFY(!home()->refreshButton()->isVisible());
    setOption("approve-mode", "");
    QTRY_VERIFY(home()->passwordField()->text() != QStringLiteral("-"));
    // Settings opens from the ID board, once.
    auto* settings = home()->findChild<QToolButton*>("idSettings");
    settings->click();
    // The second click must find the open tab rather than add another: the length stays 2, with
    // home at 0 and settings at 1.
    settings->click();
    DesktopTabController& tabs = tabPage()->controller();
    QCOMPARE(tabs.length(), 2);
    QCOMPARE(tabs.state().selected, 1);
    QWidget* settingsPage = tabs.widget("Settings");
    QVERIFY(settingsPage && settingsPage->objectName() == "DesktopSettingPage");
    // The edit control moves the open settings page to Security.
    home()->editPasswordButton()->click();
    QCOMPARE(tabs.length(), 2);
    // The same pointer as before shows that the open page was moved to another of its tabs, not
    // closed and built again.
    QCOMPARE(tabs.widget("Settings"), settingsPage);
    // The page shows its tabs' pages in one stack, in the order of the list.
    auto* pages = settingsPage->findChild<QStackedWidget*>("settingsPages");
    QVERIFY(pages);
    QCOMPARE(pages->currentIndex(), 1);
    // The tail's Settings button selects the open tab too.
    tabs.jumpTo(0);
    QVERIFY(tabPage()->settingsButton());
    // Called with a key other than the page that is showing, from the home tab. Selecting the
    // settings tab is then visible as 1, and an unwanted jump inside it would show as another
    // index.
    DesktopTabPage::onAddSetting(*app_, SettingsTabKey::about);
    QCOMPARE(tabs.state().selected, 1);
    QCOMPARE(pages->currentIndex(), 1);  // the open page stays on its own tab
    // Later tests use the same main window, so it is left with the home tab alone and selected.
    tabs.remove(1);
    QCOMPARE(tabs.length(), 1);
    tabs.jumpTo(0);
  }

  // At most one card: the error first, then the permissions, then the daemon.
  void helpCards_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("content");  // "" for no card
    QTest::newRow("none") << QStringList{} << "";
    // Each row that breaks two things shows which card wins: the error over the screen permission,
    // and in the next row the screen over the input permission.
    QTest::newRow("error wins") << QStringList{"system-error disk full", "permission screen N"} << "disk full";
    QTest::newRow("screen") << QStringList{"permission screen N", "permission input N"} << "config_screen";
    QTest::newRow("accessibility") << QStringList{"permission accessibility N"} << "config_acc";
    QTest::newRow("input") << QStringList{"permission input N"} << "config_input";
    // The daemon card needs both conditions. A missing daemon on a system where the app is not
    // installed gives no card, as the last row shows.
    QTest::newRow("daemon") << QStringList{"permission installed Y", "permission daemon N"} << "install_daemon_tip";
    QTest::newRow("daemon not installed") << QStringList{"permission daemon N"} << "";
  }
  void helpCards() {
    QFETCH(QStringList, commands);
    QFETCH(QString, content);
    for (const QString& c : commands) QCOMPARE(command(c.toStdString()), "ok");
    DesktopHomePage page(*app_);
    page.resize(900, 600);
    // For a row without a card the comparison below would pass at once, before a wrong card had
    // time to appear. The short wait gives it that time.
    QTest::qWait(50);
    // Looks the label up on each call. The card can be replaced while the test waits, and a kept
    // pointer would then be stale.
    auto cardText = [&] {
      auto* c = find<QLabel>(page.helpCards(), "cardContent");
      return c ? c->text() : QString();
    };
    QTRY_COMPARE(cardText(), content.isEmpty() ? QString() : translate(*app_, content));
    restore();
  }

  void configureCardGoesOnceGranted() {
    QCOMPARE(command("permission screen ask"), "ok");
    DesktopHomePage page(*app_);
    QTRY_VERIFY(find<FixedWidthButton>(page.helpCards(), "cardButton"));
    auto* configure = find<FixedWidthButton>(page.helpCards(), "cardButton");
    // Nothing is granted by a command of this test after the click. The card has to go once the
    // page finds the permission given.
    QTest::mouseClick(configure, Qt::LeftButton, {}, configure->rect().center());
    // Checked right after the click, before the event loop runs again, because the page takes the
    // flag back as soon as the permission is there.
    QVERIFY(page.screenRecordingPending);
    QTRY_VERIFY(!find<QLabel>(page.helpCards(), "cardContent"));
    QVERIFY(!page.screenRecordingPending);
    restore();
  }

  void stopServiceHidesTheDaemonCard() {
    QCOMPARE(command("permission installed Y"), "ok");
    QCOMPARE(command("permission daemon N"), "ok");
    DesktopHomePage page(*app_);
    QTRY_VERIFY(find<QLabel>(page.helpCards(), "cardContent"));
    // The card is visible at this point, so its going can be put down to the stop flag. The result
    // is not waited for, as the checks below poll for its effect.
    auto f = app_->platformFFI().bind().mainSetOption("stop-service", "Y");
    QTRY_VERIFY(!find<QLabel>(page.helpCards(), "cardContent"));
    // The password field shows "-" for a stopped service.
    QTRY_COMPARE(home()->passwordField()->text(), QStringLiteral("-"));
    restore();
  }

  void hideHelpCards() {
    // The answer holds for every built-in option asked for by this call, whatever its name, until
    // it is cleared below.
    QCOMPARE(command("answer main_get_buildin_option \"Y\""), std::string("ok"));
    command("system-error broken");
    {
      DesktopHomePage page(*app_);
      // An absent card cannot be polled for, so the page gets a second and a half to show one by
      // mistake.
      QTest::qWait(1500);
      QVERIFY(!find<QLabel>(page.helpCards(), "cardContent"));
    }
    // The command without a text takes the error away. The page before it is already gone with its
    // block, so the daemon card below is shown by a page that never knew the error.
    command("system-error");
    command("permission installed Y");
    command("permission daemon N");
    {
      DesktopHomePage page(*app_);
      QTRY_COMPARE(find<QLabel>(page.helpCards(), "cardContent") ? find<QLabel>(page.helpCards(), "cardContent")->text() : QString(),
                   translate(*app_, "install_daemon_tip"));
    }
    // restore() leaves scripted answers in place, so this one has to be cleared here or the later
    // tests would still read "Y".
    QCOMPARE(command("clear main_get_buildin_option"), std::string("ok"));
    restore();
  }

  void buildKinds() {
    // The flags are set before a page is built, and each page lives in a block of its own, so that
    // none is alive when the flags change to the next kind.
    qputenv("KR_STANDIN_FLAGS", "incoming_only");
    {
      DesktopHomePage page(*app_);
      // Without a connection page the status line moves to the left pane, so page.statusLine()
      // exists here. In the outgoing kind further down neither place has one.
      QVERIFY(!page.connectionPage());
      QCOMPARE(page.leftPane()->width(), 280);
      QVERIFY(page.statusLine());
      QVERIFY(page.idField());
      QTRY_VERIFY(find<QPushButton>(page.helpCards(), "quitButton"));
    }
    {
      // Everything of the column fits the window the fit makes: nothing hangs over its edge.
      imcomingOnlyHomeSize(*app_) = QSize();
      // An empty QSize is not valid, so resetting the stored size above lets isValid() below tell
      // that a fit has really run in this window.
      QWidget window;
      auto* tabs = new DesktopTabPage(*app_, &window);
      tabs->resize(282, 440);
      window.resize(282, 440);
      window.show();
      DesktopHomePage& page = *tabs->home();
      auto* column = find<QWidget>(page.leftPane(), "homeLeftColumn");
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      // Waits for the button to exist and then to have a width, since the measures below mean
      // something only for a column that is laid out.
      QTRY_VERIFY(find<QPushButton>(page.helpCards(), "quitButton"));
      QTRY_VERIFY(find<QPushButton>(page.helpCards(), "quitButton")->width() > 0);
      // The window fit measures the column without taking it out of its pane's layout.
      QTRY_VERIFY(imcomingOnlyHomeSize(*app_).isValid());
      QCOMPARE(imcomingOnlyHomeSize(*app_).width(), 280);
      QCoreApplication::processEvents();
      // Had the fit taken the column out of the pane's layout, the column would no longer follow
      // the pane's width.
      QCOMPARE(column->width(), page.leftPane()->width());
      // Maps the right edge of each widget into the window's coordinates, as each sits at its own
      // depth. On failure the name of the one that sticks out is printed.
      for (QWidget* w : std::initializer_list<QWidget*>{find<QPushButton>(page.helpCards(), "quitButton"),
                                                        page.statusLine(), find<QWidget>(column, "idSettings")})
        QVERIFY2(w->mapTo(&window, QPoint(w->width(), 0)).x() <= window.width(), qPrintable(w->objectName()));
    }
    qputenv("KR_STANDIN_FLAGS", "outgoing_only");
    // Set to check that this kind, which drops the boards for the ID and the password, still shows
    // a permission card.
    command("permission input N");
    {
      DesktopHomePage page(*app_);
      QVERIFY(page.connectionPage());
      QVERIFY(!page.idField());
      QVERIFY(!page.passwordField());
      QVERIFY(!page.statusLine());
      QVERIFY(!page.connectionPage()->statusLine());
      QVERIFY(page.settingsGear());
      // The gear keeps to the pane's lower left corner as the window grows.
      page.resize(720, 480);
      page.show();
      for (int h : {480, 640}) {
        // QRect's bottom is one less than its lower edge, so a point of (0, 1) is added. In a pane
        // 480 high the edge must lie at 474, where bottomLeft() says 473, and 12 from the left.
        page.resize(720, h);
        QTRY_COMPARE(page.settingsGear()->geometry().bottomLeft() + QPoint(0, 1),
                     QPoint(12, page.leftPane()->height() - 6));
      }
      QCOMPARE(find<QLabel>(page.leftPane(), "deskTip")->text(), translate(*app_, "outgoing_only_desk_tip"));
      QTRY_VERIFY(find<QLabel>(page.helpCards(), "cardContent"));
      QCOMPARE(find<QLabel>(page.helpCards(), "cardContent")->text(), translate(*app_, "config_input"));
    }
    qputenv("KR_STANDIN_FLAGS", "disable_settings");
    {
      DesktopHomePage page(*app_);
      QVERIFY(!page.editPasswordButton());
    }
    // The variable belongs to the process, so it would shape every page built by the later tests.
    qunsetenv("KR_STANDIN_FLAGS");
    restore();
  }

  // In the pseudo-locale every text of the main window is its key in brackets; the ID and
  // the password are not texts to translate.
  void pseudoLocale() {
    // The language is set and confirmed before the window below is built, so its texts are
    // translated in the pseudo-locale from the start.
    auto set = app_->platformFFI().bind().mainSetLocalOption("lang", "xx");
    QVERIFY(QTest::qWaitFor([&] { return set.isReady(); }, 5000));
    QWidget window;
    window.resize(1000, 640);
    auto* page = new DesktopTabPage(*app_, &window);
    page->resize(1000, 640);
    window.show();
    // Waits until the ID has arrived, and checks that it is shown as it is, without brackets.
    QTRY_VERIFY(!page->home()->idField()->text().isEmpty() && !page->home()->idField()->text().startsWith("[["));
    QTRY_VERIFY(page->home()->connectionPage()->statusLine()->textLabel()->text().startsWith("[["));
    // Opens the settings as well, so that their texts are among the widgets gone through below.
    page->onAddSetting(SettingsTabKey::general);
    QStringList plain;
    // Collects the texts instead of failing on the first one, each with the kind and name of its
    // widget, so that one run lists everything left untranslated.
    auto check = [&](const QString& text, const QString& where) {
      // Glyphs (the refresh arrow, the "?") are no texts.
      const bool letters = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
      if (letters && !text.contains("[[")) plain << where + ": " + text;
    };
    // isVisibleTo asks whether the label would show if the page did, which leaves out labels
    // hidden on purpose. The tooltips further down are checked for hidden buttons too.
    for (auto* l : page->findChildren<QLabel*>())
      if (l->objectName() != "idInputTip" && l->isVisibleTo(page)) check(l->text(), "label " + l->objectName());
    for (auto* b : page->findChildren<QPushButton*>())
      if (b->isVisibleTo(page)) check(b->text(), "button " + b->objectName());
    for (auto* b : page->findChildren<QToolButton*>()) check(b->toolTip(), "tooltip " + b->objectName());
    for (auto* e : page->findChildren<QLineEdit*>())
      if (e != page->home()->idField() && e != page->home()->passwordField())
        check(e->placeholderText(), "hint " + e->objectName());
    // What the strip shows: translated once, so "[[Home]]", never "[[[[Home]]]]".
    QTRY_COMPARE(page->shell()->strip()->items().size(), 2);
    for (const auto& item : page->shell()->strip()->items()) {
      check(item.text, "tab");
      QVERIFY2(!item.text.startsWith("[[[["), qPrintable(item.text));
    }
    check(page->settingsButton()->tooltipText(), "tail");
    // The language is put back before the collected texts are judged. A failure in the last line
    // returns from the test at once and would otherwise leave the later tests in the
    // pseudo-locale.
    auto reset = app_->platformFFI().bind().mainSetLocalOption("lang", "");
    QVERIFY(QTest::qWaitFor([&] { return reset.isReady(); }, 5000));
    QVERIFY2(plain.isEmpty(), qPrintable(plain.join("\n")));
  }

  // Calls of the wrong form fail back to the caller; the connect map's password is hidden
  // in the log line.
  void handlerWrongForms_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("arg");
    QTest::addColumn<bool>("ok");
    // A connect call of the right form: the flags are real booleans, and the last three settings
    // may be null. The maps below are copies with one thing broken in each, so a failure points to
    // that one field.
    const QVariantMap good{{"id", "123456789"}, {"isFileTransfer", false}, {"isViewCamera", false},
                           {"isTerminal", false}, {"isTcpTunneling", false}, {"isRDP", false},
                           {"password", "demo"}, {"forceRelay", QVariant()}, {"connToken", QVariant()},
                           {"isSharedPassword", QVariant()}};
    QVariantMap noFlag = good;
    noFlag.remove("isRDP");
    QVariantMap textFlag = good;
    textFlag["isTerminal"] = "false";
    QVariantMap numberPassword = good;
    numberPassword["password"] = 5;
    QTest::newRow("show text") << "show" << QVariant("3") << false;
    QTest::newRow("show no id") << "show" << QVariant(QVariantMap{{"x", 1}}) << false;
    QTest::newRow("hide text id") << "hide" << QVariant(QVariantMap{{"id", "3"}}) << false;
    // A well-formed call succeeds even though this test opens no window 9. The rows judge the form
    // of the arguments.
    QTest::newRow("hide") << "hide" << QVariant(QVariantMap{{"id", 9}}) << true;
    QTest::newRow("connect") << "connect" << QVariant(good) << true;
    QTest::newRow("connect flag missing") << "connect" << QVariant(noFlag) << false;
    QTest::newRow("connect flag text") << "connect" << QVariant(textFlag) << false;
    QTest::newRow("connect password number") << "connect" << QVariant(numberPassword) << false;
    QTest::newRow("connect not a map") << "connect" << QVariant("123") << false;
    QTest::newRow("bump_mouse") << "bump_mouse" << QVariant(QVariantMap{{"dx", 1}, {"dy", -2}}) << true;
    QTest::newRow("bump_mouse text") << "bump_mouse" << QVariant(QVariantMap{{"dx", "1"}, {"dy", 2}}) << false;
    QTest::newRow("monitor not json") << "open_monitor_session" << QVariant("{") << false;
    QTest::newRow("monitor missing") << "open_monitor_session" << QVariant(R"({"window_id":1})") << false;
    // A method the handler does not know is answered with success, unlike a known one with wrong
    // arguments.
    QTest::newRow("unknown") << "no_such_method" << QVariant(1) << true;
  }
  void handlerWrongForms() {
    QFETCH(QString, method);
    QFETCH(QVariant, arg);
    QFETCH(bool, ok);
    bool replied = false, gotOk = false;
    // The reply writes into locals of this function, so the test stays in the wait below until it
    // has come.
    host_->hub().invoke(0, method, arg, 7, [&](bool k, const QVariant&) {
      replied = true;
      gotOk = k;
    });
    QTRY_VERIFY_WITH_TIMEOUT(replied, 20000);
    QCOMPARE(gotOk, ok);
    // bump_mouse leaves no line in the log, whether its form is right or wrong. The other methods
    // leave exactly one each, and that includes the calls that fail.
    if (method == "bump_mouse") {
      QCOMPARE(g_log.filter("[Main] call bump_mouse").size(), 0);
    } else {
      QCOMPARE(g_log.filter("[Main] call " + method + " with args").size(), 1);
    }
    // "demo" is the password in the connect maps. It must be missing from every captured line,
    // also when the call was turned down for another field.
    for (const QString& line : g_log) QVERIFY2(!line.contains("demo"), qPrintable(line));
  }

  // The login dialogs of a session, on a dialog manager of their own.
  void passwordDialog() {
    Dialogs d(*app_);
    // The answer is set before the dialog opens, because the box takes its first state from it.
    QCOMPARE(standin_set_answer("session_get_remember", "true"), 0);
    enterPasswordDialog(d.env());
    QTRY_VERIFY(d.dialog());
    auto* remember = find<QCheckBox>(d.dialog(), "krRememberPassword");
    QVERIFY(remember && remember->isChecked());
    auto* pw = d.dialog()->findChild<PasswordWidget*>("krPassword");
    QVERIFY(pw);
    QTRY_VERIFY(pw->edit()->hasFocus());
    QVERIFY(!find<QWidget>(d.dialog(), "krUsernameEdit"));
    // An empty password sends nothing and keeps the dialog.
    find<QPushButton>(d.dialog(), "OK")->click();
    QVERIFY(d.dialog());
    QCOMPARE(calls("session_login").size(), size_t(0));
    // The blanks around the password are typed on purpose: "  secret " must reach the core as
    // "secret".
    QTest::keyClicks(pw->edit(), "  secret ");
    remember->setChecked(false);
    QTest::keyClick(pw->edit(), Qt::Key_Return);
    QTRY_COMPARE(calls("session_login").size(), size_t(1));
    // The arguments are the session, the system account's name and password, the session password
    // and the remember flag. The last one is false because the box was unticked, although it began
    // ticked.
    QCOMPARE(calls("session_login")[0]["args"], json::array({d.sid(), "", "", "secret", false}));
    QVERIFY(d.loadingShown());
    standin_clear_answer("session_get_remember");
  }

  void osAccountDialog_data() {
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("canRemember");
    QTest::addColumn<bool>("tick");
    QTest::newRow("remembered") << "login_linux_tip" << true << true;
    QTest::newRow("not remembered") << "login_linux_tip" << true << false;
    // Where remembering is not offered the box is missing altogether, not just disabled.
    QTest::newRow("terminal admin") << "terminal-admin-login-tip" << false << false;
  }
  void osAccountDialog() {
    QFETCH(QString, tip);
    QFETCH(bool, canRemember);
    QFETCH(bool, tick);
    Dialogs d(*app_);
    enterUserLoginDialog(d.env(), tip, canRemember);
    QTRY_VERIFY(d.dialog());
    QCOMPARE(bool(find<QCheckBox>(d.dialog(), "krRememberAccount")), canRemember);
    // The description equals the bare key because Dialogs gives its manager a translate function
    // that returns the key unchanged.
    QCOMPARE(find<QLabel>(d.dialog(), "krDescription")->text(), tip);
    auto* user = find<DialogTextField>(d.dialog(), "krUsername");
    QTRY_VERIFY(user->edit()->hasFocus());
    // Three blanks count as an empty name: the error appears and nothing is sent.
    QTest::keyClicks(user->edit(), "   ");
    find<QPushButton>(d.dialog(), "OK")->click();
    QCOMPARE(user->errorText(), std::optional<QString>("Empty Username"));
    QCOMPARE(calls("session_login").size(), size_t(0));
    // Typed behind the three blanks, so the field holds "   kr" while the login below must carry
    // "kr". The system password "pw " loses its blank in the same way.
    QTest::keyClicks(user->edit(), "kr");
    QCOMPARE(user->errorText(), std::nullopt);
    auto* osPw = d.dialog()->findChild<PasswordWidget*>("krOsPassword");
    QTest::keyClicks(osPw->edit(), "pw ");
    if (tick) find<QCheckBox>(d.dialog(), "krRememberAccount")->setChecked(true);
    find<QPushButton>(d.dialog(), "OK")->click();
    QTRY_COMPARE(calls("session_login").size(), size_t(1));
    // The remember flag is false even in the ticked row. Here the tick means storing the account
    // as peer options, not remembering the session password.
    QCOMPARE(calls("session_login")[0]["args"], json::array({d.sid(), "kr", "pw", "", false}));
    // The account goes to the peer options first, and only when ticked.
    journal_.pull();
    std::vector<std::string> order;
    // Keeps just the two kinds of call that matter, in the order they were made, so unrelated
    // calls between them do not disturb the comparison.
    for (const auto& e : journal_.entries)
      if (e["call"] == "session_peer_option" || e["call"] == "session_login") order.push_back(e["call"]);
    if (tick) {
      QCOMPARE(order, (std::vector<std::string>{"session_peer_option", "session_peer_option", "session_login"}));
      QCOMPARE(calls("session_peer_option")[0]["args"], json::array({d.sid(), "os-username", "kr"}));
      QCOMPARE(calls("session_peer_option")[1]["args"], json::array({d.sid(), "os-password", "pw"}));
    } else {
      QCOMPARE(order, std::vector<std::string>{"session_login"});
    }
  }

  void combinedDialogOrder() {
    Dialogs d(*app_);
    enterUserLoginAndPasswordDialog(d.env(), "login_linux_tip", true);
    QTRY_VERIFY(d.dialog());
    auto* user = find<DialogTextField>(d.dialog(), "krUsername");
    auto* pw = d.dialog()->findChild<PasswordWidget*>("krPassword");
    auto* osPw = d.dialog()->findChild<PasswordWidget*>("krOsPassword");
    QVERIFY(user && pw && osPw);
    // Maps each field's top into the dialog, so the heights can be compared however deep the
    // fields are nested.
    auto y = [&](QWidget* w) { return w->mapTo(d.dialog(), QPoint()).y(); };
    QVERIFY(y(user) < y(osPw));
    QVERIFY(y(osPw) < y(pw));
    QTRY_VERIFY(user->edit()->hasFocus());
  }

  void twoFactorDialog_data() {
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<bool>("tick");
    QTest::newRow("trust offered") << "true" << true;
    QTest::newRow("trust not offered") << "false" << false;
  }
  void twoFactorDialog() {
    QFETCH(QString, trusted);
    QFETCH(bool, tick);
    // The core's answer decides whether the dialog has the box at all, so it is set before the
    // dialog is opened.
    QCOMPARE(standin_set_answer("session_get_enable_trusted_devices", trusted.toUtf8().constData()), 0);
    Dialogs d(*app_);
    enter2FaDialog(d.env());
    QTRY_VERIFY(d.dialog());
    auto* field = d.dialog()->findChild<Dialog2FaField*>();
    auto* ok = find<QPushButton>(d.dialog(), "OK");
    QCOMPARE(bool(find<QCheckBox>(d.dialog(), "krTrustDevice")), trusted == "true");
    // OK follows the count of digits: five leave it disabled, the sixth enables it, and the three
    // set further down disable it again.
    QTest::keyClicks(field->edit(), "12345");
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(field->edit(), "6");
    QVERIFY(ok->isEnabled());
    // Six digits send nothing by themselves.
    QTest::qWait(100);
    QCOMPARE(calls("session_send2fa").size(), size_t(0));
    field->edit()->setText("123");
    QVERIFY(!ok->isEnabled());
    if (tick) find<QCheckBox>(d.dialog(), "krTrustDevice")->setChecked(true);
    // Return does not go through the button: "123" is sent although OK is disabled. The third
    // argument is the tick, and false where the box was not offered.
    QTest::keyClick(field->edit(), Qt::Key_Return);
    QTRY_COMPARE(calls("session_send2fa").size(), size_t(1));
    QCOMPARE(calls("session_send2fa")[0]["args"], json::array({d.sid(), "123", tick}));
    QVERIFY(d.loadingShown());
    standin_clear_answer("session_get_enable_trusted_devices");
  }

  // The field keeps the digits of what is pasted or typed, and a "must be 6 digits" line from
  // a longer code goes once six digits stand.
  void twoFactorFieldFiltersAndClears() {
    Dialogs d(*app_);
    enter2FaDialog(d.env());
    QTRY_VERIFY(d.dialog());
    auto* field = d.dialog()->findChild<Dialog2FaField*>();
    auto* ok = find<QPushButton>(d.dialog(), "OK");
    field->edit()->setFocus();
    // insert puts the whole text in at once, as pasting does. The blank is filtered out, so six
    // digits stand and OK is enabled.
    field->edit()->insert("123 456");
    QCOMPARE(field->text(), QString("123456"));
    QVERIFY(ok->isEnabled());
    // A seventh digit is kept, not refused. It brings up the error and disables OK until Backspace
    // leaves six.
    QTest::keyClicks(field->edit(), "7");
    QCOMPARE(field->field()->errorText(), std::optional<QString>("2FA code must be 6 digits."));
    QVERIFY(!ok->isEnabled());
    QTest::keyClick(field->edit(), Qt::Key_Backspace);
    QCOMPARE(field->text(), QString("123456"));
    QCOMPARE(field->field()->errorText(), std::nullopt);
    QVERIFY(ok->isEnabled());
    field->edit()->clear();
    // Letters and the dash go, and the digits stay in their order: "a1-2b3" leaves 123.
    field->edit()->insert("a1-2b3");
    QCOMPARE(field->text(), QString("123"));
  }

  // The peer refuses an answer: the dialog asked again says why (in the user's words), and
  // an account dialog starts with the user name typed before.
  void refusedAnswersAskAgainWithTheReason() {
    Dialogs d(*app_);
    // Builds the request a session event would make. It holds plain pointers into d, so d has to
    // outlive the dialogs opened with it; the text is the reason shown, and empty means a first
    // ask.
    auto request = [&](const char* name, const char* type, const char* text) {
      ConnectDialogRequest r;
      r.name = name;
      r.sessionId = d.ffi->sessionId;
      r.box = MsgBoxEvent{type, "", text, "", false};
      r.args.tip = "login_linux_tip";
      r.dialogManager = d.dm.get();
      r.ffi = d.ffi.get();
      r.closeConnection = [&d] { ++d.closed; };
      return r;
    };
    QVERIFY(openConnectDialog(request("enterUserLoginDialog", "session-login", "")));
    QTRY_VERIFY(d.dialog() && find<DialogTextField>(d.dialog(), "krUsername"));
    auto* user = find<DialogTextField>(d.dialog(), "krUsername");
    QCOMPARE(user->errorText(), std::nullopt);
    QVERIFY(user->edit()->text().isEmpty());
    // The name is typed with blanks around it and comes back as "kr" in the second dialog. The
    // password typed next to it does not come back.
    QTest::keyClicks(user->edit(), " kr ");
    QTest::keyClicks(d.dialog()->findChild<PasswordWidget*>("krOsPassword")->edit(), "nope");
    find<QPushButton>(d.dialog(), "OK")->click();
    QTRY_VERIFY(d.loadingShown());
    QVERIFY(openConnectDialog(request("enterUserLoginDialog", "session-re-login", "Wrong user name or password")));
    // The login shows the loading dialog in between, so the test waits for one that has the user
    // name field again and looks the field up anew.
    QTRY_VERIFY(d.dialog() && find<DialogTextField>(d.dialog(), "krUsername"));
    user = find<DialogTextField>(d.dialog(), "krUsername");
    QCOMPARE(user->edit()->text(), QString("kr"));
    QCOMPARE(user->errorText(), std::optional<QString>(translate(*app_, "Wrong user name or password")));
    QVERIFY(d.dialog()->findChild<PasswordWidget*>("krOsPassword")->edit()->text().isEmpty());
    // The next keystroke takes the reason away.
    QTest::keyClicks(user->edit(), "x");
    QCOMPARE(user->errorText(), std::nullopt);

    QVERIFY(openConnectDialog(request("enter2FaDialog", "input-2fa", "Wrong 2FA Code")));
    QTRY_VERIFY(d.dialog() && d.dialog()->findChild<Dialog2FaField*>());
    // A QPointer turns null when its widget is destroyed. The wait further down can therefore tell
    // the new dialog's field from this one, whether or not the old one is already gone.
    QPointer<Dialog2FaField> code = d.dialog()->findChild<Dialog2FaField*>();
    QCOMPARE(code->field()->errorText(), std::optional<QString>(translate(*app_, "Wrong 2FA Code")));
    QTest::keyClicks(code->edit(), "1");
    QCOMPARE(code->field()->errorText(), std::nullopt);
    // A first ask has no reason.
    QVERIFY(openConnectDialog(request("enter2FaDialog", "input-2fa", "")));
    QTRY_VERIFY(d.dialog() && d.dialog()->findChild<Dialog2FaField*>() && d.dialog()->findChild<Dialog2FaField*>() != code.data());
    QCOMPARE(d.dialog()->findChild<Dialog2FaField*>()->field()->errorText(), std::nullopt);
  }

  void wrongPasswordRetryReadsRememberAgain() {
    Dialogs d(*app_);
    wrongPasswordDialog(d.env(), "re-input-password", "Password Required", "Wrong Password");
    QTRY_VERIFY(d.dialog());
    // Counted before Retry, since opening the first dialog may have asked already. The answer
    // changes to true only now, so a ticked box afterwards comes from a fresh read.
    const size_t before = calls("session_get_remember").size();
    QCOMPARE(standin_set_answer("session_get_remember", "true"), 0);
    find<QPushButton>(d.dialog(), "Retry")->click();
    QTRY_VERIFY(d.dialog() && d.dialog()->findChild<PasswordWidget*>("krPassword"));
    QCOMPARE(calls("session_get_remember").size(), before + 1);
    QVERIFY(d.dialog()->findChild<PasswordWidget*>("krPassword")->edit()->text().isEmpty());
    QVERIFY(find<QCheckBox>(d.dialog(), "krRememberPassword")->isChecked());
    // Cancel ends the session's tab.
    find<QPushButton>(d.dialog(), "Cancel")->click();
    // The environment's close callback counts its calls, so 1 means that Cancel ended the session
    // exactly once.
    QCOMPARE(d.closed, 1);
    standin_clear_answer("session_get_remember");
  }

  void waitAcceptDialog() {
    Dialogs d(*app_);
    showWaitAcceptDialog(d.env(), "wait-remote-accept-nook", "Prompt", "Waiting");
    QTRY_VERIFY(d.dialog());
    auto* dialog = d.dialog()->findChild<CustomAlertDialog*>();
    QVERIFY(dialog);
    // Return must do nothing here, so that a key pressed by chance does not end the wait. Escape
    // is the key that closes the connection.
    QTest::keyClick(dialog, Qt::Key_Return);
    QCOMPARE(d.closed, 0);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCOMPARE(d.closed, 1);
  }

 private:
  // The stand-in back to no error, every permission granted, not installed, running.
  void restore() {
    // Scripted answers, the connect status, the language and the environment flags are not reset
    // here; a test that changes one of them puts it back itself.
    for (const char* c : {"system-error", "permission screen Y", "permission accessibility Y", "permission input Y",
                          "permission daemon Y", "permission installed N"})
      QCOMPARE(command(c), std::string("ok"));
    // Waited for, because a page built right after this would otherwise still read the old stop
    // flag.
    auto f = app_->platformFFI().bind().mainSetOption("stop-service", "");
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 5000));
  }

  // A dialog manager over a window of its own, with a session of the stand-in core.
  struct Dialogs {
    explicit Dialogs(AppInstance& app) {
      window.resize(700, 500);
      layer = std::make_unique<OverlayHost>(&window);
      DialogEnv e;
      // Returns the key as the text, so checks on texts made by the manager do not depend on the
      // language.
      e.translate = [](const QString& k) { return k; };
      // The function captures the plain pointer, not this. The layer is owned here and lives
      // longer than the manager that calls it.
      OverlayHost* l = layer.get();
      e.navigatorOverlay = [l] { return l; };
      dm = std::make_unique<OverlayDialogManager>(e);
      SessionServices s;
      // The session talks to the core through the app's own bridge, so its calls end up in the
      // journal the tests read.
      s.bridge = &app.platformFFI().bind();
      ffi = std::make_unique<FFI>(s);
      window.show();
      // The focus checks in the dialog tests need an active window. The result is ignored, and a
      // window that stays inactive shows up in those checks instead.
      window.activateWindow();
      (void)QTest::qWaitForWindowActive(&window);
    }
    // Hands out plain pointers and a callback on this object, so it must stay where it is and
    // outlive the dialogs opened with it.
    ConnectDialogEnv env() {
      return {ffi->sessionId, dm.get(), ffi.get(), [this] { ++closed; }, QString()};
    }
    // The calls in the journal carry the session ID without braces, so it is written in the same
    // form here.
    std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
    // The dialog shown last, if any.
    QWidget* dialog() const {
      const QStringList tags = dm->tags();
      return tags.isEmpty() ? nullptr : dm->entryOf(tags.last());
    }
    // Recognises the loading dialog by its text, in the newest dialog alone. It gives false while
    // no dialog is open, so it can be polled.
    bool loadingShown() const {
      QWidget* w = dialog();
      if (!w) return false;
      for (auto* l : w->findChildren<QLabel*>())
        if (l->text() == "Logging in...") return true;
      return false;
    }
    // Members are destroyed from the last to the first: the session, then the manager, then the
    // layer it draws on, and the window at the end. Reordering them would leave one holding a
    // pointer to something already gone.
    QWidget window;
    std::unique_ptr<OverlayHost> layer;
    std::unique_ptr<OverlayDialogManager> dm;
    std::unique_ptr<FFI> ffi;
    int closed = 0;
  };
};

// Makes the Qt application object and runs the slots in it; initTestCase then starts the app's
// instance inside that same process. The .moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(HomeWindowTest)
#include "home_window_test.moc"
