// The window shell on the host's real window hub: the strip (visibility of tabs, dividers,
// close buttons, double taps, the drop-down of hidden tabs), and the close sequence of main
// windows and sub-windows with the question before closing several tabs.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

#include "loaded_waits.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/overlay.h"
#include "harness.h"
#include "menu_actions.h"
#include "windows/desktop_tab.h"
#include "windows/instance_env.h"
#include "windows/popup_menu.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// One window of the hub with its own instance and a bare shell over a controller.
struct Window {
  std::unique_ptr<AppInstance> app;
  std::unique_ptr<KestruneMultiWindowManager> manager;
  std::shared_ptr<DesktopTabController> controller;
  QPointer<DesktopTab> shell;

  Window(Harness& h, int id, DesktopTabType kind, DesktopTabOptions options = {}, QSize size = QSize(600, 300)) {
    if (!h.hub().shell(id)) h.host.real.hub().createFirstWindow(id);
    QWidget* top = h.hub().shell(id);
    app = std::make_unique<AppInstance>(h.host, QStringList{});
    if (kind != DesktopTabType::main && kind != DesktopTabType::cm) {
      app->kLaunchWindowId = id;
      app->kLaunchWindowType = WindowType::RemoteDesktop;
      app->stateGlobal().windowId = id;
    }
    app->attachWindow(id);
    // The main window's manager is the harness's own.
    if (id != 0) manager = std::make_unique<KestruneMultiWindowManager>(h.host, h.core, id);
    controller = std::make_shared<DesktopTabController>(kind);
    if (!top->layout()) new QVBoxLayout(top);
    top->layout()->setContentsMargins(0, 0, 0, 0);
    shell = new DesktopTab(*app, id != 0 ? *manager : *h.main, controller, std::move(options), top);
    top->layout()->addWidget(shell);
    app->overlay = std::make_shared<OverlayHost>(shell);
    h.hub().setPreventClose(id, true);
    top->resize(size);
    top->show();
  }
  ~Window() {
    delete shell.data();
    manager.reset();
    app.reset();
  }
  void add(const QString& key, bool closable = true, std::function<void()> onClose = {}) {
    TabInfo t;
    t.key = key;
    t.label = key;
    t.closable = closable;
    t.onTabCloseButton = std::move(onClose);
    t.page = new QLabel(key);
    controller->add(std::move(t));
  }
  TabStrip* strip() const { return shell->strip(); }
};

bool settled(TabStrip* s) {
  QApplication::processEvents();
  return !s->window()->isVisible() || !s->items().isEmpty();
}

}  // namespace

class ShellTest : public LogCapturingTest {
  Q_OBJECT
 private slots:
  void stripDrawsTheController() {
    Harness h;
    Window w(h, 5, DesktopTabType::remoteScreen);
    for (const char* k : {"A", "B", "C"}) w.add(k, QString(k) != "B");
    QVERIFY(w.controller->jumpTo(1));
    QTRY_VERIFY(settled(w.strip()));
    // Room for all of them: the strip is as wide as its tabs and does not scroll.
    QTRY_COMPARE(w.strip()->width(), int(w.strip()->contentWidth()));
    QTest::qWait(400);
    QCOMPARE(w.controller->state().scrollController->offset(), 0.0);
    const auto& items = w.strip()->items();
    QCOMPARE(items.size(), 3);
    // No divider after A (its right neighbour is selected) nor after B; one after C.
    QCOMPARE((QList<bool>{items[0].divider, items[1].divider, items[2].divider}), (QList<bool>{false, false, true}));
    // A close button shows only on the hovered tab, and only when it is closable.
    for (const auto& it : items) QVERIFY(it.close.isEmpty());
    QTest::mouseMove(w.strip(), w.strip()->tabRect(2).center());
    QTRY_VERIFY(!w.strip()->items()[2].close.isEmpty());
    QVERIFY(w.strip()->items()[0].close.isEmpty());
    QTest::mouseMove(w.strip(), w.strip()->tabRect(1).center());
    QTRY_COMPARE(w.strip()->hovered(), 1);
    QVERIFY(w.strip()->items()[1].close.isEmpty());  // B is not closable
    QVERIFY(w.strip()->items()[2].close.isEmpty());

    // The close button of a tab with an action runs the action and keeps the tab.
    int asked = 0;
    w.add("D", true, [&] { ++asked; });
    QTRY_COMPARE(w.strip()->items().size(), 4);
    QTest::mouseMove(w.strip(), w.strip()->tabRect(3).center());
    QTRY_VERIFY(!w.strip()->closeRect(3).isEmpty());
    QTest::mouseClick(w.strip(), Qt::LeftButton, {}, w.strip()->closeRect(3).center());
    QCOMPARE(asked, 1);
    QCOMPARE(w.controller->length(), 4);
    // Without one the close button removes the tab.
    QTest::mouseMove(w.strip(), w.strip()->tabRect(2).center());
    QTRY_VERIFY(!w.strip()->closeRect(2).isEmpty());
    QTest::mouseClick(w.strip(), Qt::LeftButton, {}, w.strip()->closeRect(2).center());
    QCOMPARE(w.controller->indexOf("C"), -1);
    // A click selects; a right click without a tab menu opens nothing.
    QTest::mouseClick(w.strip(), Qt::LeftButton, {}, w.strip()->tabRect(0).center());
    QCOMPARE(w.controller->state().selected, 0);
    QTest::mousePress(w.strip(), Qt::RightButton, {}, w.strip()->tabRect(1).center());
    QVERIFY(!attachedMenu(w.shell));
  }

