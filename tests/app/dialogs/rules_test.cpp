// The dialogs' rules as tables: password and ID rules, strength levels, whitelist entries,
// the secret of a provisioning link, trusted devices, installer options, session lists and
// the audit note's body.
#include <QTest>

#include "common/client_close.h"
#include "dialogs/password_rules.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/session_action_dialogs.h"
#include "dialogs/two_factor_dialogs.h"
#include "install/install_page.h"

using namespace kestrune;

namespace {
// Score that fixedScore hands back. The indicator's scoring function receives only the text, so
// strengthThresholds leaves the row's score here before it builds the bar.
double g_score = 0;
double fixedScore(const QString&) { return g_score; }
}  // namespace

// Most slots come in pairs: Qt Test calls the _data twin first, then runs the test once per row,
// and QFETCH reads the columns by name and type. Expected results are packed into short strings
// where several rules are judged at once, so one comparison shows which rule differs.
class RulesTest : public QObject {
  Q_OBJECT
 private slots:
  // The letters in "passes" stand in the order of the rule list (d, u, l, 8), because the test
  // builds its string by walking that list. A row written "8d" would never match.
  void passwordRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("passes");  // d(igit) u(pper) l(ower) 8 (min length)
    QTest::newRow("three lower-case letters") << "abc" << "l";
    // Five digits and three symbols make exactly eight characters, the smallest length that
    // passes.
    QTest::newRow("digits and symbols") << "12345!?%" << "d8";
    QTest::newRow("all four") << "Abcdefg1" << "dul8";
    QTest::newRow("letters without case count for neither") << QString::fromUtf8("密码密码密码密码1") << "d8";
    QTest::newRow("Greek capital and small") << QString::fromUtf8("Ωω") << "ul";
    // This capital takes two UTF-16 units in a QString. Looking at one QChar at a time would see
    // two surrogates and no letter, so the row needs a rule that works on whole code points.
    QTest::newRow("letter outside the basic plane") << QString::fromUtf8("\U00010400") << "u";
    // QChar::isDigit answers true for these characters, so this row fails if the digit rule is
    // built on it.
    QTest::newRow("Arabic-Indic digits are no digits") << QString::fromUtf8("٣٤٥") << "";
    QTest::newRow("empty") << "" << "";
  }
  void passwordRules() {
    QFETCH(QString, text);
    QFETCH(QString, passes);
    const RuleList rules = permanentPasswordRules();
    // Checked before the loop, since a failed QCOMPARE leaves the function and so keeps a shorter
    // list from being indexed past its end.
    QCOMPARE(rules.size(), 4);
    const QString keys = "dul8";
    QString got;
    // keys[i] names rule i. For "12345!?%" rules 0 and 3 pass, which gives "d8".
    for (int i = 0; i < 4; ++i)
      if (rules[i]->validate(text)) got += keys[i];
    QCOMPARE(got, passes);
  }

  void ruleNames() {
    TranslateFn id = [](const QString& k) { return k; };
    const RuleList pw = permanentPasswordRules();
    QCOMPARE(pw[0]->name(id), QString("digit"));
    QCOMPARE(pw[1]->name(id), QString("uppercase"));
    QCOMPARE(pw[2]->name(id), QString("lowercase"));
    QCOMPARE(pw[3]->name(id), QString("length>=8"));
    // Translated first, numbers put in afterwards.
    TranslateFn wrap = [](const QString& k) { return "[[" + k + "]]"; };
    // With the bracketing translator the expected names show what went through translation: the
    // whole phrase stands inside the brackets, numbers included.
    const RuleList ids = changeIdRules();
    QCOMPARE(ids[1]->name(wrap), QString("[[length 6 to 16]]"));
    QCOMPARE(ids[0]->name(wrap), QString("[[starts with a letter]]"));
    // "abc" passes only the lower-case rule, so the other three are named, in list order.
    QCOMPARE(failedRuleNames(pw, "abc", id), (QStringList{"digit", "uppercase", "length>=8"}));
  }

  void idRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("passes");  // s(tarts with a letter) l(ength 6..16) a(llowed characters)
    // An empty text has no forbidden character, yet the allowed-characters rule must fail it too,
    // so an untouched field never looks partly right.
    QTest::newRow("empty fails all, even the pattern that matches it") << "" << "";
    QTest::newRow("seven of every allowed kind") << "a1_-b2c" << "sla";
    QTest::newRow("starts with a digit") << "1abcdef" << "la";
    QTest::newRow("five") << "abcde" << "sa";
    QTest::newRow("six") << "abcdef" << "sla";
    // Both ends of the range count as inside: 6 and 16 pass, 5 and 17 fail only the length rule.
    QTest::newRow("sixteen") << QString(16, 'a') << "sla";
    QTest::newRow("seventeen") << QString(17, 'a') << "sa";
    QTest::newRow("a blank inside") << "abc def" << "sl";
    // Six characters with a plain first letter, so only the allowed-characters rule fails:
    // accented letters are outside its set.
    QTest::newRow("a letter of another script") << QString::fromUtf8("abcdéf") << "sl";
  }
  void idRules() {
    QFETCH(QString, text);
    QFETCH(QString, passes);
    const RuleList rules = changeIdRules();
    const QString keys = "sla";
    QString got;
    for (int i = 0; i < 3; ++i)
      if (rules[i]->validate(text)) got += keys[i];
    QCOMPARE(got, passes);
  }

  void strengthThresholds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("score");
    QTest::addColumn<int>("level");
    // The level is stored as int because the column is declared as int. An empty text gets its own
    // level even at 0.9, so the score counts only once something is typed.
    QTest::newRow("empty text, whatever the score") << "" << 0.9 << int(PasswordStrengthLevel::empty);
    QTest::newRow("0") << "x" << 0.0 << int(PasswordStrengthLevel::weak);
    QTest::newRow("just under 0.33") << "x" << 0.3299 << int(PasswordStrengthLevel::weak);
    // The thresholds belong to the upper level: 0.33 is already medium and 0.67 already strong.
    QTest::newRow("0.33") << "x" << 0.33 << int(PasswordStrengthLevel::medium);
    QTest::newRow("just under 0.67") << "x" << 0.6699 << int(PasswordStrengthLevel::medium);
    QTest::newRow("0.67") << "x" << 0.67 << int(PasswordStrengthLevel::strong);
    QTest::newRow("1") << "x" << 1.0 << int(PasswordStrengthLevel::strong);
  }
  void strengthThresholds() {
    QFETCH(QString, text);
    QFETCH(double, score);
    QFETCH(int, level);
    QCOMPARE(int(strengthLevel(text, score)), level);
    // The bar draws what the level says.
    g_score = score;
    // Declared before the bar and so destroyed after it, which keeps the observed text alive for
    // the bar's whole life.
    Obs<QString> pw(text);
    PasswordStrengthIndicator bar(pw, [](const QString& k) { return k; }, nullptr, &fixedScore);
    // Indexed by the level's number, so the order must follow the enum: empty 0, weak 1, medium 2,
    // strong 3.
    static const char* const labels[] = {"", "Weak", "Medium", "Strong"};
    QCOMPARE(bar.label()->text(), QString(labels[level]));
    // The bar is never shown, so isVisible would be false for every level. isVisibleTo asks
    // whether the label would appear if the bar did.
    QCOMPARE(bar.label()->isVisibleTo(&bar), level != 0);
    // Two comparisons of neighbours cover the patterns: weak differs between segments 0 and 1,
    // medium between 1 and 2, while empty and strong have three equal segments.
    const QList<QColor> c = bar.barColors();
    // grey grey grey; yellow grey grey; blue blue grey; green green green.
    QCOMPARE(c[0] == c[1], level != 1);
    QCOMPARE(c[1] == c[2], level != 2);
  }

  // The estimator ranks what users type the way people would.
  void strengthEstimator_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::newRow("password") << "password" << int(PasswordStrengthLevel::weak);
    QTest::newRow("123456") << "123456" << int(PasswordStrengthLevel::weak);
    // This text passes all four permanent password rules and still ranks as weak: the rules and
    // the estimator judge independently.
    QTest::newRow("a word, capital and digit") << "Abcdefg1" << int(PasswordStrengthLevel::weak);
    QTest::newRow("a short mix") << "Kx9#mQ" << int(PasswordStrengthLevel::medium);
    QTest::newRow("eight of every kind") << "Kx9#mQ2v" << int(PasswordStrengthLevel::strong);
    QTest::newRow("a long random mix") << "k9#Vq2!zR7@pL4&w" << int(PasswordStrengthLevel::strong);
  }
  void strengthEstimator() {
    QFETCH(QString, text);
    QFETCH(int, level);
    // Uses the real estimator, not fixedScore, so the rows depend on its scoring as well as on the
    // thresholds.
    const double s = passwordStrength(text);
    QVERIFY(s >= 0 && s <= 1);
    QCOMPARE(int(strengthLevel(text, s)), level);
  }

  void whitelist_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("customClient");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result");  // the stored text, or the refused entry
    QTest::newRow("two lines") << "10.0.0.1\n10.0.0.2" << false << true << "10.0.0.1,10.0.0.2";
    // A run of separators with blanks, such as ",\n " or ";;", counts as one, so no empty entries
    // arise between addresses.
    QTest::newRow("mixed separators") << "1.2.3.4 ;5.6.7.8,\n ::1;;10.1.0.0/16" << false << true
                                      << "1.2.3.4,5.6.7.8,::1,10.1.0.0/16";
    // A prefix length of 0 would match every address and is refused, while 32, a single host, is
    // accepted in the next row.
    QTest::newRow("IPv4 prefix length 0") << "10.0.0.0/0" << false << false << "10.0.0.0/0";
    QTest::newRow("IPv4 prefix length 32") << "10.0.0.1/32" << false << true << "10.0.0.1/32";
    QTest::newRow("octet 256") << "1.2.3.256" << false << false << "1.2.3.256";
    QTest::newRow("leading zero") << "1.2.3.04" << false << false << "1.2.3.04";
    QTest::newRow("IPv6 loopback") << "::1" << false << true << "::1";
    QTest::newRow("link-local prefix 10") << "fe80::/10" << false << true << "fe80::/10";
    QTest::newRow("IPv6 prefix 129") << "fe80::/129" << false << false << "fe80::/129";
    QTest::newRow("eight groups") << "2001:db8:0:0:0:0:2:1" << false << true << "2001:db8:0:0:0:0:2:1";
    QTest::newRow("a host name") << "example.com" << false << false << "example.com";
    // Unlike a doubled separator inside the list, a leading one leaves an empty first entry. That
    // entry is refused, so the reported bad entry is itself empty.
    QTest::newRow("leading comma gives an empty entry") << ",1.2.3.4" << false << false << "";
    QTest::newRow("empty") << "  \n " << false << true << "";
    // A custom client stores a lone comma for an empty list, where others store an empty text.
    QTest::newRow("empty, custom client") << "" << true << true << ",";
  }
  void whitelist() {
    QFETCH(QString, field);
    QFETCH(bool, customClient);
    QFETCH(bool, ok);
    QFETCH(QString, result);
    const WhitelistCheck c = checkWhitelist(field, customClient);
    QCOMPARE(c.ok, ok);
    // One column serves both outcomes: the joined list when the row is accepted, the offending
    // entry when it is not.
    QCOMPARE(ok ? c.value : c.badEntry, result);
  }

  void secretOfLink_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("secret");  // "-": none
    QTest::newRow("the secret ends before &") << "otpauth://totp/K:1?secret=ABC234&issuer=K" << "ABC234";
    QTest::newRow("the last parameter") << "otpauth://totp/K:1?issuer=K&secret=XYZ" << "XYZ";
    QTest::newRow("no secret") << "otpauth://totp/K:1?issuer=K" << "-";
    // A parameter that is present but empty counts as no secret, so callers never get an empty
    // key.
    QTest::newRow("an empty secret") << "otpauth://totp/K:1?secret=&issuer=K" << "-";
  }
  void secretOfLink() {
    QFETCH(QString, link);
    QFETCH(QString, secret);
    // The namespace is needed because this slot has the same name and would hide the free
    // function.
    const auto s = kestrune::secretOfLink(link);
    QCOMPARE(s.value_or("-"), secret);
  }

  void trustedDeviceJson_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    // The list includes 255, the largest value a byte holds, and the time needs more than 32 bits.
    const QString good = R"({"hwid":[1,2,255],"time":1700000000000,"id":"123","name":"bob","platform":"Linux"})";
    QTest::newRow("every member") << good << true;
    QTest::newRow("no name") << R"({"hwid":[1],"time":1,"id":"1","platform":"Linux"})" << false;
    QTest::newRow("time as text") << R"({"hwid":[1],"time":"1","id":"1","name":"a","platform":"L"})" << false;
    QTest::newRow("time as a real") << R"({"hwid":[1],"time":1.5,"id":"1","name":"a","platform":"L"})" << false;
    QTest::newRow("a value above 255") << R"({"hwid":[256],"time":1,"id":"1","name":"a","platform":"L"})" << false;
    QTest::newRow("hwid as text") << R"({"hwid":"AQI=","time":1,"id":"1","name":"a","platform":"L"})" << false;
    QTest::newRow("id as a number") << R"({"hwid":[1],"time":1,"id":1,"name":"a","platform":"L"})" << false;
  }
  void trustedDeviceJson() {
    QFETCH(QString, json);
    QFETCH(bool, ok);
    bool threw = false;
    try {
      // Parsing and conversion share the try block. Every row is valid JSON, so an exception here
      // comes from the conversion's checks on members and types.
      const TrustedDevice d = TrustedDevice::fromJson(nlohmann::json::parse(json.toStdString()));
      QCOMPARE(d.hwid, QByteArray("\x01\x02\xff", 3));
      QCOMPARE(d.time, int64_t(1700000000000));
      QCOMPARE(d.name, QString("bob"));
    } catch (const std::exception&) {
      threw = true;
    }
    // For a bad row that is wrongly accepted, the hwid comparison above already fails, so the row
    // cannot slip through.
    QCOMPARE(threw, !ok);
  }

  void daysRemaining_data() {
    QTest::addColumn<double>("ageDays");
    QTest::addColumn<QString>("days");
    QTest::newRow("just now") << 0.0 << "90";
    QTest::newRow("90 days ago") << 90.0 << "0";
    QTest::newRow("100 days ago") << 100.0 << "0";
    // Trust lasts 90 days and the remainder is rounded to whole days with halves going up: 89.5
    // gives "90", 0.5 gives "1" and 0.4 gives "0". Past the end it stays at "0".
    QTest::newRow("89.5 days left rounds up") << 0.5 << "90";
    QTest::newRow("0.4 days left") << 89.6 << "0";
    QTest::newRow("0.5 days left") << 89.5 << "1";
  }
  void daysRemaining() {
    QFETCH(double, ageDays);
    QFETCH(QString, days);
    // A fixed time is passed in, so the result does not depend on the clock.
    const int64_t now = 1800000000000;
    TrustedDevice d;
    // A day has 86,400,000 ms; an age of 0.5 puts the time 43,200,000 ms before now.
    d.time = now - int64_t(ageDays * 86400000.0);
    QCOMPARE(d.daysRemaining(now), days);
  }

  void installOptions_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("words");
    // Only the text "0" switches an option off. "no" and a missing member both leave it on, so the
    // start menu word alone is dropped.
    QTest::newRow("\"0\", other, missing") << R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"no"})"
                                          << " desktopicon printer";
    QTest::newRow("all on") << R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"1"})"
                           << " startmenu desktopicon printer";
    // Each word brings its own leading blank, so with everything off the result is truly empty.
    QTest::newRow("all off") << R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"0"})" << "";
    QTest::newRow("a number 0 is not the text") << R"({"PRINTER":0})" << " startmenu desktopicon printer";
    QTest::newRow("not JSON: all proposed") << "nope" << " startmenu desktopicon printer";
  }
  void installOptions() {
    QFETCH(QString, json);
    QFETCH(QString, words);
    QCOMPARE(InstallOptions::fromJson(json).words(), words);
  }

  void windowsSessions_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("two") << R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP alice"}])"
                         << QStringList{"1", "3"} << QStringList{"Console", "RDP alice"};
    // A numeric sid is accepted and turned into text, since ids are kept as strings.
    QTest::newRow("number ids") << R"([{"sid":2,"name":"x"}])" << QStringList{"2"} << QStringList{"x"};
    QTest::newRow("not a list") << R"({"sid":"1"})" << QStringList{} << QStringList{};
    QTest::newRow("not JSON") << "[" << QStringList{} << QStringList{};
  }
  void windowsSessions() {
    QFETCH(QString, json);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, names);
    const WindowsSessions s = WindowsSessions::fromJson(json);
    // The two lists run in parallel: the name at an index belongs to the id at the same index.
    QCOMPARE(s.ids, ids);
    QCOMPARE(s.names, names);
  }

  void auditNoteBody() {
    // Compared byte for byte, so the member order, the absence of blanks and the escapes for
    // quotes and line breaks are all part of what is checked.
    const QByteArray expected = "{\"guid\":\"g-1\",\"note\":\"a \\\"note\\\"\\nline\"}";
    QCOMPARE(kestrune::auditNoteBody("g-1", "a \"note\"\nline"), expected);
  }
};

// The class is declared in a .cpp file, so its generated meta-object code has to be included
// below, after the class.
QTEST_MAIN(RulesTest)
#include "rules_test.moc"
