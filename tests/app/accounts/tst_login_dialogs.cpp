// The login dialogs over a window, against the loopback account server through the stand-in
// core: password, two-factor and e-mail codes, providers, logout, and every text translated.
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QApplication>
#include <QTest>

#include "loaded_waits.h"
#include "account_fixture.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/overlay.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/server_settings_dialog.h"
#include "dialogs/two_factor_dialogs.h"
#include "home/login_dialogs.h"
#include "text_sweep.h"

using namespace kestrune;
using namespace kestrune::test;

// The rig, the window and its overlay layer live as long as the test object, while the dialog
// manager is rebuilt by init() and dropped by cleanup(), so a case starts with no dialogs open. A
// case passes env() to a dialog function, works the dialog by looking up visible widgets by object
// name, and then checks the returned future, the local options and the server's request log.
class LoginDialogsTest : public QObject {
  Q_OBJECT
  AccountRig rig_;
  QWidget window_;
  // Declared after window_ and before dm_, so the manager is destroyed first, then this layer, and
  // the window it was built on last.
  std::unique_ptr<OverlayHost> overlay_;
  std::unique_ptr<OverlayDialogManager> dm_;
  // Links the dialogs asked to open; they are recorded here and no browser starts.
  QList<QUrl> opened_;
  // Empty leaves LoginDialogEnv::translate unset; env() copies the value, so a case must set it
  // before calling env().
  QString locale_;

