// A remote window's tabs and their toolbars: each tab's own toolbar flags, read from the
// stored pin when the tab is made, and the tab menu's switch that hides and shows the
// toolbar. Real tab window and window hub, an in-memory core, toolbars over fake sessions.
#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include "loaded_waits.h"
#include "fake_session.h"
#include "harness.h"
#include "menu_actions.h"
#include "session/toolbar/page_toolbar.h"
#include "session/toolbar/remote_toolbar.h"
#include "windows/desktop_tab.h"
#include "windows/popup_menu.h"

using namespace kestrune;
using namespace kestrune::toolbar;

class TabToolbarTest : public QObject {
  Q_OBJECT

  // One fake session per page, kept by the page.
  struct SessionHolder : QObject {
    FakeSession s;
  };

  // The toolbar flags of a tab, as the remote pages make them.
  static TabWindow::PageHooks stateHooks(TabWindow& tabs) {
    TabWindow::PageHooks h;
    WindowsCore* core = &tabs.manager().core();
    h.makeState = [core](const TabWindow::Tab&, QObject* parent) -> QObject* {
      return makeTabToolbarState(*core, parent);
    };
    return h;
  }

  static TabWindow::PageHooks hooks(TabWindow& tabs, QList<QPointer<ToolbarState>>& given) {
    TabWindow::PageHooks h = stateHooks(tabs);
    h.make = [&given](const TabWindow::Tab& tab, QWidget* parent) -> QWidget* {
      given << qobject_cast<ToolbarState*>(tab.pageState);
      auto* page = new QWidget(parent);
      page->resize(640, 360);
      auto* holder = new SessionHolder;
      holder->setParent(page);
      holder->s.id = tab.peerId;
      auto* bar = new RemoteToolbar(&holder->s, qobject_cast<ToolbarState*>(tab.pageState), {}, page);
      bar->setGeometry(0, 0, 640, 140);
      bar->start();
      return page;
    };
    h.tabMenu = [](const TabWindow::Tab& tab, MenuEntries& entries, std::function<void()> cancel) {
      addToolbarTabMenuEntry(entries, tab.page, {}, cancel);
    };
    return h;
  }

  static FakeSession& sessionOf(QWidget* page) { return page->findChild<SessionHolder*>()->s; }

  // Opens the tab's menu as a secondary press on the tab does, and returns it (null when
  // none opened).
  static QWidget* openTabMenu(TabWindow* tabs, int index) {
    TabStrip* strip = tabs->shell()->strip();
    QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(index).center());
    QTest::mouseRelease(strip, Qt::RightButton, {}, strip->tabRect(index).center());
    return attachedMenu(tabs);
  }

 private slots:
  void eachTabHasItsFlagsAndTheMenuHidesTheToolbar() {
    test::Harness h;
    h.prepareTabs = [](TabWindow& tabs) { tabs.setPageHooks(stateHooks(tabs)); };
    QVERIFY(test::finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
    QVERIFY(h.waitStarted(1));
    TabWindow* tabs = h.subs[1].tabs;
    QVERIFY(qobject_cast<ToolbarState*>(tabs->tabs().first().pageState));  // made with the first tab too
    QList<QPointer<ToolbarState>> given;
    tabs->setPageHooks(hooks(*tabs, given));

    // The stored pin is read by tabs made from now on.
    h.core->localUi["remoteMenubarState"] = R"({"pin":true})";
    tabs->addFromArgs({{"id", "222"}});
    h.core->localUi["remoteMenubarState"] = "";
    tabs->addFromArgs({{"id", "333"}});
    QCOMPARE(given.size(), 2);
    QVERIFY(given[0] && given[1] && given[0] != given[1]);
    QVERIFY(given[0]->pin());
    QVERIFY(!given[1]->pin());
    // Pinning in one tab is stored and leaves the other tab's flag alone.
    given[1]->switchPin();
    QCOMPARE(h.core->localUi["remoteMenubarState"], QString(R"({"pin":true})"));
    QVERIFY(given[1]->pin());
    given[0]->switchPin();
    QVERIFY(!given[0]->pin());
    QVERIFY(given[1]->pin());

    QWidget* page = tabs->tabs()[1].page;
    RemoteToolbar* bar = pageToolbar(page);
    QVERIFY(bar);
    QVERIFY(QTest::qWaitFor([&] { return given[0]->show(); }, 10000));
    QTest::mouseClick(tabs->shell()->strip(), Qt::LeftButton, {}, tabs->shell()->strip()->tabRect(1).center());
    QVERIFY(QTest::qWaitFor([&] { return bar->handle()->isVisibleTo(bar); }, 10000));

    // The menu of the first tab (no toolbar of ours) shows nothing.
    QVERIFY(!openTabMenu(tabs, 0));

    QWidget* menu = openTabMenu(tabs, 1);
    QVERIFY(menu);
    QWidget* row = test::popupEntry(menu, "Hide Toolbar");
    QVERIFY2(row, qPrintable(test::popupTexts(menu).join(", ")));
    test::clickRow(row);
    QTRY_VERIFY(!attachedMenu(tabs));  // choosing closes the menu
    QVERIFY(given[0]->hide());
    QVERIFY(sessionOf(page).journal.contains("toggle hide-toolbar"));
    // Hidden: neither the row nor the handle.
    QVERIFY(!bar->handle()->isVisibleTo(bar));
    QVERIFY(!bar->rowArea()->isVisibleTo(bar));
    QVERIFY(!given[1]->hide());  // the other tab's toolbar stays

    menu = openTabMenu(tabs, 1);
    QVERIFY(menu);
    row = test::popupEntry(menu, "Show Toolbar");
    QVERIFY(row);
    test::clickRow(row);
    QVERIFY(!given[0]->hide());
    QVERIFY(bar->handle()->isVisibleTo(bar));
    QCOMPARE(sessionOf(page).journal.count("toggle hide-toolbar"), 2);

    // The flags go with their tab.
    QPointer<ToolbarState> closed = given[0];
    tabs->closeBy(QString("222"));
    QVERIFY(QTest::qWaitFor([&] { return closed.isNull(); }, 10000));
    QVERIFY(given[1]);
  }
};

QTEST_MAIN(TabToolbarTest)
#include "tab_toolbar_test.moc"
