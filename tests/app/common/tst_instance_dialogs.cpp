// The dialogs of a running instance (real host services, the stand-in core in this
// process): they go into the window's navigator layer, take the window's theme and show
// only texts the core translated (its pseudo-locale "xx" wraps each as "[[...]]").
#include <QtTest>

#include "loaded_waits.h"
#include "common/dialog_widgets.h"
#include "windows/instance_env.h"
#include "common/msgbox.h"
#include "common/theme_controller.h"
#include "host_services_impl.h"
#include "runtime/task.h"
#include "standin_control.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "text_sweep.h"
#include "windows/tab_window.h"
#include "windows/window_type.h"

using namespace kestrune;

class TestInstanceDialogs : public QObject {
  Q_OBJECT
 private slots:
  // Runs once before the other test functions, so the variable is set before the instance starts.
  void initTestCase() { qputenv("KR_SYSTEM_APPEARANCE", "light"); }

  // One long run on a single instance: the later steps rely on the language, the dialog manager
  // and the overlay set up by the earlier ones, so their order matters.
  void dialogsOfTheMainWindow() {
    standin_reset();
    HostServicesImpl host;
    host.hub().createFirstWindow(0);
    // argv wants writable characters, which data() provides; prog and the array both outlive the
    // call.
    QByteArray prog("kestrune-host");
    char* argv[] = {prog.data()};
    QCOMPARE(kr_app_main(static_cast<const HostServices*>(&host), 1, argv), 0);
    QVERIFY(!AppInstance::all().isEmpty());
    AppInstance* app = AppInstance::all().last();
    // Start-up finishes after kr_app_main() has returned. Everything below uses the overlay, the
    // theme and the bound core, so all three are awaited together.
    QTRY_VERIFY_WITH_TIMEOUT(app->overlay && app->theme && app->platformFFI().isBound(), 60000);
    // Storing the option is asynchronous. It must be done before the first dialog is built, or its
    // texts would be looked up in another language.
    auto set = app->platformFFI().bind().mainSetLocalOption("lang", "xx");
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 60000);
    QCOMPARE(app->platformFFI().bind().mainGetLocalOption("lang"), QStringLiteral("xx"));

    OverlayDialogManager dm(dialogEnvFor(*app));
    QCOMPARE(dm.overlay(), app->overlay.get());
    const QUuid sid = QUuid::createUuid();
    struct Case {
      const char* type;
      const char* title;
      const char* text;
      const char* link;
    };
    const Case cases[] = {{"connecting", "Connecting...", "Connecting to the remote desktop...", ""},
                          {"error", "Connection Error", "Failed to connect: Connection refused", ""},
                          {"custom-nook-nocancel-hasclose", "Prompt", "Please wait", ""},
                          {"info", "Prompt", "See https://kestrune.example/help", "https://kestrune.example"}};
    // No box is closed between the cases, yet there is one tag after each: a new message box takes
    // the place of the previous one.
    for (const auto& c : cases) {
      MsgBoxOptions o;
      // An empty function is enough: with the timeout it allows the Reconnect button in the
      // "Connection Error" case, so that label is swept as well. The button is not pressed here.
      o.reconnect = [](OverlayDialogManager&, const QUuid&, bool) {};
      o.reconnectTimeout = 3;
      msgBox(sid, c.type, c.title, c.text, c.link, dm, o);
      QCOMPARE(dm.tags().size(), 1);
      QWidget* entry = dm.entryOf(dm.tags().first());
      QVERIFY(app->overlay->contains(entry));
      int wrapped = 0;
      for (const auto& [where, text] : visibleTexts(entry)) {
        QString left;
        QVERIFY2(!untranslatedLeft(text, &left), qPrintable(QString("%1: \"%2\" leaves \"%3\"").arg(where, text, left)));
        // The bool counts as 0 or 1, so this adds up the texts that contain a translated part.
        wrapped += text.contains("[[");
      }
      QVERIFY(wrapped >= 3);  // title, text and at least one button
    }
    dm.showLoading("Connecting...");
    // A loading box, unlike a message box, joins what is already open; its tag is the last one.
    QCOMPARE(dm.tags().size(), 2);
    for (const auto& [where, text] : visibleTexts(dm.entryOf(dm.tags().last()))) {
      QString left;
      QVERIFY2(!untranslatedLeft(text, &left), qPrintable(where + ": " + text));
    }
    dm.dismissAll();
    // Polled because the entries may leave the overlay later than the manager drops their tags.
    QTRY_VERIFY(app->overlay->entries().isEmpty());

    // OK of an error box closes the window's selected session tab.
    QVERIFY(app->windowManager);
    // Two tabs are opened so that closing the selected one leaves 1; closing none would leave 2
    // and closing both 0.
    auto* tabs = new TabWindow(*app, *app->windowManager, WindowType::FileTransfer, app->shell());
    tabs->addFromArgs({{"id", "111222333"}, {"session_id", QUuid::createUuid().toString().toStdString()}});
    tabs->addFromArgs({{"id", "444555666"}, {"session_id", QUuid::createUuid().toString().toStdString()}});
    QCOMPARE(tabs->tabs().size(), 2);
    msgBox(sid, "error", "Error", "x", "", dm);
    auto* ok = dm.entryOf(dm.tags().first())->findChild<CustomAlertDialog*>()->actions().last();
    qobject_cast<QPushButton*>(ok)->click();
    QVERIFY(dm.tags().isEmpty());
    QCOMPARE(tabs->tabs().size(), 1);
    msgBox(sid, "custom-error", "Error", "x", "", dm);  // a custom box keeps the tab
    qobject_cast<QPushButton*>(dm.entryOf(dm.tags().first())->findChild<CustomAlertDialog*>()->actions().last())
        ->click();
    QCOMPARE(tabs->tabs().size(), 1);

    // A toast in the window; the theme of the window colours it.
    QWidget* toast = showToast(dm.env(), dm.env().tr("Copied"));
    QVERIFY(app->overlay->contains(toast));
    QCOMPARE(ThemeController::of(toast), app->theme.get());
    QCOMPARE(toast->findChild<QLabel*>()->text(), QStringLiteral("[[Copied]]"));

    // The floating-panel positions are the instance's own and live in its local UI options.
    DraggablePositions& positions = draggablePositions(*app);
    // Repeated calls for one instance give the same object. The second instance below lives in its
    // own scope and gets a different one.
    QCOMPARE(&draggablePositions(*app), &positions);
    QVERIFY(app->registry().isRegistered<DraggablePositions>());
    {
      AppInstance other(host, {});
      QVERIFY(&draggablePositions(other) != &positions);
    }
    positions.mobileActions().update({12, 34});
    // update() leaves the write pending until the position rests; flush() writes it now. The core
    // may still take a while to show it, hence the polling.
    positions.flush();
    QTRY_COMPARE_WITH_TIMEOUT(app->platformFFI().bind().getLocalUiOption("draggablePositionMobile"),
                              QStringLiteral("12.0,34.0"), 60000);
    // restore() moves the position in memory without scheduling a write, so the 12,34 seen after
    // load() can only have come from the stored option.
    positions.mobileActions().restore({0, 0});
    positions.load();
    QCOMPARE(positions.mobileActions().position(), QPointF(12, 34));
  }
};

QTEST_MAIN(TestInstanceDialogs)
#include "tst_instance_dialogs.moc"
