// The session's dialogs over a session of the stand-in core: what they show, what reaches
// the core, and what they store in the peer's options.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/client_close.h"
#include "common/overlay.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/elevation_dialogs.h"
#include "dialogs/in_session_dialogs_impl.h"
#include "dialogs/session_action_dialogs.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "platform/texture_targets.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

// Drives the in-session dialogs against one session that initTestCase opens and the test functions
// share. A test sets what the core should hold, opens a dialog through a dialog manager, finds its
// widgets by object name or label key inside area_, and waits for the returned future. It then
// checks the calls the core journaled for this session or reads the options back. Options and
// journal entries outlive a single test, so tests set or clear what they depend on first.
// cleanup() closes leftover dialogs in between, and cleanupTestCase() closes the session.
class InSessionDialogsTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  // The page is built on the bridge and the textures, and the manager on the layer. Declared in
  // this order, the later ones are destroyed first, while what they use still exists.
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  test::Journal journal_;
  std::unique_ptr<RemotePage> page_;
  QWidget area_;
  std::shared_ptr<OverlayHost> layer_;
  std::unique_ptr<OverlayDialogManager> dm_;

  QUuid sid() const { return page_->ffi().sessionId; }
  QString sidText() const { return sid().toString(QUuid::WithoutBraces); }

  // Takes only entries under this session's id, so calls without a session do not show up here.
  // Waiting loops call it again on each try to see calls that arrive late.
  std::vector<json> calls(const std::string& name) {
    std::vector<json> out;
    for (const auto& c : journal_.of(sidText()))
      if (c["call"] == name) out.push_back(c);
    return out;
  }
  void clearJournal() {
    // Fetches before clearing; otherwise calls the core had recorded but the journal had not read
    // yet would turn up in the next check.
    journal_.pull();
    journal_.entries.clear();
  }
  template <class T>
  T* find(const QString& name) {
    return area_.findChild<T*>(name);
  }
  // The shown dialog's button with that label key.
  QPushButton* button(const QString& key) {
    // Hidden buttons are passed over, also those whose parent is hidden, so this answers what the
    // user could press now. Null means no such button.
    for (auto* b : area_.findChildren<QPushButton*>())
      if (b->property("krLabelKey").toString() == key && b->isVisible()) return b;
    return nullptr;
  }
  // The error line under the dialog field that holds this edit.
  std::optional<QString> fieldError(const QString& edit) {
    auto* e = find<QLineEdit>(edit);
    // Climbs from the edit to the first DialogTextField around it. A missing edit skips the loop
    // and gives "<no field>", which cannot be mistaken for nullopt, the answer of a field without
    // an error.
    for (QWidget* w = e; w; w = w->parentWidget())
      if (auto* f = qobject_cast<DialogTextField*>(w)) return f->errorText();
    return QString("<no field>");
  }
  void press(const QString& key) {
    QPushButton* b = button(key);
    // A failed check returns from this helper only; the calling test is marked as failed but
    // carries on after the call.
    QVERIFY2(b, qPrintable("no button " + key));
    b->click();
  }
  void type(const QString& field, const QString& text) {
    auto* e = find<QLineEdit>(field);
    QVERIFY2(e, qPrintable("no field " + field));
    // Replaces the whole text, prefilled or not, and sends no key events.
    e->setText(text);
  }
  // The peer option through the session, as the core now holds it.
  std::optional<QString> option(const QString& key) {
    auto f = bridge_->sessionGetOption(sid(), key);
    // The marker text makes a timeout fail the caller's comparison with a readable value instead
    // of looking like an unset option.
    if (!QTest::qWaitFor([&] { return f.isReady(); }, 60000)) return QString("<timeout>");
    return f.hasValue() ? f.get() : std::nullopt;
  }
  void setOption(const QString& key, const QString& value) {
    auto f = bridge_->sessionPeerOption(sid(), key, value);
    // Waits for the answer, so a dialog opened next reads the new value.
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 60000));
  }
  // The dialog as shown, for the eye (build/default/dialog_shots).
  void shot(const QString& name) {
    // Lets pending layout and paint events run first, so the picture shows the current state.
    QApplication::processEvents();
    area_.grab().save(QString(KESTRUNE_BINARY_DIR) + "/dialog_shots/dialog-" + name + ".png");
  }
  template <class T>
  void waitDone(const Future<T>& f) {
    // qWaitFor keeps the event loop running, which the dialogs need to go on while the test waits.
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 60000));
  }

 private slots:
  void initTestCase() {
    // Saving a picture does not create folders, so the one used by shot() must exist beforehand.
    QDir().mkpath(QString(KESTRUNE_BINARY_DIR) + "/dialog_shots");
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    page_ = std::make_unique<RemotePage>(s, "123456789", StartOptions{});
    // The dialogs are tested on a session that has its peer information; without this wait the
    // first test could start before the peer has answered.
    QVERIFY(QTest::qWaitFor([&] { return page_->ffi().ffiModel->pi.isSet; }, 60000));
    area_.resize(800, 600);
    area_.show();
    layer_ = std::make_shared<OverlayHost>(&area_);
    DialogEnv env;
    env.navigatorOverlay = [this] { return layer_.get(); };
    dm_ = std::make_unique<OverlayDialogManager>(env);
  }

  void cleanupTestCase() {
    dm_->dismissAll();
    // The close is waited for so that it ends while the page and the bridge still exist.
    auto done = page_->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // Runs after each test function and each data row, also when a check made it return early, so a
  // dialog left open cannot be found by the next one.
  void cleanup() { dm_->dismissAll(); }

  void requestElevation() {
    clearJournal();
    auto shown = showRequestElevationDialog(*bridge_, sid(), *dm_);
    // Dialogs are known to the manager by a tag made of the session id and a suffix, which is how
    // the test tells which one is open.
    QVERIFY(dm_->existing(sidText() + "-request-elevation"));
    QVERIFY(find<QRadioButton>("krElevationAsk")->isChecked());
    QVERIFY(!find<QWidget>("krElevationAccount")->isVisible());
    find<QRadioButton>("krElevationLogon")->click();
    QVERIFY(find<QWidget>("krElevationAccount")->isVisible());
    // Each empty field is named in turn and nothing is sent.
    press("OK");
    // The first OK stops at the empty user name and leaves the password field without an error;
    // only the second OK, with a name given, gets as far as the password.
    QCOMPARE(fieldError("krUsername"), std::optional<QString>("Empty Username"));
    QCOMPARE(fieldError("krPassword"), std::nullopt);
    type("krUsername", " admin ");
    press("OK");
    QCOMPARE(fieldError("krPassword"), std::optional<QString>("Empty Password"));
    // An error, once shown, stays until the dialog closes.
    QCOMPARE(fieldError("krUsername"), std::optional<QString>("Empty Username"));
    shot("elevation");
    QVERIFY(dm_->existing(sidText() + "-request-elevation"));
    // The account goes out as typed, blanks included; the waiting dialog follows.
    type("krPassword", " p w ");
    press("OK");
    waitDone(shown);
    QVERIFY(QTest::qWaitFor([&] { return !calls("session_elevate_with_logon").empty(); }, 60000));
    // The arguments are the session id, the user name and the password, in this order.
    const json args = calls("session_elevate_with_logon").back()["args"];
    QVERIFY2(args == json::array({sidText().toStdString(), " admin ", " p w "}), args.dump().c_str());
    QVERIFY(calls("session_elevate_direct").empty());
    QVERIFY(dm_->existing(sidText() + "-wait-uac"));
    QVERIFY(!dm_->existing(sidText() + "-request-elevation"));

    // Asking the remote user sends no account.
    clearJournal();
    // The journal was cleared just before, so a logon call from the first half cannot satisfy or
    // spoil the checks below.
    showRequestElevationDialog(*bridge_, sid(), *dm_);
    QVERIFY(!dm_->existing(sidText() + "-wait-uac"));  // the request dialog took its place
    press("OK");
    QVERIFY(QTest::qWaitFor([&] { return !calls("session_elevate_direct").empty(); }, 60000));
    QVERIFY(calls("session_elevate_with_logon").empty());
    QVERIFY(dm_->existing(sidText() + "-wait-uac"));
  }

  // The session's blocked and elevation-error boxes lead to the request dialog; "No
  // permission" offers no retry.
  void blockedSessionRequestsElevation() {
    // These dialogs have a manager of their own but share layer_, so press() and find() still see
    // their widgets in area_. cleanup() only reaches dm_, so this test has to dismiss its dialogs
    // itself.
    DialogEnv env;
    env.navigatorOverlay = [this] { return layer_.get(); };
    SessionDialogs dialogs(env);
    dialogs.setFfi(&page_->ffi());
    dialogs.setInSessionDialogs(makeInSessionDialogs());
    OverlayDialogManager& dm = dialogs.dialogManager();
    const QString request = sidText() + "-request-elevation";
    dialogs.openConnectDialog("showOnBlockDialog", sid(), {"on-uac", "Prompt", "blocked", ""}, {});
    press("Request Elevation");
    QVERIFY(dm.existing(request));
    QVERIFY(find<QRadioButton>("krElevationLogon"));
    // Closed before the next box opens, because the search for "Cancel" covers the whole area and
    // could find the button of the request dialog.
    dm.dismissAll();
    dialogs.openConnectDialog("showElevationError", sid(), {"elevation-error", "Elevation Error", "No permission", ""}, {});
    QVERIFY(button("Cancel"));
    QVERIFY(!button("Retry"));
    dm.dismissAll();
    // Same box as before with another text: "Failed" brings the Retry button that "No permission"
    // leaves out.
    dialogs.openConnectDialog("showElevationError", sid(), {"elevation-error", "Elevation Error", "Failed", ""}, {});
    press("Retry");
    QVERIFY(dm.existing(request));
    dm.dismissAll();
    // Lets events left by the dismissal run while the local dialogs object still exists.
    QApplication::processEvents();
  }

  void restartRemoteDevice_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("cancel") << "Cancel" << false;
    QTest::newRow("ok") << "OK" << true;
  }
  void restartRemoteDevice() {
    QFETCH(QString, answer);
    QFETCH(bool, restarted);
    clearJournal();
    PeerInfo pi;
    pi.username = "alice";
    pi.hostname = "desk";
    auto done = showRestartRemoteDevice(pi, "123456789", *bridge_, sid(), *dm_);
    // The text joins user, host and id as user@host(id), here alice@desk(123456789), after a line
    // break.
    QCOMPARE(find<QLabel>("krRestartText")->text(),
             QString("Are you sure you want to restart \nalice@desk(123456789) ?"));
    shot("restart");
    press(answer);
    waitDone(done);
    // The future carries the answer: true for OK, false for Cancel.
    QCOMPARE(done.get(), restarted);
    // The call may reach the journal after the dialog has answered, so the OK row waits for it.
    // The Cancel row looks once.
    if (restarted)
      QVERIFY(QTest::qWaitFor([&] { return !calls("session_restart_remote_device").empty(); }, 60000));
    else
      QVERIFY(calls("session_restart_remote_device").empty());
  }

  void switchSides() {
    clearJournal();
    QStringList closed;
    // The callback gets the peer id and stands for closing the tab; the list records how often it
    // ran and for which peer.
    auto done = showConfirmSwitchSidesDialog(*bridge_, sid(), "123456789", *dm_,
                                             [&](const QString& peer) { closed << peer; });
    shot("switch-sides");
    press("Cancel");
    waitDone(done);
    QVERIFY(calls("session_switch_sides").empty());
    QVERIFY(closed.isEmpty());
    // The tab closes only after the core switched.
    done = showConfirmSwitchSidesDialog(*bridge_, sid(), "123456789", *dm_,
                                        [&](const QString& peer) { closed << peer; });
    press("OK");
    waitDone(done);
    // Checked without a wait: when the future is ready, the switch has already reached the core,
    // and exactly once, as Cancel sent nothing.
    QCOMPARE(calls("session_switch_sides").size(), size_t(1));
    QCOMPARE(closed, QStringList{"123456789"});
  }

  void osPassword_data() {
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("stored");  // "os-password" before
    QTest::addColumn<QString>("typed");   // empty: left as prefilled
    QTest::addColumn<bool>("autoLogin");
    QTest::addColumn<QString>("expectStored");
    QTest::addColumn<QString>("expectTyped");  // "-": nothing typed on the peer
    // Follow the second row: "old" is prefilled, "  new pw " replaces it, the blanks at both ends
    // go and the one inside stays, so "new pw" is stored. Only a login with a non-empty password
    // also types it on the peer, as in the third row.
    QTest::newRow("edit keeps the stored one") << false << "old" << "" << true << "old" << "-";
    QTest::newRow("edit stores trimmed") << false << "old" << "  new pw " << false << "new pw" << "-";
    QTest::newRow("login types it") << true << "" << " secret " << true << "secret" << "secret";
    QTest::newRow("login with nothing stores only") << true << "" << "" << true << "" << "-";
  }
  void osPassword() {
    QFETCH(bool, login);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, autoLogin);
    QFETCH(QString, expectStored);
    QFETCH(QString, expectTyped);
    setOption("os-password", stored);
    setOption("auto-login", "Y");
    // Cleared after the options are set, so the journal holds only what the dialog itself causes.
    clearJournal();
    int closes = 0;
    // The edit reads the stored password; the login is given the empty one.
    auto done = showSetOSPassword(*bridge_, sid(), login, *dm_, login ? std::optional<QString>(QString()) : std::nullopt,
                                  [&] { ++closes; });
    // The dialog reads its options from the core before it opens, so the field is not there when
    // the call returns.
    QVERIFY(QTest::qWaitFor([&] { return find<QLineEdit>("krOsPassword") != nullptr; }, 60000));
    QCOMPARE(find<QLineEdit>("krOsPassword")->text(), login ? QString() : stored);
    QVERIFY(find<QCheckBox>("krAutoLogin")->isChecked());
    // An empty value in the row means the prefilled text is left alone, not that the field is
    // emptied.
    if (!typed.isEmpty()) type("krOsPassword", typed);
    shot("os-password");
    find<QCheckBox>("krAutoLogin")->setChecked(autoLogin);
    press("OK");
    waitDone(done);
    QCOMPARE(closes, 1);
    QCOMPARE(option("os-password").value_or(QString()), expectStored);
    // An unticked box is stored as an empty value, not as "N". value_or makes an absent option
    // compare equal to an empty one.
    QCOMPARE(option("auto-login").value_or(QString()), QString(autoLogin ? "Y" : ""));
    // The first argument is the session id, so the typed password is the one at index 1.
    const auto sent = calls("session_input_os_password");
    if (expectTyped == "-")
      QVERIFY(sent.empty());
    else
      QCOMPARE(QString::fromStdString(sent.back()["args"][1].get<std::string>()), expectTyped);
  }

  void osPasswordCancelRunsTheCloseAction() {
    setOption("os-password", "kept");
    clearJournal();
    int closes = 0;
    // With nullopt the login, too, has to wait for the dialog, and the stored password stays the
    // core's matter until OK.
    auto done = showSetOSPassword(*bridge_, sid(), true, *dm_, std::nullopt, [&] { ++closes; });
    QVERIFY(QTest::qWaitFor([&] { return button("Cancel") != nullptr; }, 60000));
    type("krOsPassword", "changed");
    press("Cancel");
    waitDone(done);
    QCOMPARE(closes, 1);
    // The changed text is dropped on Cancel: "kept" is still stored and nothing was typed on the
    // peer, although this is a login.
    QCOMPARE(option("os-password").value_or(QString()), QString("kept"));
    QVERIFY(calls("session_input_os_password").empty());
    // A dismissal from outside runs it too.
    done = showSetOSPassword(*bridge_, sid(), false, *dm_, std::nullopt, [&] { ++closes; });
    QVERIFY(QTest::qWaitFor([&] { return button("Cancel") != nullptr; }, 60000));
    dm_->dismissAll();
    waitDone(done);
    // The counter runs on from the first half: one for Cancel, one for the dismissal.
    QCOMPARE(closes, 2);
  }

  void osAccount() {
    setOption("os-username", "bob");
    setOption("os-password", "pw1");
    auto done = showSetOSAccount(*bridge_, sid(), *dm_);
    QVERIFY(QTest::qWaitFor([&] { return find<QLineEdit>("krOsUsername") != nullptr; }, 60000));
    QCOMPARE(find<QLineEdit>("krOsUsername")->text(), QString("bob"));
    QCOMPARE(find<QLineEdit>("krOsPassword")->text(), QString("pw1"));
    // Both values lose the blanks at their ends but keep those inside, so " pw 2 " is stored as
    // "pw 2". The elevation dialog differs here and sends its account untrimmed.
    type("krOsUsername", " carol ");
    type("krOsPassword", " pw 2 ");
    shot("os-account");
    press("OK");
    waitDone(done);
    QCOMPARE(option("os-username").value_or(QString()), QString("carol"));
    QCOMPARE(option("os-password").value_or(QString()), QString("pw 2"));
  }

  void note() {
    // An answer is given as JSON text, so the string carries its own quotes; 0 means it was
    // accepted.
    QCOMPARE(standin_set_answer("session_get_last_audit_note", R"("earlier note")"), 0);
    clearJournal();
    auto done = showAuditDialog(*bridge_, sid(), *dm_);
    auto* field = find<QPlainTextEdit>("krNote");
    QVERIFY(field);
    QCOMPARE(field->toPlainText(), QString("earlier note"));
    // Enter in the field is a line break, not the dialog's OK.
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "second line");
    // The dialog's future is still open, which shows that Return did not trigger OK.
    QVERIFY(!done.isReady());
    // No more than 256 characters: the 257th is refused.
    field->setPlainText(QString(256, 'x'));
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_Y);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->toPlainText(), QString(256, 'x'));
    // Puts back a two-line text, which also shows that the line break reaches the core unchanged.
    field->setPlainText("earlier note\nsecond line");
    shot("note");
    press("OK");
    waitDone(done);
    QVERIFY(QTest::qWaitFor([&] { return !calls("session_send_note").empty(); }, 60000));
    QCOMPARE(calls("session_send_note").back()["args"][1].get<std::string>(), std::string("earlier note\nsecond line"));
    // A set answer stays with the core until it is cleared, and would prefill the note in later
    // tests.
    standin_clear_answer("session_get_last_audit_note");
  }

  // The end-of-connection note: its buttons by the box it replaces, what OK writes to the
  // account server, a failed write told in a red toast, and the stored "ask next time".
  void connEndNote_data() {
    QTest::addColumn<QString>("type");  // empty: the user closes the session
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("untick");
    // An empty type selects the call without a message box. The status is what the account server
    // replies to the write, and untick clears the box for asking again.
    QTest::newRow("closing, saved") << "" << QStringList{"OK", "Cancel"} << 200 << false;
    QTest::newRow("closing, server fails") << "" << QStringList{"OK", "Cancel"} << 500 << false;
    QTest::newRow("closing, not asked again") << "" << QStringList{"OK", "Cancel"} << 200 << true;
    QTest::newRow("error box") << "error" << QStringList{"OK"} << 200 << false;
    QTest::newRow("relay-hint") << "relay-hint" << QStringList{"OK", "Retry"} << 200 << false;
    QTest::newRow("relay-hint2") << "relay-hint2" << QStringList{"OK", "Retry", "Connect via relay"} << 200 << false;
  }
  void connEndNote() {
    QFETCH(QString, type);
    QFETCH(QStringList, buttons);
    QFETCH(int, status);
    QFETCH(bool, untick);
    // The note can only be written with an audit server, a guid for the connection and an account
    // server, so the core is told to answer with all three.
    QCOMPARE(standin_set_answer("session_get_audit_server_sync", "\"http://127.0.0.1:9/api/audit/conn\""), 0);
    QCOMPARE(standin_set_answer("session_get_audit_guid", "\"g-1\""), 0);
    QCOMPARE(standin_set_answer("main_get_api_server", "\"http://acct.test\""), 0);
    // No note went yet (the in-session note above left one with the core).
    QCOMPARE(standin_set_answer("session_get_last_audit_note", "\"\""), 0);
    QList<QPair<QString, QByteArray>> puts;
    QStringList toasts;
    QMap<QString, bool> stored;
    // Replaces settings, network and toast with functions that record into the locals above. They
    // hold those locals by reference, so the dialog must be finished before this function returns,
    // which waitDone(done) sees to.
    AuditEnv env;
    // Says yes for whatever option is asked, so the box for asking next time starts ticked and one
    // click clears it.
    env.localBoolOption = [](const QString&) { return true; };
    env.isOptionFixed = [](const QString&) { return false; };
    env.setLocalBoolOption = [&stored](const QString& key, bool on) {
      stored[key] = on;
      return Future<void>::ready();
    };
    env.headers = [] { return QMap<QString, QString>{{"Authorization", "Bearer t-1"}}; };
    env.put = [&puts, status](const QString& url, const QByteArray& body, const QMap<QString, QString>& headers) {
      // Address and both headers are joined into one string to be compared in one go. Only
      // Authorization comes from env.headers; the dialog's code adds the content type.
      puts << qMakePair(url + " " + headers.value("Authorization") + " " + headers.value("Content-Type"), body);
      // The error body is sent with status 200 as well, so the rows without a toast show that the
      // status decides and not the body.
      return Future<AuditHttpReply>::ready(AuditHttpReply{status, "{\"error\":\"store down\"}"});
    };
    env.errorToast = [&toasts](const QString& text) { toasts << text; };
    const bool closing = type.isEmpty();
    auto done = closing ? showConnEndAuditDialogCloseCanceled(page_->ffi(), *dm_, env)
                        : showConnEndAuditDialogCloseCanceled(page_->ffi(), *dm_, env, type, "Connection Error",
                                                              "os error 10054");
    QVERIFY(!done.isReady());
    QStringList shown;
    // Collects the visible labelled buttons in the order of the widget tree. The comparison is
    // sensitive to order, so it also fixes the sequence of the buttons.
    for (auto* b : area_.findChildren<QPushButton*>())
      if (b->isVisible() && !b->property("krLabelKey").toString().isEmpty()) shown << b->property("krLabelKey").toString();
    QCOMPARE(shown, buttons);
    auto* field = find<QPlainTextEdit>("krNote");
    QVERIFY(field);
    field->setPlainText("fixed the printer");
    if (untick) find<QCheckBox>("krAskNoteNextTime")->click();
    shot("conn-end-" + (closing ? QString("close") : type));
    press("OK");
    waitDone(done);
    // False in all rows, the one with the failed write included: a note that could not be saved
    // does not hold the close up.
    QCOMPARE(done.get(), false);  // the close goes on
    // Exactly one write, so a reply of 500 is not tried again.
    QCOMPARE(puts.size(), 1);
    // The target is built from the account server's address and a fixed path, not from the audit
    // server's address set above.
    QCOMPARE(puts[0].first, QString("http://acct.test/api/audit Bearer t-1 application/json"));
    QCOMPARE(puts[0].second, QByteArray("{\"guid\":\"g-1\",\"note\":\"fixed the printer\"}"));
    QCOMPARE(toasts.size(), status == 200 ? 0 : 1);
    if (!toasts.isEmpty()) QVERIFY2(toasts[0].startsWith("Failed to save the note"), qPrintable(toasts[0]));
    QCOMPARE(stored.value(kAskForNoteOption, !untick), !untick);
    // Needed beside the line before it, whose default equals the expected value and would pass
    // with nothing stored. Together they show that OK writes the choice even when the box was left
    // ticked.
    QVERIFY(stored.contains(kAskForNoteOption));
    // The answers belong to the core and not to this test, so they are removed for the next row
    // and for other tests.
    for (const char* c :
         {"session_get_audit_server_sync", "session_get_audit_guid", "main_get_api_server", "session_get_last_audit_note"})
      standin_clear_answer(c);
  }
};

// The class is declared in a source file, so the code moc generates for Q_OBJECT has to be
// included at its end. The macro supplies main() with the application object that widgets need.
QTEST_MAIN(InSessionDialogsTest)
#include "in_session_dialogs_test.moc"
