// The installer window as "kestrune-host --install" starts it, in this process over the real
// host services and the stand-in core: its page in the window shell (no tab strip, the bar
// with the window's buttons), and that it ends the process however the user leaves it:
// Cancel, the bar's close button, or an installation the core reports done; a refused one
// brings the buttons back first.
#include <QtTest>

#include <QPushButton>
#include <nlohmann/json.hpp>

#include "app_in_process.h"
#include "install/install_page.h"
#include "standin_control.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"

using namespace kestrune;

namespace {

// One installer process: its host services and its instance.
struct Installer {
  std::unique_ptr<HostServicesImpl> host = std::make_unique<HostServicesImpl>();
  AppInstance* app = nullptr;

  bool start() {
    app = test::startInstance(*host, {"--install"});
    return app && QTest::qWaitFor([&] { return body() && host->hub().isVisible(app->windowId()); }, 60000);
  }
  QWidget* shell() const { return host->hub().shell(app->windowId()); }
  InstallPageBody* body() const { return shell() ? shell()->findChild<InstallPageBody*>() : nullptr; }
  DesktopTab* tabShell() const { return shell() ? shell()->findChild<DesktopTab*>() : nullptr; }
  QPushButton* button(const char* name) const { return body()->findChild<QPushButton*>(name); }
  bool ended() const { return host->channel().terminateRequested(); }
};

int calls(const std::string& name) {
  char* text = standin_journal_take();
  int n = 0;
  for (const auto& e : nlohmann::json::parse(text))
    if (e["call"] == name) ++n;
  standin_free(text);
  return n;
}

}  // namespace

class InstallWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("KR_SYSTEM_APPEARANCE", "light"); }

  // The page is the one tab of a main-kind shell: no strip, the 28-px bar with the window's
  // buttons over it, and the shell's controller is the window's shared one.
  void pageInTheShell() {
    Installer w;
    QVERIFY(w.start());
    DesktopTab* shell = w.tabShell();
    QVERIFY(shell);
    QVERIFY(shell->controller().tabType() == DesktopTabType::main);
    QCOMPARE(shell->controller().length(), 1);
    QCOMPARE(shell->controller().state().tabs[0].key, QString("install"));
    QCOMPARE(w.app->registry().find<DesktopTabController>().get(), &shell->controller());
    QVERIFY(shell->windowButtons()->isVisible());
    QCOMPARE(shell->bar()->height(), 28);
    QVERIFY(shell->isAncestorOf(w.body()));
    QCOMPARE(w.shell()->size(), QSize(800, 600));
  }

  // Cancel closes the window and ends the process.
  void cancelEnds() {
    Installer w;
    QVERIFY(w.start());
    w.button("krInstallCancel")->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.ended(), 20000);
    QVERIFY(!w.host->hub().isVisible(w.app->windowId()));
  }

  // The close button of the window's own bar ends it the same way.
  void closeButtonEnds() {
    Installer w;
    QVERIFY(w.start());
    QWidget* buttons = w.tabShell()->windowButtons();
    const QPoint close(14, buttons->height() / 2);
    QTest::mousePress(buttons, Qt::LeftButton, {}, close);
    QTest::mouseRelease(buttons, Qt::LeftButton, {}, close);
    QTRY_VERIFY_WITH_TIMEOUT(w.ended(), 20000);
    QVERIFY(!w.host->hub().isVisible(w.app->windowId()));
  }

  // A refused installation brings the buttons back and the process stays; the next one,
  // which the core finishes, ends it.
  void refusedThenFinished() {
    Installer w;
    QVERIFY(w.start());
    (void)calls("install_install_me");
    QCOMPARE(standin_queue_answer("install_install_me", R"({"error":["install","Access denied",null]})"), 0);
    w.button("krInstallAccept")->click();
    QVERIFY(!w.body()->buttonsEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.body()->buttonsEnabled(), 20000);
    QVERIFY(w.button("krInstallCancel")->isEnabled());
    QVERIFY(w.button("krInstallAccept")->isEnabled());
    QVERIFY(!w.ended());
    w.button("krInstallAccept")->click();
    QVERIFY(!w.body()->buttonsEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w.ended(), 20000);
    QCOMPARE(calls("install_install_me"), 2);
  }
};

QTEST_MAIN(InstallWindowTest)
#include "install_window_test.moc"
