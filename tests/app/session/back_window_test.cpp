// A remote-desktop window started the way the host starts it, with the stand-in core and an
// Android peer: the navigation bar lies over the picture below the toolbar, and the Back
// key asks before the tab closes. Under Xvfb the window is captured from the X server.
#include <QtTest>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/mobile_actions.h"
#include "host_services_impl.h"
#include "kestrune/host_services.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "standin_control.h"
#include "app_in_process.h"
#include "standin_services.h"
#include "instance/app_instance.h"
#include "startup/startup.h"
#include "windows/tab_window.h"

using namespace kestrune;
using nlohmann::json;

namespace {

QImage screenOf(QWidget& w) {
  if (QGuiApplication::platformName() == "offscreen") return w.grab().toImage();
  return w.screen()->grabWindow(w.winId()).toImage();
}

bool nearWhite(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }

}  // namespace

class BackWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;

  AppInstance* start(const QStringList& launchArgs) {
    return test::startInstance(*host_, launchArgs);
  }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    standin_reset();
    host_ = std::make_unique<HostServicesImpl>();
    test::startNewWindowsInProcess(*host_);
  }

  static AppInstance* remoteWindow() { return test::firstInstanceOf(WindowType::RemoteDesktop); }

  void androidPeerBarAndBackKey() {
    QVERIFY(start({"--connect", "880000001"}));
    AppInstance* app = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (app = remoteWindow()) != nullptr; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return app->shell() && app->shell()->findChild<TabWindow*>(); }, 60000));
    QPointer<TabWindow> tabs = app->shell()->findChild<TabWindow*>();
    QWidget* win = app->shell()->window();
    win->resize(1000, 760);
    RemotePage* page = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      if (tabs->tabs().isEmpty()) return false;
      page = qobject_cast<RemotePage*>(tabs->tabs()[0].page.data());
      return page && page->ffi().firstImageSettled() && page->mobileActions();
    }, 60000));
    QVERIFY(QTest::qWaitForWindowExposed(win));
    MobileActionsEntry* entry = page->mobileActions();

    // Over the picture, under the toolbar.
    QWidget* toolbar = page->findChild<QWidget*>("remoteToolbar", Qt::FindDirectChildrenOnly);
    QVERIFY(toolbar);
    const QObjectList kids = page->children();
    QVERIFY(kids.indexOf(page->imageView()) < kids.indexOf(entry));
    QVERIFY(kids.indexOf(entry) < kids.indexOf(toolbar));

    // White glyphs on the bar: the back arrow's shaft and the middle of the three dots.
    const auto centreIn = [&](const char* name) {
      auto* b = entry->findChild<QToolButton*>(name);
      return b ? b->mapTo(win, b->rect().center()) : QPoint(-1, -1);
    };
    const QPoint back = centreIn("back"), recent = centreIn("recent");
    const QPoint beside = entry->bar()->mapTo(win, QPoint(3, entry->bar()->height() / 2));
    QImage shot;
    QVERIFY(QTest::qWaitFor([&] {
      shot = screenOf(*win);
      return nearWhite(shot.pixelColor(back)) && nearWhite(shot.pixelColor(recent));
    }, 60000));
    QVERIFY(!nearWhite(shot.pixelColor(beside)));
    const QString dir = qEnvironmentVariable("KR_VIEW_SHOTS", KESTRUNE_BINARY_DIR);
    QDir().mkpath(dir);
    QVERIFY(shot.save(dir + "/android_peer_window.png"));

    // The Back key to the window: the box, and OK closes the tab with its session.
    const QString sid = page->ffi().sessionId.toString(QUuid::WithoutBraces);
    QTest::keyClick(win, Qt::Key_Back);
    QCOMPARE(page->dialogTags().size(), 1);
    QWidget* box = page->dialogs().dialogManager().entryOf(page->dialogTags()[0]);
    QVERIFY(box);
    QPushButton* ok = nullptr;
    for (auto* b : box->findChildren<QPushButton*>())
      if (b->text() == "OK") ok = b;
    QVERIFY(ok);
    // The open box takes the pointer over the bar too, and over the toolbar, also once the
    // window was resized (the toolbar follows the page's size).
    QVERIFY(page->dialogLayer()->isAncestorOf(win->childAt(back)));
    auto* toolbarButton = toolbar->findChild<QToolButton*>();
    QVERIFY(toolbarButton);
    QVERIFY(page->dialogLayer()->isAncestorOf(win->childAt(toolbarButton->mapTo(win, toolbarButton->rect().center()))));
    win->resize(1040, 780);
    QVERIFY(QTest::qWaitFor([&] { return page->width() > 1000 && toolbar->width() == page->width(); }, 60000));
    QVERIFY(page->dialogLayer()->isAncestorOf(win->childAt(toolbarButton->mapTo(win, toolbarButton->rect().center()))));
    QVERIFY(QTest::qWaitFor([&] {
      shot = screenOf(*win);
      // Left of its text, the OK button's blue.
      const QColor c = shot.pixelColor(ok->mapTo(win, QPoint(5, ok->height() / 2)));
      return (c.blue() > 200 && c.red() < 100) || QGuiApplication::platformName() == "offscreen";
    }, 60000));
    shot.save(dir + "/android_peer_close_box.png");
    QCOMPARE(int(test::sessionCalls(sid, "session_close").size()), 0);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return int(test::sessionCalls(sid, "session_close").size()) == 1; }, 60000));
    // The window may go with its last tab.
    QVERIFY(QTest::qWaitFor([&] { return !tabs || tabs->tabs().isEmpty(); }, 60000));
  }
};

QTEST_MAIN(BackWindowTest)
#include "back_window_test.moc"