  void tabsLessThanThreeQuartersShownAreHidden() {
    Harness h;
    Window w(h, 5, DesktopTabType::remoteScreen, {}, QSize(500, 300));
    for (int i = 1; i <= 12; ++i) w.add(QString("tab%1").arg(i, 2, 10, QChar('0')));
    // The last one added is selected and scrolled into view.
    TabScrollController* sc = w.controller->state().scrollController;
    QTRY_VERIFY(sc->maxScrollExtent() > 0);
    QTRY_COMPARE(sc->offset(), sc->maxScrollExtent());
    const QRect last = w.strip()->tabRect(11);
    QVERIFY2(last.right() < w.strip()->width() + 1, qPrintable(QString::number(last.right())));
    const auto fraction = [&](int i) {
      const QRect r = w.strip()->tabRect(i);
      return double(std::max(0, std::min(r.right() + 1, w.strip()->width()) - std::max(0, r.left()))) / r.width();
    };
    auto expected = [&] {
      QStringList keys;
      for (int i = 0; i < 12; ++i)
        if (fraction(i) < 0.75) keys << w.controller->state().tabs[i].key;
      return keys;
    };
    QTRY_VERIFY(!w.shell->invisibleTabKeys().isEmpty());
    QStringList shown = w.shell->invisibleTabKeys().items();
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, expected());
    QVERIFY(w.shell->actionPanel()->dropDown()->isVisibleTo(w.shell));

