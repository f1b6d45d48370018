// The Security and Network pages' dialogs over the stand-in core: what they show, what they
// store, and what reaches the core, in the order it does.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include "loaded_waits.h"
#include "dialog_fixture.h"
#include "dialogs/password_rules.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/server_settings_dialog.h"
#include "dialogs/two_factor_dialogs.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// Sixteen base32 characters of 5 bits each give 80 bits, a key of 10 bytes.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";  // KR_STANDIN_2FA_SECRET of this test

// Decodes base32 without padding. The text may hold only characters of the alphabet, because
// indexOf gives -1 for others and that would set every bit of buf.
QByteArray base32(const QString& text) {
  const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QByteArray out;
  // Never cleared: old bits move up and fall off the top, and only the lowest "bits" bits are
  // still waiting to be written.
  uint32_t buf = 0;
  int bits = 0;
  for (QChar c : text) {
    buf = (buf << 5) | uint32_t(alphabet.indexOf(c));
    bits += 5;
    // A byte is written as soon as 8 bits are there. "JB" is 9 and 1, so buf is 289 with 10 bits;
    // shifting by 2 gives 72, and 2 bits wait for the next character.
    if (bits >= 8) {
      bits -= 8;
      out.append(char((buf >> bits) & 0xff));
    }
  }
  return out;
}

// The code an authenticator app shows now for the secret.
QString totpNow(const QString& secret, int stepOffset = 0) {
  const QByteArray key = base32(secret);
  // The code changes every 30 seconds. stepOffset moves by whole steps, so -1 gives the code
  // before the current one.
  int64_t step = QDateTime::currentSecsSinceEpoch() / 30 + stepOffset;
  unsigned char counter[8];
  // The counter is hashed as eight bytes, most significant first, so the array is filled from its
  // end while step is shifted down.
  for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = (unsigned char)(step & 0xff);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.constData(), int(key.size()), counter, 8, mac, &len);
  // The low four bits of the last byte choose where to read. The offset is at most 15 and a SHA-1
  // result has 20 bytes, so the four bytes read from it always fit.
  const int o = mac[len - 1] & 0x0f;
  // The top bit is masked off, leaving a 31-bit number that is the same whether read as signed or
  // unsigned.
  const uint32_t code = (uint32_t(mac[o] & 0x7f) << 24) | (uint32_t(mac[o + 1]) << 16) | (uint32_t(mac[o + 2]) << 8) | mac[o + 3];
  // Leading zeros are part of the code: a remainder of 42 is shown as "000042".
  return QString::number(code % 1000000).rightJustified(6, '0');
}

}  // namespace

class SecurityDialogsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<test::DialogFixture> f_;

  // Valid only after initTestCase has built the fixture.
  test::DialogFixture& f() { return *f_; }
  // Gives the colour of each rule chip in the order the dialog holds them. The dialog must already
  // be open, as the found widget is used without a check.
  QStringList chipStates(const QString& dialogName) {
    QStringList s;
    auto* chips = f().find<QWidget>(dialogName)->findChild<RuleChips*>();
    for (QLabel* c : chips->chips()) s << (RuleChips::chipPasses(c) ? "green" : "pink");
    return s;
  }

 private slots:
  // One fixture serves all slots, so what a test stores in the core is still there for the next.
  // Tests therefore set the options they depend on themselves.
  void initTestCase() { f_ = std::make_unique<test::DialogFixture>(); }
  // Runs after every slot and every data row, also after a failure. It closes dialogs that a
  // refused input left open, so that the next search by widget name cannot find an old one. Core
  // options and the translate function are not reset here.
  void cleanup() {
    f().dm->dismissAll();
    f().toasts.clear();
    f().fixedOptions.clear();
    f().customClient = false;
    QApplication::processEvents();
  }

  // KR_STANDIN_TRUSTED_DEVICES seeds three: a, b and c, trusted 10, 0 and 89.6 days ago.
  void trustedDevices() {
    // The dialog appears only after its data has been fetched, so the test polls for the widget by
    // name while events keep running.
    auto done = manageTrustedDeviceDialog(f().env);
    QVERIFY(QTest::qWaitFor([&] { return f().find<QWidget>("krTrustedDevices") != nullptr; }, 60000));
    QTRY_COMPARE(f().find<QWidget>("krTrustedDevices")->findChildren<QCheckBox*>("krDeviceRow").size(), 3);
    // These helpers search again on each call, because the rows change after a deletion and a kept
    // pointer could refer to a row that is gone.
    auto rows = [&] { return f().find<QWidget>("krTrustedDevices")->findChildren<QCheckBox*>("krDeviceRow"); };
    auto all = [&] { return f().find<QWidget>("krTrustedDevices")->findChild<QCheckBox*>("krSelectAll"); };
    auto texts = [&] {
      QStringList t;
      for (auto* l : f().find<QWidget>("krTrustedDevices")->findChildren<QLabel*>()) t << l->text();
      return t;
    };
    // Newest first, with the days left.
    const QStringList t = texts();
    // b is 0 days old, a 10 and c 89.6, so the order is b, a, c and the days left are 90, 80 and
    // 0.4, shown as "0".
    QVERIFY(t.indexOf("bob-b") < t.indexOf("bob-a") && t.indexOf("bob-a") < t.indexOf("bob-c"));
    QVERIFY(t.contains("90") && t.contains("80") && t.contains("0"));
    QVERIFY(!f().button("Delete")->isEnabled());
    // Row 0 is b. With one of three ticked, Delete becomes available but the header stays
    // unticked.
    rows()[0]->click();
    QVERIFY(!all()->isChecked());
    QVERIFY(f().button("Delete")->isEnabled());
    rows()[2]->click();
    f().shot("trusted-devices");
    // All but one: their hwids in the order they were ticked, in one call.
    f().clearJournal();
    QVERIFY(f().press("Delete"));
    // Delete only asks; the removal starts once the question is confirmed with OK.
    QVERIFY(f().press("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 1, 60000);
    // The argument is itself JSON text, so it is parsed again before comparing, which makes blanks
    // in it irrelevant.
    const auto removed = f().calls("main_remove_trusted_devices");
    QCOMPARE(int(removed.size()), 1);
    // b was ticked first and c second, hence [2,2] before [3,3]. On failure the message shows what
    // was sent.
    QVERIFY2((json::parse(removed[0]["args"][0].get<std::string>())) == (json::parse("[[2,2],[3,3]]")), (json::parse(removed[0]["args"][0].get<std::string>())).dump().c_str());
    QVERIFY(f().calls("main_clear_trusted_devices").empty());
    // One left: ticking it ticks the header; everything selected clears the store.
    rows()[0]->click();
    // The header follows the rows: with a single row left, ticking it means everything is
    // selected.
    QVERIFY(all()->isChecked());
    rows()[0]->click();
    QVERIFY(!all()->isChecked());
    // The reverse direction: the header ticks every row, and deletion then takes the clear-all
    // call instead of listing hwids.
    all()->click();
    QVERIFY(rows()[0]->isChecked());
    QVERIFY(f().press("Delete"));
    QVERIFY(f().press("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(rows().size(), 0, 60000);
    // The journal has been running since before the first deletion, so this also shows that
    // removing two of three did not clear the store.
    QCOMPARE(int(f().calls("main_clear_trusted_devices").size()), 1);
    // With no rows left, "all selected" would hold trivially, so the header and Delete must both
    // be off for an empty table.
    QVERIFY(!all()->isChecked());
    QVERIFY(!f().button("Delete")->isEnabled());
    // The empty table says so.
    QTRY_VERIFY(f().find<QWidget>("krTrustedDevices")->findChild<QLabel*>("krNoTrustedDevices"));
    QCOMPARE(f().find<QWidget>("krTrustedDevices")->findChild<QLabel*>("krNoTrustedDevices")->text(),
             QString("No trusted devices"));
    QVERIFY(f().press("Close"));
    QVERIFY(f().waitDone(done));
    // Asks the core itself, which shows that the store is empty and not just the table.
    auto list = f().bridge->mainGetTrustedDevices();
    QVERIFY(f().waitDone(list));
    QCOMPARE(list.get(), QString("[]"));
  }

  // A table wider than the dialog is drawn smaller as a whole, to the dialog's width; a
  // narrow one keeps its size.
  void trustedDevicesTableFits_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("scaled");
    QTest::newRow("short") << "bob" << false;
    // The 30 characters are doubled to 60, wide enough to force scaling.
    QTest::newRow("long") << QString("a-very-long-device-owner-name-").repeated(2) << true;
  }
  void trustedDevicesTableFits() {
    QFETCH(QString, name);
    QFETCH(bool, scaled);
    TrustedDeviceList list;
    // A device trusted just now, whose hwid is two bytes of value 1. Only the name's length varies
    // between rows.
    list.devices.set({TrustedDevice{QByteArray(2, 1), QDateTime::currentMSecsSinceEpoch(), "123456789", name, "Linux"}});
    // The table has no parent, so the pointer owns it. The list is declared earlier and is
    // destroyed after it.
    std::unique_ptr<QWidget> table(trustedDevicesTable(list, {}));
    table->adjustSize();
    QVERIFY2(table->sizeHint().width() <= kTrustedTableMaxWidth + 24, qPrintable(QString::number(table->sizeHint().width())));
    // The scale property falls below 1 only when the table had to shrink, so the short name must
    // leave it at full size.
    QCOMPARE(table->property("krScale").toDouble() < 1.0, scaled);
    QStringList texts;
    for (auto* l : table->findChildren<QLabel*>()) texts << l->text();
    // The full name is still in a label: the table is made to fit by scaling, not by cutting text.
    QVERIFY(texts.contains(name));
  }

  void whitelistStoresWhatWasEntered_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // "-": nothing stored, the entry named
    QTest::addColumn<QString>("message");
    QTest::newRow("mixed separators") << "10.0.0.1;  ::1\nfe80::/10" << "10.0.0.1,::1,fe80::/10" << "";
    // The first address is valid, yet nothing is stored: one bad entry refuses the whole list.
    QTest::newRow("prefix length 0") << "10.0.0.1\n10.0.0.0/0" << "-" << "Invalid IP 10.0.0.0/0";
    QTest::newRow("octet 256") << "256.1.1.1" << "-" << "Invalid IP 256.1.1.1";
    // The refused entry is empty, so the message ends right after its blank.
    QTest::newRow("leading comma") << ",10.0.0.1" << "-" << "Invalid IP ";
    // Here the empty "stored" is a real result, unlike "-": emptying the field is allowed and
    // stores an empty text.
    QTest::newRow("emptied") << "" << "" << "";
  }
  void whitelistStoresWhatWasEntered() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    // A known earlier value, so that a refused row can show the option is untouched.
    f().setOption("whitelist", "1.2.3.4,5.6.7.8");
    int changed = 0;
    auto done = changeWhiteList(f().env, [&] { ++changed; });
    QVERIFY(QTest::qWaitFor([&] { return f().find<QPlainTextEdit>("krWhitelistField") != nullptr; }, 60000));
    auto* field = f().find<QPlainTextEdit>("krWhitelistField");
    // Stored with commas, but shown with one address per line.
    QCOMPARE(field->toPlainText(), QString("1.2.3.4\n5.6.7.8"));
    field->setPlainText(typed);
    QVERIFY(f().press("OK"));
    if (stored == "-") {
      auto* error = f().find<QWidget>("krWhitelist")->findChild<QLabel*>("krFieldError");
      QTRY_COMPARE(error->text(), message);
      // A refusal leaves the dialog open: the future is not ready, the option keeps its value and
      // the callback has not run.
      QVERIFY(!done.isReady());
      QCOMPARE(f().option("whitelist"), QString("1.2.3.4,5.6.7.8"));
      QCOMPARE(changed, 0);
      f().shot("whitelist-invalid");
    } else {
      QVERIFY(f().waitDone(done));
      QCOMPARE(f().option("whitelist"), stored);
      QCOMPARE(changed, 1);
    }
  }

  void whitelistClearAndFixed() {
    // For a custom client a lone comma is the stored form of an empty list.
    f().customClient = true;
    f().setOption("whitelist", ",");
    int changed = 0;
    auto done = changeWhiteList(f().env, [&] { ++changed; });
    QVERIFY(QTest::qWaitFor([&] { return f().find<QPlainTextEdit>("krWhitelistField") != nullptr; }, 60000));
    // The custom client's default reads as an empty list.
    QCOMPARE(f().find<QPlainTextEdit>("krWhitelistField")->toPlainText(), QString());
    // The option is changed behind the open dialog, so the comma expected below can only come from
    // Clear writing it.
    f().setOption("whitelist", "1.1.1.1");
    QVERIFY(f().press("Clear"));
    QVERIFY(f().waitDone(done));
    QCOMPARE(f().option("whitelist"), QString(","));
    QCOMPARE(changed, 1);

    f().customClient = false;
    // A fixed option may be looked at but not changed: the field is disabled and only Cancel is
    // offered.
    f().fixedOptions << "whitelist";
    f().setOption("whitelist", "9.9.9.9");
    done = changeWhiteList(f().env, [&] { ++changed; });
    QVERIFY(QTest::qWaitFor([&] { return f().find<QPlainTextEdit>("krWhitelistField") != nullptr; }, 60000));
    QVERIFY(!f().find<QPlainTextEdit>("krWhitelistField")->isEnabled());
    QVERIFY(f().button("Cancel"));
    QVERIFY(!f().button("OK"));
    QVERIFY(!f().button("Clear"));
    // The disabled field cannot take keys, so Escape goes to whichever widget in its window has
    // the focus.
    QTest::keyClick(f().find<QPlainTextEdit>("krWhitelistField")->window()->focusWidget(), Qt::Key_Escape);
    QVERIFY(f().waitDone(done));
    QCOMPARE(f().option("whitelist"), QString("9.9.9.9"));
  }

  void changeIdChipsFollowTheField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("chips");
    QTest::newRow("empty") << "" << QStringList{"pink", "pink", "pink"};
    QTest::newRow("good") << "a1_-b2c" << QStringList{"green", "green", "green"};
    QTest::newRow("digit first") << "1abcdef" << QStringList{"pink", "green", "green"};
    // Ten characters are typed but only the six inside the blanks count, so all rules pass and the
    // counter reads "6/16".
    QTest::newRow("blanks around do not count") << "  abcdef  " << QStringList{"green", "green", "green"};
    QTest::newRow("a blank inside") << "abc def" << QStringList{"green", "green", "pink"};
  }
  void changeIdChipsFollowTheField() {
    QFETCH(QString, typed);
    QFETCH(QStringList, chips);
    auto done = changeIdDialog(f().env);
    auto* edit = f().find<QLineEdit>("krNewId");
    QVERIFY(edit);
    // Goes through typed input, so the chips and the counter are seen reacting to the edit itself.
    f().typeInto(edit, typed);
    QCOMPARE(chipStates("krChangeId"), chips);
    QCOMPARE(f().find<QLabel>("krFieldSuffix")->text(), QString::number(typed.trimmed().size()) + "/16");
  }

  // The refusal is made of translated parts and shown as it is, not translated once more.
  void changeIdMessageTranslatedOnce() {
    f().translate = [](const QString& k) { return "[[" + k + "]]"; };
    auto done = changeIdDialog(f().env);
    QVERIFY(f().press("OK"));
    const QString shown = f().fieldError("krNewId").value_or(QString());
    // Reset before the check, because a failing QVERIFY2 returns at once and cleanup would leave
    // the brackets in place for every later test.
    f().translate = nullptr;
    // A second pass through the translator would wrap the finished message again and start it with
    // "[[[[".
    QVERIFY2(shown.startsWith("[[Prompt]]:  [[") && !shown.contains("[[[["), qPrintable(shown));
    QVERIFY(f().press("Cancel"));
    QVERIFY(f().waitDone(done));
  }

  void changeIdRefusesBrokenRulesAndPolls() {
    f().clearJournal();
    auto done = changeIdDialog(f().env);
    auto* edit = f().find<QLineEdit>("krNewId");
    // A 17th character cannot be typed.
    f().typeInto(edit, QString(17, 'a'));
    QCOMPARE(edit->text().size(), 16);
    edit->clear();
    QVERIFY(f().press("OK"));
    // An empty ID fails every rule, so all three names are listed in rule order.
    QCOMPARE(f().fieldError("krNewId"),
             std::optional<QString>("Prompt:  starts with a letter, length 6 to 16, allowed characters"));
    f().shot("change-id-rules");
    // The rules are checked in the dialog before anything is sent, so a broken ID never reaches
    // the core.
    QVERIFY(f().calls("main_change_id").empty());
    // Typing clears the message.
    f().typeInto(edit, "x");
    QCOMPARE(f().fieldError("krNewId"), std::nullopt);

    // " " twice, then a reason: shown after "Prompt: ", the dialog stays.
    edit->setText("newid_1");
    // The answers are JSON texts taken in order by successive status calls. A single blank means
    // the change is still running; anything else ends the polling.
    for (const char* s : {R"(" ")", R"(" ")", R"("Not available")"})
      QCOMPARE(standin_queue_answer("main_get_async_status", s), 0);
    QVERIFY(f().press("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(f().fieldError("krNewId"), std::optional<QString>("Prompt: Not available"), 60000);
    // Exactly the three queued answers were used: two blanks that continue and the reason that
    // stops. The earlier refused OK made no status call.
    QCOMPARE(int(f().calls("main_get_async_status").size()), 3);
    QVERIFY2((f().calls("main_change_id").back()["args"]) == (json::array({"newid_1"})), (f().calls("main_change_id").back()["args"]).dump().c_str());
    QVERIFY(!done.isReady());
    // The progress bar must go once the attempt ends, as the dialog is open for another try.
    QVERIFY(!f().find<QProgressBar>("krLinearProgress")->isVisible());

    // The stand-in's own job: " " while it runs, then "" closes the dialog.
    QVERIFY(f().press("OK"));
    // No answers are queued this time, so the core's own job decides, and an empty status means
    // success.
    QVERIFY(f().waitDone(done));
    QCOMPARE(done.get(), std::optional<bool>(true));
    // The core is asked for its ID, to show the change took effect beyond the dialog's own result.
    auto id = f().bridge->mainGetMyId();
    QVERIFY(f().waitDone(id));
    QCOMPARE(id.get(), QString("newid_1"));
  }

  void setPinAndCheckPin() {
    // Gives the core a PIN first, so that a refused change can be told from a stored one.
    QCOMPARE(f().bridge->mainSetUnlockPin("4321"), QString());
    int changed = 0;
    // Both fields start with the PIN passed in, so pressing OK after changing only one of them
    // gives a mismatch.
    auto done = changeUnlockPinDialog(f().env, "4321", [&] { ++changed; });
    QCOMPARE(f().find<QLineEdit>("krPin")->text(), QString("4321"));
    QCOMPARE(f().find<QLineEdit>("krPinConfirmation")->text(), QString("4321"));
    QCOMPARE(f().find<QLineEdit>("krPin")->echoMode(), QLineEdit::Password);
    // One field changed: the mismatch stands under the confirmation.
    f().find<QLineEdit>("krPin")->setText("5678");
    QVERIFY(f().press("OK"));
    QCOMPARE(f().fieldError("krPinConfirmation"), std::optional<QString>("The confirmation is not identical."));
    QCOMPARE(f().fieldError("krPin"), std::nullopt);
    // The core's refusal under the PIN; nothing stored.
    f().find<QLineEdit>("krPin")->setText("12");
    f().find<QLineEdit>("krPinConfirmation")->setText("12");
    // The two entries match, so the dialog's own check passes and the core is the one to refuse
    // the length. The earlier message under the confirmation must be gone.
    QVERIFY(f().press("OK"));
    QCOMPARE(f().fieldError("krPin"), std::optional<QString>("invalid_unlock_pin_length_tip"));
    QCOMPARE(f().fieldError("krPinConfirmation"), std::nullopt);
    f().shot("set-pin-refused");
    QCOMPARE(f().bridge->mainGetUnlockPin(), QString("4321"));
    // Blanks around the entry are cut before comparing and storing, so " 2468 " equals "2468".
    f().find<QLineEdit>("krPin")->setText(" 2468 ");
    f().find<QLineEdit>("krPinConfirmation")->setText("2468");
    QVERIFY(f().press("OK"));
    QVERIFY(f().waitDone(done));
    QCOMPARE(changed, 1);
    QCOMPARE(f().bridge->mainGetUnlockPin(), QString("2468"));

    int unlocked = 0;
    // The PIN to compare with is passed in. The callback runs only for a matching entry, again
    // without its outer blanks.
    auto check = checkUnlockPinDialog(f().env, "2468", [&] { ++unlocked; });
    auto* edit = f().find<QWidget>("krCheckPin")->findChild<QLineEdit*>("krPasswordEdit");
    f().typeInto(edit, "2469");
    QVERIFY(f().press("OK"));
    QCOMPARE(f().fieldError("krPasswordEdit"), std::optional<QString>("Wrong PIN"));
    QCOMPARE(unlocked, 0);
    edit->setText("  2468 ");
    QVERIFY(f().press("OK"));
    QVERIFY(f().waitDone(check));
    QCOMPARE(unlocked, 1);
  }

  void permanentPassword_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("firstError");
    QTest::addColumn<QString>("secondError");
    QTest::addColumn<QString>("stored");  // "-": not handed to the core
    // Two empty fields skip the rules and hand an empty text to the core, which clears the
    // password.
    QTest::newRow("both empty clear it") << "" << "" << "" << "" << "";
    // Blanks are cut first, so these two different entries both become empty and match.
    QTest::newRow("blanks only clear it") << "   " << " " << "" << "" << "";
    // The confirmation differs too, but only the broken rules are reported: they are checked
    // before the confirmation.
    QTest::newRow("three letters: digit, uppercase, length")
        << "abc" << "other" << "Prompt: digit, uppercase, length>=8" << "" << "-";
    QTest::newRow("different confirmation") << "Abcdefg1" << "Abcdefg2" << ""
                                             << "Prompt: The confirmation is not identical." << "-";
    QTest::newRow("blanks around the confirmation") << "Abcdefg1" << "  Abcdefg1 " << "" << "" << "Abcdefg1";
  }
  void permanentPassword() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, firstError);
    QFETCH(QString, secondError);
    QFETCH(QString, stored);
    // Sets a password through the core so the dialog has one to start with. The journal is cleared
    // afterwards, so this call does not count below.
    auto set = f().bridge->mainSetPermanentPassword("Start123x");
    QVERIFY(f().waitDone(set));
    f().clearJournal();
    int notEmpty = 0;
    auto shown = setPasswordDialog(f().env, [&] { ++notEmpty; });
    // This future is ready once the dialog is shown, not when it closes, so the fields can still
    // be used afterwards.
    QVERIFY(f().waitDone(shown));
    QVERIFY(QTest::qWaitFor([&] { return f().find<QLineEdit>("krPassword") != nullptr; }, 60000));
    // Both fields start with the password in effect, hidden.
    QCOMPARE(f().find<QLineEdit>("krPassword")->text(), QString("Start123x"));
    QCOMPARE(f().find<QLineEdit>("krConfirmation")->text(), QString("Start123x"));
    QCOMPARE(f().find<QLineEdit>("krConfirmation")->echoMode(), QLineEdit::Password);
    // "Start123x" has a digit, both cases and nine characters, so all four chips are green from
    // the start.
    QCOMPARE(chipStates("krSetPassword"), (QStringList{"green", "green", "green", "green"}));
    f().find<QLineEdit>("krPassword")->setText(password);
    f().find<QLineEdit>("krConfirmation")->setText(confirmation);
    QVERIFY(f().press("OK"));
    // A field without an error reads as an empty text here, which lets the rows use "" for none.
    QCOMPARE(f().fieldError("krPassword").value_or(""), firstError);
    QCOMPARE(f().fieldError("krConfirmation").value_or(""), secondError);
    if (stored == "-") {
      QVERIFY(f().find<QLineEdit>("krPassword"));
      QVERIFY(f().calls("main_set_permanent_password").empty());
      if (password == "abc") {
        QCOMPARE(chipStates("krSetPassword"), (QStringList{"pink", "pink", "green", "pink"}));
        f().shot("permanent-password-rules");
      }
      if (!secondError.isEmpty()) {
        // Typing in the confirmation clears its error.
        f().typeInto(f().find<QLineEdit>("krConfirmation"), "x");
        QCOMPARE(f().fieldError("krConfirmation"), std::nullopt);
      }
      // The refused dialog stays open here and is closed by cleanup.
      return;
    }
    QTRY_VERIFY(!f().find<QLineEdit>("krPassword"));
    // The dialog may close before the call shows in the journal, so the call is awaited
    // separately.
    QVERIFY(QTest::qWaitFor([&] { return !f().calls("main_set_permanent_password").empty(); }, 60000));
    QVERIFY2((f().calls("main_set_permanent_password").back()["args"]) == (json::array({stored.toStdString()})), (f().calls("main_set_permanent_password").back()["args"]).dump().c_str());
    // The callback reports only a password that is not empty; clearing it must not trigger the
    // callback.
    QCOMPARE(notEmpty, stored.isEmpty() ? 0 : 1);
  }

  void twoFactorOnWithTheQrCodeAndOff() {
    // change2fa switches by the current state, so the option has to be empty for it to open the
    // dialog that turns 2FA on.
    f().setOption("2fa", "");
    f().clearJournal();
    int changed = 0;
    auto done = change2fa(f().env, [&] { ++changed; });
    QVERIFY(QTest::qWaitFor([&] { return f().find<QLabel>("krQrCode") != nullptr; }, 60000));
    // The code on screen is the core's link, read back by a QR reader.
    QTemporaryDir dir;
    const QString png = dir.filePath("qr.png");
    // The picture goes through a file to the external zbarimg program, which must be installed: if
    // it cannot start, waitForFinished returns false and the test fails.
    QVERIFY(f().find<QLabel>("krQrCode")->pixmap().save(png));
    QProcess zbar;
    // With --raw only the decoded text is printed, without the name of the code type in front.
    zbar.start("zbarimg", {"--raw", "-q", png});
    QVERIFY(zbar.waitForFinished(60000));
    const QString decoded = QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
    auto link = f().calls("main_generate2fa");
    QCOMPARE(int(link.size()), 1);
    // The "&" after the secret makes sure the whole secret matches and not just its beginning.
    QVERIFY2(decoded.startsWith("otpauth://totp/") && decoded.contains(QString("secret=") + kSecret + "&"),
             qPrintable(decoded));
    QCOMPARE(f().find<QLabel>("krSecret")->text(), QString(kSecret));
    auto* code = f().find<QWidget>("krEnable2fa")->findChild<QLineEdit*>("krCodeEdit");
    QPushButton* ok = f().button("OK");
    f().typeInto(code, "12345");
    // Five digits are too few, so OK stays disabled until the sixth.
    QVERIFY(!ok->isEnabled());
    // A wrong sixth digit: checked at once, refused, the dialog stays.
    const QString right = totpNow(kSecret);
    QString wrong = right;
    // Only the last digit changes, by one and from 9 back to 0, so the code keeps its form and is
    // refused for its value alone.
    wrong[5] = QChar('0' + (right[5].digitValue() + 1) % 10);
    // Setting six digits starts the check without OK being pressed.
    code->setText(wrong);
    QVERIFY(ok->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(f().fieldError("krCodeEdit"), std::optional<QString>("wrong-2fa-code"), 60000);
    f().shot("two-factor-wrong");
    QVERIFY(f().option("2fa").isEmpty());
    // Computed again instead of reusing "right", because the 30-second step may have changed while
    // the refusal was awaited.
    code->setText(totpNow(kSecret));
    QTRY_VERIFY_WITH_TIMEOUT(!f().find<QLabel>("krQrCode"), 60000);
    QCOMPARE(changed, 1);
    QVERIFY(!f().option("2fa").isEmpty());
    QVERIFY(f().bridge->mainHasValid2FaSync());

    // Off at once: the option first, then every trusted device.
    f().clearJournal();
    // The option is now set, so the same call turns 2FA off and finishes without any input.
    auto off = change2fa(f().env, [&] { ++changed; });
    QVERIFY(f().waitDone(off));
    QCOMPARE(changed, 2);
    QVERIFY(f().option("2fa").isEmpty());
    QStringList order;
    // Other calls may stand between these two in the journal, so only the two of interest are
    // kept, in the order they were made.
    for (const auto& c : f().calls())
      if (c["call"] == "main_set_option" || c["call"] == "main_clear_trusted_devices")
        order << QString::fromStdString(c["call"].get<std::string>());
    QCOMPARE(order, (QStringList{"main_set_option", "main_clear_trusted_devices"}));
  }

  void bot() {
    // As with 2FA, an empty option makes the call open the dialog, while a stored bot makes it
    // switch off.
    f().setOption("bot", "");
    int changed = 0;
    (void)changeBot(f().env, [&] { ++changed; });
    auto* token = f().find<QLineEdit>("krBotToken");
    QVERIFY(token);
    f().clearJournal();
    // Blanks alone count as no token, so OK must not reach the core.
    token->setText("   ");
    QVERIFY(f().press("OK"));
    QVERIFY(f().calls("main_verify_bot").empty());
    token->setText("12345:short");
    QVERIFY(f().press("OK"));
    auto* error = f().find<QWidget>("krBot")->findChild<QLabel*>("krFieldError");
    // The core answers later, so the refusal is awaited; afterwards OK has to be back for another
    // try.
    QTRY_COMPARE_WITH_TIMEOUT(error->text(), QString("invalid-bot-token"), 60000);
    QVERIFY(f().button("OK"));  // offered again
    f().shot("bot-refused");
    // Blanks around a pasted token must not make it invalid.
    token->setText(" 123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr ");
    QVERIFY(f().press("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(!f().find<QLineEdit>("krBotToken"), 60000);
    QCOMPARE(changed, 1);
    QVERIFY(f().bridge->mainHasValidBotSync());
    // With a valid bot stored, the call removes it without asking for input.
    auto off = changeBot(f().env, [&] { ++changed; });
    QVERIFY(f().waitDone(off));
    QCOMPARE(changed, 2);
    QVERIFY(!f().bridge->mainHasValidBotSync());
  }

  void serverSettings() {
    // The blanks check that values are trimmed when shown and again when stored, as "id.local"
    // below confirms.
    f().setOption("custom-rendezvous-server", " id.local ");
    f().setOption("relay-server", "relay.local:21117");
    f().setOption("api-server", "http://api.local");
    f().setOption("key", "KEY=");
    QStringList logouts;
    bool loggedIn = true;
    f().env.serverConfigBackend = [&] {
      ServerConfigBackend b;
      b.testIfValidServer = [&](const QString& s, bool p) { return f().bridge->mainTestIfValidServer(s, p); };
      b.getApiServer = [&] { return f().bridge->mainGetOption("api-server"); };
      b.setOption = [&](const QString& k, const QString& v) { return f().bridge->mainSetOption(k, v); };
      b.userLoggedIn = [&] { return loggedIn; };
      b.logOut = [&](const QString& api) { logouts << api; };
      b.translate = [](const QString& k) { return k; };
      return b;
    };
    int refreshed = 0;
    auto shown = showServerSettings(f().env, [&] { ++refreshed; });
    QVERIFY(QTest::qWaitFor([&] { return f().find<QLineEdit>("krIdServer") != nullptr; }, 60000));
    QCOMPARE(f().find<QLineEdit>("krIdServer")->text(), QString("id.local"));
    QCOMPARE(f().find<QLineEdit>("krKey")->text(), QString("KEY="));
    // Each save ends with a toast, whether it worked or not, so waiting for one more than before
    // marks the end of the checks. A failed check inside this lambda leaves only the lambda.
    auto saveAndWait = [&] {
      const int before = int(f().toasts.size());
      QVERIFY(f().press("OK"));
      QTRY_VERIFY_WITH_TIMEOUT(f().toasts.size() > before, 60000);
    };
    // The scheme in capitals fails; nothing is stored and the dialog stays.
    f().find<QLineEdit>("krApiServer")->setText("HTTPS://api2.local");
    saveAndWait();
    QCOMPARE(f().toasts.last(), QString("error: Failed"));
    // The scheme is compared as typed, so capitals are refused even though the address is
    // otherwise well formed.
    QCOMPARE(f().fieldError("krApiServer"), std::optional<QString>("API Server: invalid_http"));
    QCOMPARE(f().option("api-server"), QString("http://api.local"));
    // A refused relay server: its reason under it, the checks stop there.
    f().find<QLineEdit>("krRelayServer")->setText("relay.invalid");
    saveAndWait();
    // The API server field still holds the refused capitals, but the relay server is checked first
    // and ends the run, so its reason is the one shown.
    QCOMPARE(f().fieldError("krRelayServer"), std::optional<QString>("Failed to connect to relay.invalid"));
    f().shot("server-settings-refused");
    QVERIFY(f().find<QLineEdit>("krIdServer"));
    // One trailing "/" is cut from what is stored, the field keeps what was typed; the old
    // API server's user is logged out.
    f().find<QLineEdit>("krRelayServer")->setText("relay2.local");
    f().find<QLineEdit>("krApiServer")->setText("https://api2.local//");
    f().find<QLineEdit>("krKey")->setText("  NEWKEY  ");
    saveAndWait();
    QCOMPARE(f().toasts.last(), QString("Successful"));
    QTRY_VERIFY(!f().find<QLineEdit>("krIdServer"));
    QCOMPARE(f().option("api-server"), QString("https://api2.local/"));
    QCOMPARE(f().option("relay-server"), QString("relay2.local"));
    QCOMPARE(f().option("key"), QString("NEWKEY"));
    QCOMPARE(f().option("custom-rendezvous-server"), QString("id.local"));
    // The old address is logged out, so it must be read before the new one is stored.
    QCOMPARE(logouts, QStringList{"http://api.local"});
    // The callback has run once over three saves, so the two refused ones did not trigger it.
    QCOMPARE(refreshed, 1);

    // Options that are not a map open four empty fields.
    QCOMPARE(standin_queue_answer("main_get_options", R"("[1,2]")"), 0);
    // The queued answer is a text holding a list where a map of options is expected. The dialog
    // must still open, with nothing filled in.
    shown = showServerSettings(f().env, {});
    QVERIFY(QTest::qWaitFor([&] { return f().find<QLineEdit>("krIdServer") != nullptr; }, 60000));
    QCOMPARE(f().find<QLineEdit>("krApiServer")->text(), QString());
    QVERIFY(f().press("Cancel"));
    // The fixture outlives this slot, while the backend refers to its locals, so later tests must
    // not find it.
    f().env.serverConfigBackend = {};
  }
};

QTEST_MAIN(SecurityDialogsTest)
#include "security_dialogs_test.moc"
