// A remote-desktop window started the way the host starts it, against the real host services
// and the stand-in core: the window keeps its session count and the per-peer states its
// pages and toolbar read, so the display menu offers to fit the window to the remote screen
// only while the window shows one session.
#include <QtTest>

#include <QMenu>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "loaded_waits.h"
#include "app_in_process.h"
#include "common/dialog_manager.h"
#include "common/shared_state.h"
#include "host_services_impl.h"
#include "kestrune/host_services.h"
#include "models/canvas_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "runtime/observable.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/session_view.h"
#include "session/toolbar/display_menu.h"
#include "session/toolbar/display_toggles.h"
#include "standin_control.h"
#include "instance/app_instance.h"
#include "startup/startup.h"
#include "windows/desktop_tab.h"
#include "windows/popup_menu.h"
#include "windows/tab_window.h"
#include "menu_actions.h"

using namespace kestrune;
using namespace kestrune::toolbar;

namespace {

bool hasAction(QMenu* m, const QString& text) { return test::action(m, text) != nullptr; }

}  // namespace

class RemoteWindowTest : public QObject {
  Q_OBJECT

  test::Hosts hosts_;

  HostServicesImpl& newHost() { return hosts_.newHost(); }

  AppInstance* start(HostServicesImpl& host, const QStringList& launchArgs) {
    return test::startInstance(host, launchArgs);
  }

  static AppInstance* remoteWindow() { return test::firstInstanceOf(WindowType::RemoteDesktop); }

  // The remote window that a start with "--connect <peer>" opens (an earlier test's may still
  // be there); none when it did not come.
  AppInstance* connectTo(HostServicesImpl& host, const QString& peer) {
    const qsizetype before = AppInstance::all().size();
    if (!start(host, {"--connect", peer})) return nullptr;
    AppInstance* app = nullptr;
    (void)QTest::qWaitFor([&] {
      for (AppInstance* a : AppInstance::all().mid(before))
        if (a->kLaunchWindowType == WindowType::RemoteDesktop) app = a;
      return app != nullptr;
    }, 30000);
    return app;
  }

  static TabWindow* tabsOf(AppInstance* a) { return a && a->shell() ? a->shell()->findChild<TabWindow*>() : nullptr; }

  // The current tab's page once its first picture is on screen.
  static RemotePage* shownPage(TabWindow* tabs) {
    if (!tabs || tabs->currentIndex() < 0) return nullptr;
    auto* page = qobject_cast<RemotePage*>(tabs->tabs()[tabs->currentIndex()].page.data());
    if (!page || page->ffi().imageModel->framesShown() < 1 || !page->ffi().ffiModel->pi.isSet) return nullptr;
    return page;
  }