    // Back at the start: the first tabs come back, the last ones go.
    sc->jumpTo(0);
    QTRY_VERIFY(!w.shell->invisibleTabKeys().items().contains("tab01"));
    shown = w.shell->invisibleTabKeys().items();
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, expected());
    QVERIFY(shown.contains("tab12"));

    // The drop-down numbers its rows by their place among all tabs.
    const QStringList hidden = expected();
    (void)w.shell->actionPanel()->openDropDown();
    QList<PopupMenu*> menus = openMenus(w.shell);
    QCOMPARE(menus.size(), 1);
    QStringList rows;
    for (const QString& k : hidden) rows << QString("%1. %2").arg(w.controller->indexOf(k) + 1).arg(k);
    QCOMPARE(popupTexts(menus.first()), rows);
    // Every row as wide as the widest.
    QSet<int> widths;
    for (QWidget* item : menus.first()->items()) widths << item->width();
    QCOMPARE(widths.size(), 1);
    // Choosing a row selects its tab and closes the menu.
    clickRow(popupEntry(menus.first(), rows.last()));
    QCOMPARE(w.controller->state().selected, w.controller->indexOf(hidden.last()));
    QTRY_VERIFY(openMenus(w.shell).isEmpty());

    // A removed tab is not offered; it leaves the list the next time a tab is reported hidden.
    w.controller->closeBy(QString("tab12"));
    QVERIFY(!w.shell->actionPanel()->offeredKeys().contains("tab12"));
    sc->jumpTo(sc->maxScrollExtent());
    QTRY_VERIFY(w.shell->invisibleTabKeys().items().contains("tab01"));
    QVERIFY(!w.shell->invisibleTabKeys().items().contains("tab12"));
  }

  void dropDownOnlyWhereOffered_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<bool>("offered");
    QTest::newRow("remote") << int(DesktopTabType::remoteScreen) << 12 << true;
    QTest::newRow("file transfer") << int(DesktopTabType::fileTransfer) << 12 << true;
    QTest::newRow("terminal never") << int(DesktopTabType::terminal) << 12 << false;
    QTest::newRow("main never") << int(DesktopTabType::main) << 12 << false;
  }
  void dropDownOnlyWhereOffered() {
    QFETCH(int, kind);
    QFETCH(int, tabs);
    QFETCH(bool, offered);
    Harness h;
    Window w(h, 5, DesktopTabType(kind), {}, QSize(400, 300));
    for (int i = 0; i < tabs; ++i) w.add(QString("peer-%1").arg(i));
    QTRY_VERIFY(!w.shell->invisibleTabKeys().isEmpty());
    QCOMPARE(w.shell->actionPanel()->dropDown()->isVisibleTo(w.shell), offered);
  }

  void mainWindowWithOneTabShowsNoStrip() {
    Harness h;
    Window w(h, 0, DesktopTabType::main);
    w.add("Home", false);
    QApplication::processEvents();
    QVERIFY(w.strip()->items().isEmpty());
    QCOMPARE(w.strip()->height(), 27);
    QCOMPARE(w.shell->bar()->height(), 28);
    QVERIFY(w.shell->bar()->findChild<QWidget*>("tabBarLine"));
    w.add("Settings");
    QTRY_COMPARE(w.strip()->items().size(), 2);
    QVERIFY(w.strip()->items()[0].tooltip.isEmpty());  // main tabs have no tooltip
  }

  void doubleTapsToggleMaximise() {
    Harness h;
    Window w(h, 5, DesktopTabType::remoteScreen);
    w.add("A");
    QVERIFY(!h.hub().isMaximized(5));
    w.shell->onBarTap();
    QVERIFY(!h.hub().isMaximized(5));
    w.shell->onBarTap();  // within the double-click time
    QTRY_VERIFY(h.hub().isMaximized(5));
    QTRY_VERIFY(w.app->stateGlobal().isMaximized.get());
    w.shell->onBarTap();  // a third quick tap toggles again
    QTRY_VERIFY(!h.hub().isMaximized(5));
    // Turned off for windows that ask so.
    DesktopTabOptions o;
    o.showMaximize = false;
    Window v(h, 6, DesktopTabType::remoteScreen, o);
    v.shell->onBarTap();
    v.shell->onBarTap();
    QApplication::processEvents();
    QVERIFY(!h.hub().isMaximized(6));
  }

  void windowButtons() {
    Harness h;
    Window w(h, 5, DesktopTabType::remoteScreen);
    bool closeAsked = false;
    h.hub().onWindowEvent(5, w.shell, [&](WindowEvent e) { closeAsked |= e == WindowEvent::CloseRequested; });
    QWidget* buttons = w.shell->windowButtons();
    QCOMPARE(buttons->width(), 78);
    QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(14, buttons->height() / 2));
    QVERIFY(closeAsked);
    QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(54, buttons->height() / 2));
    QTRY_VERIFY(h.hub().isMaximized(5));
    QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(34, buttons->height() / 2));
    QTRY_VERIFY(h.hub().isMinimized(5));
  }

  // The main window saves its frame at once and hides; it is not active any more.
  void mainWindowCloses() {
    Harness h;
    Window w(h, 0, DesktopTabType::main);
    w.add("Home", false);
    QVERIFY(finish(h.main->registerActiveWindow(0)));
    h.hub().setFrame(0, QRectF(40, 50, 700, 500));
    const int writes = h.core->localUiWrites;
    h.hub().shell(0)->close();
    QTRY_VERIFY(!h.hub().isVisible(0));
    QVERIFY(h.core->localUiWrites > writes);
    QVERIFY(h.core->localUi.value("wm_Main").contains(R"("width":700.0)"));
    QVERIFY(!h.main->activeWindows().contains(0));
    QCOMPARE(w.controller->length(), 1);
  }

  // A fullscreen sub-window leaves fullscreen and hides 700 ms after that, then tells the
  // main window.
  void fullscreenSubWindowCloses() {
    Harness h;
    QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
    QVERIFY(h.waitStarted(1));
    QTRY_VERIFY(h.hub().isVisible(1));
    h.hub().setFullscreen(1, true);
    h.subs[1].app->stateGlobal().setFullscreen(true, false);
    QTRY_VERIFY(h.hub().isFullscreen(1));
    logLines().clear();
    QElapsedTimer clock;
    clock.start();
    h.hub().shell(1)->close();
    QTRY_VERIFY(!h.hub().isFullscreen(1));
    QVERIFY(h.hub().isVisible(1));
    QTRY_VERIFY(!h.hub().isVisible(1));
    QVERIFY2(clock.elapsed() >= 700, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!h.subs[1].app->stateGlobal().fullscreen.get());
    QTRY_COMPARE(countLines(R"([Main] call hide with args {"id":1} from window 1)"), 1);
    QTRY_COMPARE(h.main->inactiveWindows(), QSet<int>{1});
  }

  // A shell whose tabs were not closed by its tab page drops them itself.
  void notEmptyFromTheTaskbar() {
    Harness h;
    Window w(h, 5, DesktopTabType::remoteScreen);
    w.add("A");
    w.add("B");
    QPointer<QWidget> page = w.controller->widget("A");
    h.hub().shell(5)->close();
    QTRY_VERIFY(!h.hub().isVisible(5));
    QCOMPARE(countLines("close not empty multiwindow from taskbar"), 1);
    QCOMPARE(w.controller->length(), 0);
    QTRY_VERIFY(page.isNull());
  }

  // Two tabs ask first: Escape keeps everything, OK with the box cleared closes and stores
  // the answer; from then on the window closes without asking.
  void closingSeveralTabsAsks() {
    Harness h;
    QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
    QVERIFY(h.waitStarted(1));
    QVERIFY(finish(h.main->newRemoteDesktop("222", std::nullopt, std::nullopt)));
    QTRY_COMPARE(h.tabKeys(1), (QStringList{"111", "222"}));
    QTRY_VERIFY(h.hub().isVisible(1));
    AppInstance& app = *h.subs[1].app;
    app.overlay = std::make_shared<OverlayHost>(h.subs[1].tabs);
    OverlayDialogManager& dm = windowDialogManager(app);
    const int writes = h.core->localUiWrites;

    h.hub().shell(1)->close();
    QTRY_COMPARE(dm.tags().size(), 1);
    auto* dialog = dm.entryOf(dm.tags().first())->findChild<CustomAlertDialog*>();
    QVERIFY(dialog);
    QStringList texts;
    for (QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
    QVERIFY2(texts.contains("Warning") && texts.contains("Disconnect all devices?"), qPrintable(texts.join("|")));
    QVERIFY(h.core->localUiWrites > writes);  // the frame is saved before the question
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(dm.tags().isEmpty());
    QApplication::processEvents();
    QCOMPARE(h.tabKeys(1), (QStringList{"111", "222"}));
    QVERIFY(h.hub().isVisible(1));
    QVERIFY(!h.core->localOptions.contains("enable-confirm-closing-tabs"));

    h.hub().shell(1)->close();
    QTRY_COMPARE(dm.tags().size(), 1);
    dialog = dm.entryOf(dm.tags().first())->findChild<CustomAlertDialog*>();
    auto* box = dialog->findChild<QCheckBox*>("confirmClosingTabs");
    QVERIFY(box && box->isChecked());
    box->click();
    qobject_cast<QPushButton*>(dialog->findChild<QPushButton*>("OK"))->click();
    QTRY_VERIFY(!h.hub().isVisible(1));
    QCOMPARE(h.core->localOptions.value("enable-confirm-closing-tabs"), QString("N"));
    QVERIFY(h.tabKeys(1).isEmpty());
    QTRY_COMPARE(h.main->inactiveWindows(), QSet<int>{1});

    // Asked no more.
    QVERIFY(finish(h.main->newRemoteDesktop("333", std::nullopt, std::nullopt)));
    QVERIFY(finish(h.main->newRemoteDesktop("444", std::nullopt, std::nullopt)));
    QTRY_COMPARE(h.tabKeys(1), (QStringList{"333", "444"}));
    QTRY_VERIFY(h.hub().isVisible(1));
    h.hub().shell(1)->close();
    QTRY_VERIFY(!h.hub().isVisible(1));
    QVERIFY(dm.tags().isEmpty());
  }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