  LoginDialogEnv env() {
    LoginDialogEnv e;
    e.user = &rig_.user();
    e.bridge = &rig_.bridge;
    e.dialogs = dm_.get();
    KestruneImpl* b = &rig_.bridge;
    const QString locale = locale_;
    if (!locale.isEmpty()) e.translate = [b, locale](const QString& k) { return b->translate(k, locale); };
    e.openUrl = [this](const QUrl& u) { opened_ << u; };
    return e;
  }
  // Hidden widgets with the same name are skipped, and null means that none is visible. That is
  // why a negated dialog(name) serves as the check that a dialog has closed.
  template <class T = QWidget>
  T* find(const char* name) {
    for (T* w : window_.findChildren<T*>(QString::fromLatin1(name)))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QWidget* dialog(const char* name) { return find<QWidget>(name); }
  // The dialog frame around a dialog's content.
  static QWidget* frameOf(QWidget* content) {
    // The walk starts at the content itself and falls back to it when no CustomAlertDialog
    // encloses it, so a non-null argument never gives null.
    for (QWidget* w = content; w; w = w->parentWidget())
      if (qobject_cast<CustomAlertDialog*>(w)) return w;
    return content;
  }
  // The error line under the field that holds `edit`.
  static QLabel* errorUnder(QLineEdit* edit) {
    // Only the direct parent is tried; an edit nested deeper, or a field without an error label,
    // gives null.
    auto* field = qobject_cast<DialogTextField*>(edit->parentWidget());
    return field ? field->findChild<QLabel*>("krFieldError") : nullptr;
  }
  // Key events add to what the field already holds, so a second call continues the text. A failed
  // check returns from this helper only, not from the calling case.
  void typeInto(const char* editName, const QString& text) {
    QLineEdit* e = find<QLineEdit>(editName);
    QVERIFY2(e, editName);
    e->setFocus();
    QTest::keyClicks(e, text);
  }
  // Clears both fields first, so a case can call it again on the same open dialog, as
  // passwordLogin does with a wrong and then a right password.
  void login(const QString& user, const QString& password) {
    QLineEdit* u = find<QLineEdit>("krLoginUsername");
    QVERIFY(u);
    u->clear();
    typeInto("krLoginUsername", user);
    find<QLineEdit>("krPasswordEdit")->clear();
    typeInto("krPasswordEdit", password);
    find<QPushButton>("krLoginButton")->click();
  }

 private slots:
  void initTestCase() {
    window_.resize(900, 700);
    overlay_ = std::make_unique<OverlayHost>(&window_);
    // A child widget counts as visible only when its window is shown; without this find() would
    // return null for everything.
    window_.show();
  }
  void init() {
    rig_.start();
    locale_.clear();
    opened_.clear();
    DialogEnv d;
    // The lambda keeps a plain pointer, which holds because the layer outlives each manager made
    // here.
    OverlayHost* layer = overlay_.get();
    d.navigatorOverlay = [layer] { return layer; };
    dm_ = std::make_unique<OverlayDialogManager>(d);
  }
  void cleanup() {
    // Some cases end with dialogs still open; they are dismissed while their manager still exists.
    dm_->dismissAll();
    dm_.reset();
  }

  void passwordLogin() {
    Future<std::optional<bool>> shown = loginDialog(env());
    QTRY_VERIFY(dialog("krLoginContent"));
    // Both fields empty: only the user name is asked for.
    find<QPushButton>("krLoginButton")->click();
    QLineEdit* user = find<QLineEdit>("krLoginUsername");
    QLineEdit* pass = find<QLineEdit>("krPasswordEdit");
    QVERIFY(errorUnder(user)->isVisible());
    QCOMPARE(errorUnder(user)->text(), QString("Username missed"));
    QVERIFY(!errorUnder(pass)->isVisible());
    // The server's error under the password, then a login.
    login("alice", "wrong");
    // Waits on a server round trip get up to 20 seconds instead of the default five; they end as
    // soon as the condition holds.
    QTRY_VERIFY_WITH_TIMEOUT(errorUnder(pass)->isVisible(), 20000);
    QCOMPARE(errorUnder(pass)->text(), QString("Wrong credentials"));
    // The "Username missed" error from the empty submit must have gone once a name was given.
    QVERIFY(!errorUnder(user)->isVisible());
    login("alice", "pw");
    QTRY_VERIFY_WITH_TIMEOUT(shown.isReady(), 20000);
    // Comparing with a filled optional tells a login (true) from both a cancel (false) and an
    // empty result.
    QCOMPARE(shown.get(), std::optional<bool>(true));
    QCOMPARE(rig_.local("access_token"), QString("tok-alice"));
    QVERIFY(rig_.local("user_info").contains("\"alice\""));
    // Then the books and devices are pulled with the new token.
    QTRY_VERIFY_WITH_TIMEOUT(!rig_.server.requestsTo("/api/device-group/accessible").isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig_.server.requestsTo("/api/ab/personal").isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig_.server.requestsTo("/api/users").isEmpty(), 20000);
    QCOMPARE(rig_.server.requestsTo("/api/users").value(0).authorization(), std::string("Bearer tok-alice"));
  }

  // The verify button is never clicked: the sixth digit alone must submit. "65432x" leaves five
  // digits, so the button stays disabled and the log still holds just the password request; adding
  // "1" makes 654321 and completes the login.
  void twoFactorCodeVerifiesAtSixDigits() {
    Future<std::optional<bool>> shown = loginDialog(env());
    QTRY_VERIFY(dialog("krLoginContent"));
    login("bob", "pw2");
    QTRY_VERIFY_WITH_TIMEOUT(dialog("krVerificationContent"), 20000);
    auto* verify = find<QPushButton>("krVerifyButton");
    QVERIFY(!verify->isEnabled());
    typeInto("krCodeEdit", "65432x");  // a letter cannot be typed
    QCOMPARE(find<QLineEdit>("krCodeEdit")->text(), QString("65432"));
    QVERIFY(!verify->isEnabled());
    QVERIFY(rig_.server.requestsTo("/api/login").size() == 1);
    typeInto("krCodeEdit", "1");
    QTRY_VERIFY_WITH_TIMEOUT(shown.isReady(), 20000);
    QCOMPARE(shown.get(), std::optional<bool>(true));
    QVERIFY(!dialog("krVerificationContent"));
    QCOMPARE(rig_.local("access_token"), QString("tok-bob"));
    // Index 0 is the password request, so index 1 is the one that carries the code.
    const SJ sent = SJ::parse(rig_.server.requestsTo("/api/login")[1].body);
    // A two-factor login also uses the type "email_code"; what marks it is that the code travels
    // in tfaCode.
    QVERIFY(sent["type"] == SJ("email_code"));
    QVERIFY(sent["tfaCode"] == SJ("654321"));
    QVERIFY(sent["username"] == SJ("bob"));
  }

  void codeErrorsAndCancel() {
    Future<std::optional<bool>> shown = loginDialog(env());
    QTRY_VERIFY(dialog("krLoginContent"));
    login("carol", "pw3");
    QTRY_VERIFY_WITH_TIMEOUT(dialog("krVerificationContent"), 20000);
    // The e-mail the code went to; a wrong code is the server's error.
    bool emailShown = false;
    for (QLineEdit* e : dialog("krVerificationContent")->findChildren<QLineEdit*>())
      emailShown = emailShown || (e->text() == "carol@example.com" && e->isReadOnly());
    QVERIFY(emailShown);
    // Letters are accepted here, unlike in the two-factor dialog, and the sixth character again
    // submits without a click.
    typeInto("krCodeEdit", "zzzzzz");
    QLineEdit* code = find<QLineEdit>("krCodeEdit");
    QTRY_VERIFY_WITH_TIMEOUT(errorUnder(code)->isVisible(), 20000);
    QCOMPARE(errorUnder(code)->text(), QString("Wrong verification code"));
    // A seventh character is too many.
    QTest::keyClicks(code, "z");
    // Compared without waiting: the length error must be there as soon as the key is handled,
    // replacing the server's text.
    QCOMPARE(errorUnder(code)->text(), QString("Email verification code must be 6 characters."));
    // Cancel leaves the login dialog open and usable.
    for (QPushButton* b : frameOf(dialog("krVerificationContent"))->findChildren<QPushButton*>())
      if (b->text() == "Cancel") b->click();
    QTRY_VERIFY(!dialog("krVerificationContent"));
    QVERIFY(dialog("krLoginContent"));
    // Cancelling the code step must not settle the login future, which belongs to the dialog
    // underneath.
    QVERIFY(!shown.isReady());
    QVERIFY(find<QPushButton>("krLoginButton")->isEnabled());
    // Escape closes it with false.
    QTest::keyClick(frameOf(dialog("krLoginContent")), Qt::Key_Escape);
    QTRY_VERIFY(shown.isReady());
    QCOMPARE(shown.get(), std::optional<bool>(false));
  }

  void providers() {
    // Set before the dialog opens, so that its request for the login options finds these two.
    rig_.server.state()["login_options"] = SJ::array({"oidc/github", "oidc/Keycloak"});
    Future<std::optional<bool>> shown = loginDialog(env());
    QTRY_VERIFY_WITH_TIMEOUT(find<QWidget>("krLoginProviders"), 20000);
    QStringList texts;
    for (QPushButton* b : window_.findChildren<QPushButton*>("krProviderButton")) texts << b->text();
    // The "oidc/" prefix is dropped and the server's order kept; "github" is shown as "GitHub",
    // while "Keycloak" stays as sent.
    QCOMPARE(texts, QStringList({"Continue with {GitHub}", "Continue with {Keycloak}"}));
    // The core's flow: the sign-in link opens once; the browser's visit logs in.
    window_.findChildren<QPushButton*>("krProviderButton")[0]->click();
    // While one provider login runs, the password login and the other provider are both locked.
    QVERIFY(!find<QPushButton>("krLoginButton")->isEnabled());
    QVERIFY(!window_.findChildren<QPushButton*>("krProviderButton")[1]->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!opened_.isEmpty(), 20000);
    QCOMPARE(opened_[0].path(), QString("/oidc/login"));
    QNetworkAccessManager browser;
    // This request plays the user's browser: fetching the link is what lets the server finish the
    // login the dialog is waiting for.
    QNetworkReply* visit = browser.get(QNetworkRequest(opened_[0]));
    QTRY_VERIFY_WITH_TIMEOUT(visit->isFinished(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(shown.isReady(), 20000);
    QCOMPARE(shown.get(), std::optional<bool>(true));
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(rig_.local("access_token"), QString("tok-alice"));
    QCOMPARE(rig_.user().userName.get(), QString("alice"));
    delete visit;
  }

  // A core whose state text stays the same through the whole provider login: the sign-in
  // link that comes with an unchanged text opens once, and the result ends the poll and
  // closes the dialog.
  void providerPollTakesLinkAndResultOnUnchangedTexts() {
    rig_.server.state()["login_options"] = SJ::array({"oidc/github"});
    const auto script = [](const std::string& line) {
      char* r = standin_command(line.c_str());
      const std::string reply(r);
      standin_free(r);
      QCOMPARE(reply, std::string("ok"));
    };
    script("answer main_account_auth null");
    // The three replies are built from one another so that state_msg and failed_msg never differ;
    // only url and then auth_body change. A poll that acted only on changed texts would miss both.
    const SJ waiting{{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", nullptr}, {"url_launched", false}};
    SJ withLink = waiting;
    withLink["url"] = "http://127.0.0.1:9/oidc/login";
    SJ done = withLink;
    done["auth_body"] = {{"type", "access_token"}, {"access_token", "tok-kept"}, {"user", {{"name", "alice"}}}};
    // The inner dump makes the JSON text and the outer one quotes it as a JSON string, so {"a":1}
    // goes into the script as "{\"a\":1}". The replies run in order: waiting, then the link, then
    // the finished result for every later poll.
    script("once main_account_auth_result " + SJ(waiting.dump()).dump());
    script("once main_account_auth_result " + SJ(withLink.dump()).dump());
    script("answer main_account_auth_result " + SJ(done.dump()).dump());
    Future<std::optional<bool>> shown = loginDialog(env());
    QTRY_VERIFY_WITH_TIMEOUT(find<QWidget>("krLoginProviders"), 20000);
    window_.findChildren<QPushButton*>("krProviderButton")[0]->click();
    QTRY_VERIFY_WITH_TIMEOUT(shown.isReady(), 20000);
    QCOMPARE(shown.get(), std::optional<bool>(true));
    // The finished reply still carries the url, so exactly one entry shows that a repeated link is
    // not opened again.
    QCOMPARE(opened_, QList<QUrl>{QUrl("http://127.0.0.1:9/oidc/login")});
    // Counted once the result is in; the count must stand still for 2.5 seconds, or the poll has
    // outlived its dialog.
    const auto polls = coreCalls("main_account_auth_result").size();
    QTest::qWait(2500);
    QCOMPARE(coreCalls("main_account_auth_result").size(), polls);
  }

  // One rule for every dialog: Enter in a text field submits, also after Tab moved the focus;
  // Enter on a focused button presses that button; Escape cancels. Over the login and logout
  // dialogs, the ID/Relay server settings and the Telegram bot.
  void enterAndEscape_data() {
    // A row names the dialog, the keys to replay and two independent outcomes: whether the request
    // went out and whether the dialog closed.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("keys");  // "t:<text>" types into the focus, "tab", "enter", "escape",
                                            // "focus:<label key>" focuses that button as Tab would
    QTest::addColumn<bool>("acts");         // its request went out
    QTest::addColumn<bool>("closes");
    QTest::newRow("login: name, Tab, password, Enter") << "login" << QStringList{"t:alice", "tab", "t:pw", "enter"} << true << true;
    QTest::newRow("login: Enter on the Login button")
        << "login" << QStringList{"t:alice", "tab", "t:pw", "focus:Login", "enter"} << true << true;
    // Both fields are filled, so a submit would have been possible; Escape must still send
    // nothing.
    QTest::newRow("login: Escape") << "login" << QStringList{"t:alice", "tab", "t:pw", "escape"} << false << true;
    QTest::newRow("logout: Enter") << "logout" << QStringList{"enter"} << true << true;
    QTest::newRow("logout: Enter on Cancel") << "logout" << QStringList{"focus:Cancel", "enter"} << false << true;
    QTest::newRow("logout: Escape") << "logout" << QStringList{"escape"} << false << true;
    QTest::newRow("server: a field, Tab, Enter") << "server" << QStringList{"t:id.local", "tab", "enter"} << true << true;
    QTest::newRow("server: Enter on Cancel") << "server" << QStringList{"t:id.local", "focus:Cancel", "enter"} << false << true;
    QTest::newRow("server: Escape") << "server" << QStringList{"t:id.local", "escape"} << false << true;
    // The one row where acting and closing differ: the token is sent to be verified, but the
    // dialog stays open.
    QTest::newRow("bot: token, Enter") << "bot" << QStringList{"t:12345:short", "enter"} << true << false;
    QTest::newRow("bot: token, Tab, Enter on Cancel") << "bot" << QStringList{"t:12345:short", "tab", "focus:Cancel", "enter"}
                                                     << false << true;
    QTest::newRow("bot: Escape") << "bot" << QStringList{"t:12345:short", "escape"} << false << true;
  }
  // Opens the row's dialog, waits until the focus is inside it, empties the logs, replays the keys
  // and then checks both outcomes.
  void enterAndEscape() {
    QFETCH(QString, kind);
    QFETCH(QStringList, keys);
    QFETCH(bool, acts);
    QFETCH(bool, closes);
    window_.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, and every
    // step below depends on it.
    QVERIFY(QTest::qWaitForWindowActive(&window_));
    DialogsEnv de;
    de.core = &rig_.bridge;
    de.dm = dm_.get();
    de.toast = [](const QString&, bool) {};
    de.serverConfigBackend = [this] {
      ServerConfigBackend b;
      // These calls go through the rig's bridge, so a save shows up in coreCalls() as
      // main_set_option.
      b.testIfValidServer = [this](const QString& s, bool p) { return rig_.bridge.mainTestIfValidServer(s, p); };
      b.getApiServer = [this] { return rig_.bridge.mainGetApiServer(); };
      b.setOption = [this](const QString& k, const QString& v) { return rig_.bridge.mainSetOption(k, v); };
      // Reporting no login, with an empty logOut, keeps the account out of the server settings
      // rows.
      b.userLoggedIn = [] { return false; };
      b.logOut = [](const QString&) {};
      b.translate = [](const QString& k) { return k; };
      return b;
    };
    if (kind == "logout") {
      // The logout rows need a user and a token in place before the dialog opens.
      rig_.user().userName.set("alice");
      (void)rig_.bridge.mainSetLocalOption("access_token", "tok-alice");
    }
    const char* content = kind == "login" ? "krLoginContent" : kind == "logout" ? "krLogoutTip"
                        : kind == "server" ? "krServerSettings" : "krBot";
    if (kind == "login") (void)loginDialog(env());
    if (kind == "logout") logOutConfirmDialog(env());
    if (kind == "server") (void)showServerSettings(de, {});
    if (kind == "bot") (void)changeBot(de, {});
    QTRY_VERIFY(dialog(content));
    QWidget* frame = frameOf(dialog(content));
    // The dialog's first field (or the dialog) has the keys once it settled.
    QTRY_VERIFY(frame->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == frame);
    QTest::qWait(150);
    // Opening a dialog may already have made calls; clearing both logs here leaves only what the
    // keys cause.
    forgetCoreCalls();
    rig_.server.clearLog();
    for (const QString& k : keys) {
      // Read again for each key, because "tab" and "focus:" move the focus between steps.
      QWidget* focus = QApplication::focusWidget();
      QVERIFY2(focus, qPrintable(k));
      if (k.startsWith("t:")) {
        // Only the two-character prefix is cut, so "t:12345:short" types "12345:short", with its
        // colon.
        QTest::keyClicks(focus, k.mid(2));
      } else if (k == "tab") {
        QTest::keyClick(focus, Qt::Key_Tab);
      } else if (k == "enter") {
        QTest::keyClick(focus, Qt::Key_Return);
      } else if (k == "escape") {
        QTest::keyClick(focus, Qt::Key_Escape);
      } else if (k.startsWith("focus:")) {
        QPushButton* b = nullptr;
        // Matched by the label key and not by the shown text; mid(6) cuts "focus:".
        for (auto* c : frame->findChildren<QPushButton*>())
          if (c->property("krLabelKey").toString() == k.mid(6) && c->isVisible()) b = c;
        QVERIFY2(b, qPrintable(k));
        b->setFocus(Qt::TabFocusReason);
      }
    }
    // Login and logout are judged by the server's request log, the other two dialogs by the calls
    // that reached the core.
    const auto acted = [&] {
      if (kind == "login") return !rig_.server.requestsTo("/api/login").isEmpty();
      if (kind == "logout") return !rig_.server.requestsTo("/api/logout").isEmpty();
      if (kind == "server") return !coreCalls("main_set_option").empty();
      return !coreCalls("main_verify_bot").empty();
    };
    if (acts) QTRY_VERIFY_WITH_TIMEOUT(acted(), 20000);
    if (closes) QTRY_VERIFY_WITH_TIMEOUT(!dialog(content), 20000);
    // The waits above cover only outcomes that should happen. This pause gives an unwanted request
    // or close time to show before both flags are compared exactly.
    QTest::qWait(300);
    QCOMPARE(acted(), acts);
    QCOMPARE(!dialog(content), closes);
    dm_->dismissAll();
  }

  void noProvidersNoOr() {
    rig_.server.state()["login_options"] = SJ::array();
    Future<std::optional<bool>> shown = loginDialog(env());
    QTRY_VERIFY(dialog("krLoginContent"));
    // The missing provider block means something only after the dialog has asked for its options;
    // the short wait then lets the empty reply be handled.
    QTRY_VERIFY_WITH_TIMEOUT(!rig_.server.requestsTo("/api/login-options").isEmpty(), 20000);
    QTest::qWait(50);
    QVERIFY(!find<QWidget>("krLoginProviders"));
  }

  void logout() {
    rig_.loggedInAs("alice");
    logOutConfirmDialog(env());
    QTRY_VERIFY(dialog("krLogoutTip"));
    // This dialog is confirmed by its frame: the key goes to the frame itself, with no field or
    // button chosen.
    QTest::keyClick(frameOf(dialog("krLogoutTip")), Qt::Key_Return);
    // The stored token and the user model must both be cleared; either one alone would leave a
    // half logged-out state.
    QTRY_VERIFY_WITH_TIMEOUT(rig_.local("access_token").isEmpty() && !rig_.user().isLogin(), 20000);
    QCOMPARE(rig_.server.requestsTo("/api/logout").size(), 1);
  }

  // In the pseudo-locale every text of the three dialogs comes from the core.
  void everyTextTranslated() {
    // Must come before the first env() call, which takes its copy of the locale.
    locale_ = "xx";
    rig_.server.state()["login_options"] = SJ::array({"oidc/github"});
    (void)loginDialog(env());
    QTRY_VERIFY_WITH_TIMEOUT(find<QWidget>("krLoginProviders"), 20000);
    // Bob's login puts the code dialog over the login dialog, and the logout dialog follows on
    // top, so a single sweep of the window covers all three.
    login("bob", "pw2");
    QTRY_VERIFY_WITH_TIMEOUT(dialog("krVerificationContent"), 20000);
    logOutConfirmDialog(env());
    QTRY_VERIFY(dialog("krLogoutTip"));
    QStringList untranslated;
    for (const auto& [where, text] : visibleTexts(&window_)) {
      QString left;
      if (untranslatedLeft(text, &left)) untranslated << where + ": " + text;
    }
    // Failures are collected first, so one run lists every untranslated text with its place.
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join("\n")));
  }
};

QTEST_MAIN(LoginDialogsTest)
#include "tst_login_dialogs.moc"
