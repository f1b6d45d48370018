// A session's side events over the stand-in core: the screenshot the user asked for (the
// saved PNG read back), the print-job dialog and what it stores, links and the
// portable-service flag.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "common/theme_controller.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "platform/texture_targets.h"
#include "session/remote_page.h"
#include "session/side_events.h"
#include "session_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

// The tests play the core's part by emitting session events as JSON, work the page's real widgets,
// and then read the journal to see which calls came back. Options set through the bridge outlive a
// single test, so each print test first sets the ones it depends on.
class SideEventsTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  test::Journal journal_;
  QTemporaryDir dir_;
  // The window root the pages sit in, with the application's look.
  std::unique_ptr<QWidget> root_;
  // Declared after root_ and so destroyed before it, while the widget it is attached to still
  // exists.
  std::unique_ptr<ThemeController> theme_;

  // Returns a page that has shown a frame and settled. The wait results are dropped because
  // QVERIFY returns without a value and cannot be used here; a timeout shows up in the caller's
  // later checks. The caller owns the page although root_ is its parent, and must destroy it
  // before root_.
  std::unique_ptr<RemotePage> open(const QString& peer) {
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    auto page = std::make_unique<RemotePage>(s, peer, StartOptions{}, std::nullopt, root_.get());
    page->setGeometry(0, 0, 800, 500);
    page->show();
    (void)QTest::qWaitFor([&] { return page->ffi().imageModel->framesShown() >= 1; }, 60000);
    // A frame may come before the peer information, whose first picture closes the
    // session's dialogs again: start once that has passed.
    (void)QTest::qWaitFor([&] { return page->ffi().firstImageSettled(); }, 60000);
    return page;
  }

  // The id without braces is the form used both to emit events and to look up the session's
  // journal entries.
  QString sid(RemotePage& page) { return page.ffi().sessionId.toString(QUuid::WithoutBraces); }

  std::vector<json> calls(RemotePage& page, const std::string& name) { return journal_.of(sid(page), name); }

  // The local options written since the journal was cleared, in order.
  QStringList localWrites() {
    // Brings in new entries without removing old ones, so polling repeatedly still finds earlier
    // writes. An emptied option appears as "key=", and because callers compare whole entries this
    // does not match the key with a value.
    journal_.pull();
    QStringList out;
    for (const auto& c : journal_.entries)
      if (c["call"] == "main_set_local_option")
        out << QString::fromStdString(c["args"][0].get<std::string>() + "=" + c["args"][1].get<std::string>());
    return out;
  }

  // A failed check in this and the other void helpers returns from the helper only; the calling
  // test carries on.
  void emitEvent(RemotePage& page, const json& e) {
    QCOMPARE(standin_emit_session(sid(page).toUtf8().constData(), e.dump().c_str()), 1);
  }

  // A visible button of the page by name or text.
  QPushButton* button(RemotePage& page, const char* name) {
    // Hidden buttons are passed over, so a null result also tells a test that a dialog has gone.
    // Callers that click the result directly need the button to be on screen.
    for (auto* b : page.findChildren<QPushButton*>())
      if (b->isVisible() && (b->objectName() == name || b->text() == name)) return b;
    return nullptr;
  }

  // Waits for the session to end but leaves the page object alive; it is destroyed when the test's
  // pointer goes out of scope.
  void close(std::unique_ptr<RemotePage>& page) {
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // Takes a screenshot and waits for its dialog.
  void takeScreenshot(RemotePage& page) {
    // The timer marks a request still waiting for its answer: it must be set right after the call
    // and gone once the dialog is there.
    page.ffi().takeScreenshot();
    QVERIFY(page.ffi().ffiModel->screenshotTimer);
    QVERIFY(QTest::qWaitFor(
        [&] { return page.sideEvents()->dialogManager().existing(SessionSideEvents::screenshotTag()); }, 60000));
    QVERIFY(!page.ffi().ffiModel->screenshotTimer);  // the answer ended the wait
  }

  // Waits for the write, so an event emitted next finds the new value.
  void setLocal(const QString& k, const QString& v) {
    auto f = bridge_->mainSetLocalOption(k, v);
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 60000));
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Saving a picture does not create folders, so the one for the grabbed dialogs has to exist
    // first.
    QDir().mkpath(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots");
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
    root_ = std::make_unique<QWidget>();
    root_->resize(800, 500);
    ThemeEnv te;
    // Fixes the system look to light, so the pictures do not vary with the machine's setting.
    te.systemIsDark = [] { return false; };
    theme_ = std::make_unique<ThemeController>(te);
    theme_->attach(root_.get());
    // A child widget counts as visible only when its parents are shown. Without this, button() and
    // the label searches would find nothing.
    root_->show();
  }

  void screenshotSavedAsPng() {
    auto page = open("123456789");
    QStringList asked;
    // The hook below captures this by reference, so assigning another path later changes where the
    // next save goes.
    QString chosen = dir_.filePath("shot.png");
    SideEventHooks hooks;
    // Stands in for the file dialog: it notes the title, suggested name and extensions, and
    // answers at once with the chosen path.
    hooks.saveFile = [&](const QString& title, const QString& name, const QStringList& exts) {
      asked << title << name << exts.join(",");
      return Future<std::optional<QString>>::ready(chosen);
    };
    page->sideEvents()->setHooks(hooks);
    takeScreenshot(*page);
    for (const char* b : {"Save as...", "Copy to clipboard", "Cancel"}) QVERIFY2(button(*page, b), b);
    QApplication::processEvents();
    QVERIFY(page->grab().save(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots/screenshot_dialog.png"));

    // Pulling first brings in what is already waiting, so that clearing drops it too and the
    // checks below see just what the click caused.
    journal_.pull();
    journal_.entries.clear();
    button(*page, "Save as...")->click();
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_handle_screenshot").empty(); }, 60000));
    // The save answer is "0:" followed by the full path, in one string; the copy and cancel
    // answers in the next test are bare numbers.
    QCOMPARE(calls(*page, "session_handle_screenshot")[0]["args"][1].get<std::string>(),
             ("0:" + chosen).toStdString());
    QCOMPARE(asked.value(0), QString("Save as..."));
    QVERIFY2(asked.value(1).startsWith("screenshot_") && asked.value(1).endsWith(".png"), qPrintable(asked.value(1)));
    QCOMPARE(asked.value(2), QString("png"));
    QVERIFY(!page->sideEvents()->dialogManager().existing(SessionSideEvents::screenshotTag()));

    // The core wrote the display's picture: its size, the red block at the top left, and
    // the display's background beside it.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(chosen); }, 60000));
    // The file can exist before it is completely written, so loading is repeated until the picture
    // decodes.
    QImage png;
    QVERIFY(QTest::qWaitFor([&] { return png.load(chosen); }, 60000));
    QCOMPARE(png.size(), QSize(1280, 720));
    QCOMPARE(png.pixelColor(0, 0), QColor(255, 0, 0));
    // Pixel 15,15 is still in the red block while 40,40 lies outside it, so a picture filled with
    // a single colour would fail. The alpha check makes sure the background is opaque.
    QCOMPARE(png.pixelColor(15, 15), QColor(255, 0, 0));
    QVERIFY(png.pixelColor(40, 40) != QColor(255, 0, 0));
    QCOMPARE(png.pixelColor(40, 40).alpha(), 255);

    // A failed save is shown with the core's answer.
    chosen = dir_.filePath("missing/folder/shot.png");
    // The new path lies in folders that were never created, so the core cannot open the file and
    // its error text has to reach the user.
    takeScreenshot(*page);
    button(*page, "Save as...")->click();
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (auto* l : page->findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains("Failed to open")) return true;
          return false;
        },
        60000));
    QApplication::processEvents();
    page->grab().save(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots/screenshot_save_error.png");
    // The error box has to carry the feature's title as well as the error text.
    bool titled = false;
    for (auto* l : page->findChildren<QLabel*>()) titled = titled || (l->isVisible() && l->text() == "Take screenshot");
    QVERIFY(titled);
    close(page);
  }

  // Checks the choices that write no file, then a screenshot that failed in the core.
  void screenshotCancelAndCopy() {
    auto page = open("123456789");
    bool pickerAsked = false;
    SideEventHooks hooks;
    hooks.saveFile = [&](const QString&, const QString&, const QStringList&) {
      pickerAsked = true;
      // An empty optional is how the hook reports that the user closed the file dialog without a
      // choice.
      return Future<std::optional<QString>>::ready(std::nullopt);
    };
    page->sideEvents()->setHooks(hooks);
    // Cancel, Copy to clipboard, and a save whose file dialog was cancelled.
    const QList<QPair<const char*, std::string>> table = {
        {"Cancel", "2"}, {"Copy to clipboard", "1"}, {"Save as...", "2"}};
    // One page serves all three rounds. Giving up in the file dialog sends "2", just as Cancel
    // does, so the core gets an answer either way.
    for (const auto& [name, action] : table) {
      takeScreenshot(*page);
      journal_.pull();
      journal_.entries.clear();
      button(*page, name)->click();
      QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_handle_screenshot").empty(); }, 60000));
      const auto sent = calls(*page, "session_handle_screenshot");
      // Exactly one answer per screenshot: a cancelled save must not send a save and a cancel.
      QCOMPARE(sent.size(), size_t(1));
      QCOMPARE(sent[0]["args"][1].get<std::string>(), action);
      // The next round looks for buttons with the same texts, so this dialog has to be gone before
      // another one opens.
      QVERIFY(QTest::qWaitFor([&] { return !button(*page, name); }, 60000));
    }
    // Shows that the "2" of the third round came by way of the file dialog.
    QVERIFY(pickerAsked);

    // A screenshot the core could not take: only a box with Close.
    emitEvent(*page, {{"name", "screenshot"}, {"msg", "Invalid display"}});
    QVERIFY(QTest::qWaitFor([&] { return button(*page, "Close") != nullptr; }, 60000));
    QVERIFY(!button(*page, "Save as..."));
    QVERIFY(!button(*page, "OK"));
    close(page);
  }

  void printJob() {
    auto page = open("123456789");
    // Blank values put the dialog in its default state, whatever was stored before.
    setLocal("printer-incomming-job-action", "");
    setLocal("printer-selected-name", "");
    setLocal("allow-printer-dialog-save", "");
    // The event carries the id as the text "7", while the response checked below has the number 7.
    const json job = {{"name", "printer_request"}, {"id", "7"}, {"path", "/tmp/job.pdf"}};

    // Defaults: the default printer; OK sends an empty printer name.
    emitEvent(*page, job);
    QVERIFY(QTest::qWaitFor([&] { return page->sideEvents()->printerDialog() != nullptr; }, 60000));
    QWidget* d = page->sideEvents()->printerDialog();
    auto* list = d->findChild<QListWidget*>("printers");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    QCOMPARE(names, (QStringList{"Office Laser", "Label Writer"}));  // the own virtual printer left out
    // Two printers give a height of 90. The next test expects 240 for ten, so the height does not
    // grow in proportion to the rows.
    QCOMPARE(list->height(), 90);
    QVERIFY(d->findChild<QRadioButton*>("defaultPrinter")->isChecked());
    QApplication::processEvents();
    page->grab().save(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots/print_job_dialog.png");
    journal_.pull();
    journal_.entries.clear();
    d->findChild<QPushButton*>("OK")->click();
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_printer_response").empty(); }, 60000));
    auto sent = calls(*page, "session_printer_response");
    // The arguments are session id, job id, file path and printer name, in this order; the later
    // checks read the name at index 3.
    const json expected = json::parse(R"([")" + sid(*page).toStdString() + R"(", 7, "/tmp/job.pdf", ""])");
    QVERIFY2(sent[0]["args"] == expected, sent[0].dump().c_str());
    QVERIFY(localWrites().isEmpty());  // nothing remembered without either box ticked
    // Until the old dialog is gone, the wait after the next event would be met at once by the
    // wrong dialog.
    QVERIFY(QTest::qWaitFor([&] { return !page->sideEvents()->printerDialog(); }, 60000));

    // A chosen printer, remembered.
    emitEvent(*page, job);
    QVERIFY(QTest::qWaitFor([&] { return page->sideEvents()->printerDialog() != nullptr; }, 60000));
    d = page->sideEvents()->printerDialog();
    list = d->findChild<QListWidget*>("printers");
    // Rows choose nothing while the default printer is the choice.
    emit list->itemClicked(list->item(1));
    // The row signal is sent before and after this click. Only with the selected-printer choice
    // active may it pick "Label Writer", which the highlight then shows.
    d->findChild<QRadioButton*>("selectedPrinter")->click();
    emit list->itemClicked(list->item(1));
    QCOMPARE(list->item(1)->background().color(), QColor(0x2C, 0x8C, 0xFF));
    journal_.entries.clear();
    // Ticking the box stores its own option at once, before OK; the printer name and the action
    // are checked after OK.
    d->findChild<QCheckBox*>("saveSettings")->click();
    QVERIFY(QTest::qWaitFor([&] { return localWrites().contains("allow-printer-dialog-save=Y"); }, 60000));
    d->findChild<QPushButton*>("OK")->click();
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_printer_response").empty(); }, 60000));
    // An earlier job in this test was answered with an empty name, so the last response is the one
    // to look at.
    QCOMPARE(calls(*page, "session_printer_response").back()["args"][3].get<std::string>(), std::string("Label Writer"));
    QVERIFY(QTest::qWaitFor(
        [&] {
          const QStringList w = localWrites();
          return w.contains("printer-selected-name=Label Writer") && w.contains("printer-incomming-job-action=selected");
        },
        60000));

    // Next time it opens with that choice; Cancel with "don't show again" stores "dismiss"
    // and answers nothing.
    QVERIFY(QTest::qWaitFor([&] { return bridge_->mainGetLocalOption("printer-incomming-job-action") == "selected"; },
                            60000));
    emitEvent(*page, job);
    QVERIFY(QTest::qWaitFor([&] { return page->sideEvents()->printerDialog() != nullptr; }, 60000));
    d = page->sideEvents()->printerDialog();
    // Both the printer choice and the ticked box come back from the stored options, not from the
    // previous dialog object.
    QVERIFY(d->findChild<QRadioButton*>("selectedPrinter")->isChecked());
    QVERIFY(d->findChild<QCheckBox*>("saveSettings")->isChecked());
    journal_.pull();
    journal_.entries.clear();
    d->findChild<QCheckBox*>("dontShowAgain")->click();
    d->findChild<QPushButton*>("Cancel")->click();
    QVERIFY(QTest::qWaitFor([&] { return localWrites().contains("printer-incomming-job-action=dismiss"); }, 60000));
    // Read after the dismiss write has been seen, so Cancel has already been handled when the
    // absence of a response is checked.
    QVERIFY(calls(*page, "session_printer_response").empty());
    close(page);
  }

  void printerListHeightAndVanishedPrinter() {
    auto page = open("123456789");
    QStringList ten;
    for (int i = 1; i <= 10; ++i) ten << QString("P%1").arg(i);
    qputenv("KR_STANDIN_PRINTERS", ten.join(",").toUtf8());
    // Overwrites the "dismiss" left by the test before, and pairs the selected action with a
    // printer that is not among P1 to P10.
    setLocal("printer-incomming-job-action", "selected");
    setLocal("printer-selected-name", "Gone");
    // Loading does more than read: when the stored name is missing from the list it corrects the
    // result and also stores the correction.
    const PrinterOptions o = PrinterOptions::load(*bridge_);
    QCOMPARE(o.printerNames, ten);
    // The chosen printer is gone: the default printer and the first name are taken.
    QCOMPARE(o.action, QString());
    QCOMPARE(o.printerName, QString("P1"));
    // The fix-up is stored by calls that run later: the request below loads the options
    // again and must not read the pair half-written.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return bridge_->mainGetLocalOption("printer-incomming-job-action").isEmpty() &&
                 bridge_->mainGetLocalOption("printer-selected-name") == "P1";
        },
        60000));
    emitEvent(*page, {{"name", "printer_request"}, {"id", "1"}, {"path", "/tmp/a.pdf"}});
    QVERIFY(QTest::qWaitFor([&] { return page->sideEvents()->printerDialog() != nullptr; }, 60000));
    // Ten printers give 240, where two gave 90.
    QCOMPARE(page->sideEvents()->printerDialog()->findChild<QListWidget*>("printers")->height(), 240);
    // The first printer is highlighted, but the default printer is the choice: Enter (OK)
    // sends no printer name.
    QWidget* d = page->sideEvents()->printerDialog();
    // Half transparent here; the row picked in the test before had the full colour. The difference
    // tells a mere preselection from a choice in force.
    QCOMPARE(d->findChild<QListWidget*>("printers")->item(0)->background().color().alpha(), 128);
    journal_.pull();
    journal_.entries.clear();
    // The key goes to the dialog itself, so this covers the keyboard path to OK without touching
    // the button.
    QTest::keyClick(d, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_printer_response").empty(); }, 60000));
    QCOMPARE(calls(*page, "session_printer_response")[0]["args"][3].get<std::string>(), std::string());
    // Escape cancels without an answer.
    QPointer<QWidget> answered(d);
    QVERIFY(QTest::qWaitFor([&] { return !answered; }, 60000));
    emitEvent(*page, {{"name", "printer_request"}, {"id", "2"}, {"path", "/tmp/b.pdf"}});
    QVERIFY(QTest::qWaitFor([&] { return page->sideEvents()->printerDialog() != nullptr; }, 60000));
    journal_.entries.clear();
    QTest::keyClick(page->sideEvents()->printerDialog(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !page->sideEvents()->printerDialog(); }, 60000));
    // Checked once the dialog has closed, when Escape has had its effect.
    QVERIFY(calls(*page, "session_printer_response").empty());

    // "Don't show again" with OK remembers the choice and prints by itself from then on.
    emitEvent(*page, {{"name", "printer_request"}, {"id", "3"}, {"path", "/tmp/c.pdf"}});
    QVERIFY(QTest::qWaitFor([&] { return page->sideEvents()->printerDialog() != nullptr; }, 60000));
    journal_.pull();
    journal_.entries.clear();
    page->sideEvents()->printerDialog()->findChild<QCheckBox*>("dontShowAgain")->click();
    page->sideEvents()->printerDialog()->findChild<QPushButton*>("OK")->click();
    QVERIFY(QTest::qWaitFor(
        [&] {
          const QStringList w = localWrites();
          // The default printer is the choice, so action and name are stored empty. The separate
          // auto-print option is what carries the decision to print without asking.
          return w.contains("allow-printer-auto-print=Y") && w.contains("printer-incomming-job-action=") &&
                 w.contains("printer-selected-name=");
        },
        60000));
    // The current job is still answered, and just once, although the box concerns later jobs.
    QCOMPARE(calls(*page, "session_printer_response").size(), size_t(1));
    qunsetenv("KR_STANDIN_PRINTERS");
    close(page);
  }

  void linksAndPortableService() {
    auto page = open("123456789");
    // The hooks write to one list, so the exact sizes checked below show that each link set off
    // one hook and no other.
    QStringList seen;
    SideEventHooks hooks;
    hooks.handleUriLink = [&](const QString& l) {
      seen << "link " + l;
      // Tells the caller that the link was handled.
      return true;
    };
    hooks.closeAllWindows = [&] { seen << "close all"; };
    hooks.mainWindowOnTop = [&] { seen << "main on top"; };
    page->sideEvents()->setHooks(hooks);
    // Read from the bridge and not written out here, so the test follows whatever prefix the core
    // reports.
    const QString prefix = bridge_->mainUriPrefixSync();
    QVERIFY(!prefix.isEmpty());
    // The spaces around the link must be gone when it reaches the hook; the comparison below is
    // exact.
    emitEvent(*page, {{"name", "on_url_scheme_received"}, {"url", ("  " + prefix + "connect/123  ").toStdString()}});
    QVERIFY(QTest::qWaitFor([&] { return seen.size() == 1; }, 60000));
    QCOMPARE(seen.last(), "link " + prefix + "connect/123");
    // The bare word "close" has no prefix and is a command of its own, not a link to open.
    emitEvent(*page, {{"name", "on_url_scheme_received"}, {"url", "close"}});
    QVERIFY(QTest::qWaitFor([&] { return seen.size() == 2; }, 60000));
    QCOMPARE(seen.last(), QString("close all"));
    // Text that is neither a prefixed link nor "close" just brings the main window to the front.
    emitEvent(*page, {{"name", "on_url_scheme_received"}, {"url", "something else"}});
    QVERIFY(QTest::qWaitFor([&] { return seen.size() == 3; }, 60000));
    QCOMPARE(seen.last(), QString("main on top"));

    // The portable service's flag follows the peer.
    emitEvent(*page, {{"name", "portable_service_running"}, {"running", "true"}});
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().elevationModel->running; }, 60000));
    // The flag arrives as the text "true" or "false", not as a JSON boolean. Sending both shows
    // that "false" clears it and is not taken as set merely for being non-empty text.
    emitEvent(*page, {{"name", "portable_service_running"}, {"running", "false"}});
    QVERIFY(QTest::qWaitFor([&] { return !page->ffi().elevationModel->running; }, 60000));
    close(page);
  }
};

// Creates the application object before the test object, which the widgets made in initTestCase()
// depend on.
QTEST_MAIN(SideEventsTest)
#include "side_events_test.moc"