  // Opens the page's display menu as its toolbar button does and waits for the entries. The
  // toolbar rebuilds its row as the session's facts come in; a menu gone with its row is
  // opened again from the new one.
  static QMenu* openDisplayMenu(RemotePage* page) {
    QPointer<DisplayMenu> menu;
    int before = 0;
    const bool built = QTest::qWaitFor([&] {
      if (menu && menu->popup()->isVisible()) return menu->builds() > before;
      for (auto* m : page->findChildren<DisplayMenu*>())
        if (m->isVisible()) menu = m;
      if (!menu) return false;
      before = menu->builds();
      menu->popup()->popup(menu->mapToGlobal(QPoint(0, menu->height())));
      return false;
    }, 60000);
    return built && menu ? menu->popup() : nullptr;
  }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    standin_reset();
  }

  void adjustWindowOnlyWithOneTab() {
    QCOMPARE(standin_set_answer("session_get_view_style", "\"original\""), 0);
    HostServicesImpl& host = newHost();
    QVERIFY(start(host, {"--connect", "530000001"}));
    AppInstance* app = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (app = remoteWindow()) != nullptr; }, 30000));
    TabWindow* tabs = nullptr;
    RemotePage* page = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (page = shownPage(tabs = tabsOf(app))) != nullptr; }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(page->sessionView()->canvas->viewStyle().style, QString("original"), 60000);

    // The window's own registry holds the count and the peer's states.
    QCOMPARE(RemoteCountState::find(app->registry())->get(), 1);
    QVERIFY(app->registry().isRegistered<Obs<bool>>(ShowRemoteCursorState::tag("530000001")));

    // A privacy-mode switch from the menu is what the pages look at before renewing dialogs.
    const QDateTime switched = QDateTime::currentDateTimeUtc().addSecs(-5);
    setTogglePrivacyModeTime(app->registry(), switched);
    QCOMPARE(PrivacyModeToggleTime::of(app->registry())->at, switched);

    QMenu* menu = openDisplayMenu(page);
    QVERIFY(menu);
    QVERIFY(hasAction(menu, "Adjust Window"));
    menu->hide();

    // Several window sizes before the loop turns: one new view style, for the last size.
    auto* updater = page->imageView()->findChild<ViewStyleUpdater*>();
    QVERIFY(updater);
    QTRY_VERIFY_WITH_TIMEOUT(!updater->pending(), 60000);
    const int updates = updater->updates();
    app->shell()->resize(700, 500);
    app->shell()->resize(720, 520);
    app->shell()->resize(760, 540);
    QTRY_VERIFY_WITH_TIMEOUT(updater->updates() > updates && !updater->pending(), 60000);
    QCOMPARE(updater->updates(), updates + 1);
    QCOMPARE(updater->lastSize(), QSizeF(page->imageView()->size()));

    // A second session in the same window: no fitting the window to either screen.
    QVariant reply;
    bool answered = false;
    host.hub().invoke(app->windowId(), "new_remote_desktop", QString(R"({"id":"530000002"})"), 0,
                      [&](bool, const QVariant& v) {
                        answered = true;
                        reply = v;
                      });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabs().size(), qsizetype(2), 60000);
    QCOMPARE(RemoteCountState::find(app->registry())->get(), 2);
    RemotePage* second = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (second = shownPage(tabs)) != nullptr && second != page; }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(second->sessionView()->canvas->viewStyle().style, QString("original"), 60000);
    menu = openDisplayMenu(second);
    QVERIFY(menu);
    QVERIFY(hasAction(menu, "Scale original"));
    QVERIFY(!hasAction(menu, "Adjust Window"));
    menu->hide();

    // Back to one: offered again.
    tabs->closeBy(QString("530000002"));
    QCOMPARE(RemoteCountState::find(app->registry())->get(), 1);
    QVERIFY(QTest::qWaitFor([&] { return shownPage(tabs) == page; }, 60000));
    menu = openDisplayMenu(page);
    QVERIFY(menu);
    QVERIFY(hasAction(menu, "Adjust Window"));
    menu->hide();
    tabs->closeBy(std::nullopt);
  }

  // The tab menu per platform, permissions, view-only, Ctrl+Alt+Del support and tab count.
  void tabMenuEntries() {
    HostServicesImpl& host = newHost();
    AppInstance* app = connectTo(host, "530000001");
    QVERIFY(app);
    TabWindow* tabs = nullptr;
    RemotePage* page = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (page = shownPage(tabs = tabsOf(app))) != nullptr; }, 30000));
    FfiModel& m = *page->ffi().ffiModel;
    const QStringList head{"Hide Toolbar"}, tail{"Copy Fingerprint", "Close"};
    const QString move = "Move tab to new window", restart = "Restart remote device", lock = "Insert Lock",
                  cad = "Insert Ctrl + Alt + Del";
    struct Row {
      const char* platform;
      bool restartAllowed, keyboard, viewOnly, sas;
      int tabs;
      QStringList middle;
    };
    const std::vector<Row> rows{
        {"Windows", true, true, false, false, 1, {restart, lock}},
        {"Windows", true, true, false, true, 1, {restart, lock, cad}},
        {"Linux", true, true, false, false, 1, {restart, lock, cad}},
        {"Mac OS", true, true, false, false, 1, {restart, lock}},
        {"Mac OS", true, true, false, true, 1, {restart, lock, cad}},
        {"Android", true, true, false, true, 1, {lock, cad}},
        {"Linux", false, true, false, false, 1, {lock, cad}},
        {"Linux", true, false, false, false, 1, {restart}},
        {"Linux", true, true, true, false, 1, {restart}},
        {"Windows", true, true, false, false, 2, {move, restart, lock}},
    };
    for (const Row& r : rows) {
      if (r.tabs == 2 && tabs->tabs().size() == 1) {
        bool answered = false;
        host.hub().invoke(app->windowId(), "new_remote_desktop", QString(R"({"id":"530000002"})"), 0,
                          [&](bool, const QVariant&) { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabs().size(), qsizetype(2), 60000);
      }
      m.pi.platform = r.platform;
      m.pi.sasEnabled = r.sas;
      m.permissions["restart"] = r.restartAllowed;
      m.permissions["keyboard"] = r.keyboard;
      m.viewOnly = r.viewOnly;
      TabStrip* strip = tabs->shell()->strip();
      QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(0).center());
      QWidget* menu = attachedMenu(tabs);
      QVERIFY(menu);
      const QString row = QString("%1 restart=%2 keyboard=%3 viewOnly=%4 sas=%5 tabs=%6")
                              .arg(r.platform)
                              .arg(r.restartAllowed)
                              .arg(r.keyboard)
                              .arg(r.viewOnly)
                              .arg(r.sas)
                              .arg(r.tabs);
      const QStringList texts = test::popupTexts(menu);
      QVERIFY2(texts == head + r.middle + tail, qPrintable(row + ": " + texts.join(", ")));
      QTest::keyClick(menu, Qt::Key_Escape);
      QTRY_VERIFY(!attachedMenu(tabs));
    }
    while (!tabs->tabs().isEmpty()) tabs->closeBy(std::nullopt);
  }

  // "Restart remote device" and "Copy Fingerprint" close the tab's menu; a restart chosen in
  // the menu of a tab not shown brings that tab forward, where its question is.
  void tabMenuRowsCloseTheMenu() {
    HostServicesImpl& host = newHost();
    AppInstance* app = connectTo(host, "530000011");
    QVERIFY(app);
    TabWindow* tabs = nullptr;
    RemotePage* first = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (first = shownPage(tabs = tabsOf(app))) != nullptr; }, 30000));
    bool answered = false;
    host.hub().invoke(app->windowId(), "new_remote_desktop", QString(R"({"id":"530000012"})"), 0,
                      [&](bool, const QVariant&) { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
    RemotePage* second = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (second = shownPage(tabs)) != nullptr && second != first; }, 30000));
    // Its first picture is in (which takes the connecting dialogs away), then it is a Linux peer.
    QTRY_VERIFY_WITH_TIMEOUT(!second->ffi().ffiModel->waitingForFirstImage, 30000);
    second->ffi().ffiModel->pi.platform = "Linux";
    TabStrip* strip = tabs->shell()->strip();
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(0).center());
    QTRY_COMPARE(tabs->currentIndex(), 0);

    QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(1).center());
    QWidget* menu = attachedMenu(tabs);
    QVERIFY(menu);
    QWidget* row = test::popupEntry(menu, "Restart remote device");
    QVERIFY2(row, qPrintable(test::popupTexts(menu).join(", ")));
    test::clickRow(row);
    QTRY_VERIFY(!attachedMenu(tabs));
    QTRY_COMPARE(tabs->currentIndex(), 1);
    OverlayDialogManager& dm = second->dialogs().dialogManager();
    // The question stands over that tab's own page, the one now shown.
    const auto shownOverSecond = [&] {
      const QStringList shown = dm.tags();
      QWidget* entry = shown.isEmpty() ? nullptr : dm.entryOf(shown.last());
      return entry && second->isAncestorOf(entry) && entry->isVisible();
    };
    QTRY_VERIFY(shownOverSecond());
    QCOMPARE(tabs->currentIndex(), 1);
    dm.dismissAll();

    QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(1).center());
    menu = attachedMenu(tabs);
    QVERIFY(menu);
    row = test::popupEntry(menu, "Copy Fingerprint");
    QVERIFY(row);
    test::clickRow(row);
    QTRY_VERIFY(!attachedMenu(tabs));
    while (!tabs->tabs().isEmpty()) tabs->closeBy(std::nullopt);
  }
};

QTEST_MAIN(RemoteWindowTest)
#include "remote_window_test.moc"
