// A remote-desktop window started in this process (real host services, the stand-in core):
// its tab's page carries the toolbar, whose texts come from the core's translation (the
// pseudo-locale "xx" wraps each as "[[...]]"), whose dialogs open in the page's own
// dialog layer, and which the tab's menu hides.
#include <QtTest>

#include "host_services_impl.h"
#include "models/ffi_model.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/toolbar/ffi_toolbar_session.h"
#include "session/toolbar/page_toolbar.h"
#include "session/toolbar/toolbar_menus.h"
#include "standin_control.h"
#include "app_in_process.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "menu_actions.h"
#include "text_sweep.h"
#include "windows/desktop_tab.h"
#include "windows/popup_menu.h"
#include "windows/tab_window.h"

using namespace kestrune;
using namespace kestrune::toolbar;

class ToolbarWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void toolbarOfARemoteWindow() {
    standin_reset();
    HostServicesImpl host;
    AppInstance* app = test::startInstance(host, {"multi_window", "1", R"({"type":1,"id":"123456789"})"});
    QVERIFY(app);
    QTRY_VERIFY_WITH_TIMEOUT(app->platformFFI().isBound() && app->shell(), 60000);
    auto set = app->platformFFI().bind().mainSetLocalOption("lang", "xx");
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);

    RemoteToolbar* bar = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bar = app->shell()->findChild<RemoteToolbar*>("remoteToolbar")) && bar->state()->show(),
                             60000);
    auto* page = qobject_cast<RemotePage*>(bar->parentWidget());
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->ffi().ffiModel->pi.isSet, 60000);

    // Every label and tip of the row and the handle is the core's translation.
    bar->rebuildRow();
    bar->handle()->refresh();
    QApplication::processEvents();
    QStringList tips;
    for (auto* w : bar->findChildren<QWidget*>())
      if (!w->toolTip().isEmpty() && w->isVisibleTo(bar)) tips << w->toolTip();
    QVERIFY(tips.contains("[[Pin Toolbar]]"));
    QVERIFY(tips.contains("[[Hide Toolbar]]"));
    QVERIFY(tips.contains("[[Control Actions]]"));
    for (const QString& t : tips) QVERIFY2(t.startsWith("[[") && t.endsWith("]]"), qPrintable(t));
    const auto controls = toolbarControls(bar->session());
    QVERIFY(!controls.isEmpty());
    for (const auto& c : controls)
      if (!c.divider) QVERIFY2(c.child.startsWith("[["), qPrintable(c.child));

    // A control action's dialog opens in the page's own dialog layer, translated.
    OverlayDialogManager& dm = page->dialogs().dialogManager();
    dm.dismissAll();
    bool pressed = false;
    for (const auto& c : controls)
      if (c.child == "[[Restart remote device]]") {
        c.onPressed();
        pressed = true;
      }
    QVERIFY(pressed);
    QTRY_COMPARE_WITH_TIMEOUT(dm.tags().size(), 1, 60000);
    QWidget* entry = dm.entryOf(dm.tags().first());
    QVERIFY(entry && page->isAncestorOf(entry));
    int wrapped = 0;
    for (const auto& [where, text] : visibleTexts(entry)) {
      // The question names the peer's user, host and id after its translated text.
      if (where.contains("krRestartText")) {
        QVERIFY2(text.startsWith("[[Are you sure you want to restart]] \n"), qPrintable(text));
        QVERIFY(text.endsWith("(123456789) ?"));
        ++wrapped;
        continue;
      }
      QString left;
      QVERIFY2(!untranslatedLeft(text, &left), qPrintable(where + ": " + text));
      wrapped += text.contains("[[");
    }
    QVERIFY(wrapped >= 3);  // title, question and buttons
    dm.dismissAll();

    // The tab's menu hides the toolbar and offers it back.
    auto* tabs = app->shell()->findChild<TabWindow*>();
    QVERIFY(tabs);
    TabStrip* strip = tabs->shell()->strip();
    // Opens the first tab's menu, checks its toolbar entry's text and picks it.
    auto pick = [&](const QString& text) {
      QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(0).center());
      QWidget* menu = nullptr;
      if (!QTest::qWaitFor([&] { return (menu = attachedMenu(tabs)) != nullptr; }, 10000)) return false;
      QWidget* row = test::popupEntry(menu, text);
      if (row) test::clickRow(row);
      return row != nullptr;
    };
    QVERIFY(pick("[[Hide Toolbar]]"));
    QVERIFY(bar->state()->hide());
    QVERIFY(!bar->handle()->isVisibleTo(bar));
    QVERIFY(pick("[[Show Toolbar]]"));
    QVERIFY(!bar->state()->hide());
    QVERIFY(bar->handle()->isVisibleTo(bar));

    auto done = page->closeSession(true);
    QTRY_VERIFY_WITH_TIMEOUT(done.isReady(), 60000);
  }
};

QTEST_MAIN(ToolbarWindowTest)
#include "toolbar_window_test.moc"
