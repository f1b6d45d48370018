// Tables of the rules start-up and the shared helpers apply without a core.
#include <QtTest>

#include "common/options.h"
#include "common/translate.h"
#include "startup/launch_args.h"

using namespace kestrune;

// Makes LaunchKind usable as a test column: addColumn and QFETCH pass values through QVariant,
// which needs the type registered. The macro has to stand at global scope, where the using
// directive above lets it name the type without its namespace.
Q_DECLARE_METATYPE(LaunchKind)

class StartupRules : public QObject {
  Q_OBJECT
 private slots:
  // QtTest runs these slots in the order of declaration and pairs a slot with its table by name:
  // the slot ending in _data fills the rows, then its partner runs once for each row. Renaming one
  // of the two without the other breaks the pair.
  void launchDecision_data();
  void launchDecision();
  void subWindowArgumentsGetTheWindowId();
  void option2bool_data();
  void option2bool();
  void bool2option_data();
  void bool2option();
  void defaultTexts();
  void formatID_data();
  void formatID();
  void trimID();
  void idFormatter_data();
  void idFormatter();
  void preserveSelection();
  void mouseTime();
  void supportedLocales_data();
  void supportedLocales();
};

// The role and the window id are optionals in LaunchDecision. The table writes a missing one as
// -1, and launchDecision() maps an empty optional to the same number before it compares.
void StartupRules::launchDecision_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<LaunchKind>("kind");
  QTest::addColumn<QString>("appType");
  QTest::addColumn<int>("role");  // -1: none
  QTest::addColumn<int>("windowId");  // -1: none

  // Roles are stored as int so that -1 fits in the same column and DesktopType needs no metatype
  // of its own.
  auto role = [](DesktopType t) { return int(t); };
  QTest::newRow("no arguments") << QStringList{} << LaunchKind::Main << "main" << role(DesktopType::main) << -1;
  QTest::newRow("anything else") << QStringList{"--foo", "bar"} << LaunchKind::Main << "main" << role(DesktopType::main) << -1;
  // Position matters for --cm: it counts as the first argument only, and behind "x" the launch is
  // an ordinary main window. --install is also found in second place, as the rows below show.
  QTest::newRow("--cm first") << QStringList{"--cm"} << LaunchKind::ConnectionManager << "cm" << role(DesktopType::cm) << -1;
  QTest::newRow("--cm second is main") << QStringList{"x", "--cm"} << LaunchKind::Main << "main" << role(DesktopType::main) << -1;
  // An install launch shares the app type "main" with the main window but has no desktop role, so
  // the two are told apart by kind and role and not by app type.
  QTest::newRow("--install second") << QStringList{"x", "--install"} << LaunchKind::Install << "main" << -1 << -1;
  QTest::newRow("--install first") << QStringList{"--install"} << LaunchKind::Install << "main" << -1 << -1;
  // NoWindow is not an error: the window id was read and is reported as 3, but neither an app type
  // nor a role is chosen.
  QTest::newRow("empty window arguments") << QStringList{"multi_window", "3", ""} << LaunchKind::NoWindow << "" << -1 << 3;
  QTest::newRow("type 0 starts nothing") << QStringList{"multi_window", "3", R"({"type":0})"} << LaunchKind::NoWindow << "" << -1 << 3;
  QTest::newRow("type 7 starts nothing") << QStringList{"multi_window", "3", R"({"type":7})"} << LaunchKind::NoWindow << "" << -1 << 3;
  QTest::newRow("type -5 starts nothing") << QStringList{"multi_window", "3", R"({"type":-5})"} << LaunchKind::NoWindow << "" << -1 << 3;
  // A null type is treated like a number without a window and starts nothing. A type of the wrong
  // JSON kind, text or real, is an Error in the last rows.
  QTest::newRow("null type starts nothing") << QStringList{"multi_window", "3", R"({"type":null})"} << LaunchKind::NoWindow << "" << -1 << 3;
  QTest::newRow("remote") << QStringList{"multi_window", "3", R"({"type":1,"id":"123456789"})"} << LaunchKind::SubWindow << "remote" << role(DesktopType::remote) << 3;
  QTest::newRow("file transfer") << QStringList{"multi_window", "3", R"({"type":2,"id":"123456789"})"} << LaunchKind::SubWindow << "file transfer" << role(DesktopType::fileTransfer) << 3;
  QTest::newRow("view camera") << QStringList{"multi_window", "4", R"({"type":3})"} << LaunchKind::SubWindow << "view camera" << role(DesktopType::viewCamera) << 4;
  QTest::newRow("port forward") << QStringList{"multi_window", "5", R"({"type":4})"} << LaunchKind::SubWindow << "port forward" << role(DesktopType::portForward) << 5;
  QTest::newRow("terminal") << QStringList{"multi_window", "6", R"({"type":5})"} << LaunchKind::SubWindow << "terminal" << role(DesktopType::terminal) << 6;
  // The id must be a whole number. When it can't be read the window id stays empty, even though
  // "{}" would be valid window arguments.
  QTest::newRow("id not a number") << QStringList{"multi_window", "abc", "{}"} << LaunchKind::Error << "" << -1 << -1;
  QTest::newRow("id with a fraction") << QStringList{"multi_window", "3.5", "{}"} << LaunchKind::Error << "" << -1 << -1;
  QTest::newRow("no id") << QStringList{"multi_window"} << LaunchKind::Error << "" << -1 << -1;
  // The id is kept when only the arguments behind it are bad, so the caller still learns which
  // window failed: here 3 together with Error.
  QTest::newRow("no window arguments") << QStringList{"multi_window", "3"} << LaunchKind::Error << "" << -1 << 3;
  QTest::newRow("arguments not JSON") << QStringList{"multi_window", "3", "{type:1"} << LaunchKind::Error << "" << -1 << 3;
  QTest::newRow("arguments an array") << QStringList{"multi_window", "3", "[1]"} << LaunchKind::Error << "" << -1 << 3;
  QTest::newRow("type a text") << QStringList{"multi_window", "3", R"({"type":"1"})"} << LaunchKind::Error << "" << -1 << 3;
  // 1.0 equals 1 as a number, but the JSON parser keeps it as a real, and only an integer is
  // accepted as a type.
  QTest::newRow("type a real") << QStringList{"multi_window", "3", R"({"type":1.0})"} << LaunchKind::Error << "" << -1 << 3;
}

void StartupRules::launchDecision() {
  QFETCH(QStringList, args);
  QFETCH(LaunchKind, kind);
  QFETCH(QString, appType);
  QFETCH(int, role);
  QFETCH(int, windowId);
  LaunchDecision d = decideLaunch(args);
  QCOMPARE(d.kind, kind);
  QCOMPARE(d.appType, appType);
  // Same encoding as in the table: an empty optional becomes -1, a set one its enum number.
  QCOMPARE(d.desktopRole ? int(*d.desktopRole) : -1, role);
  QCOMPARE(d.windowId.value_or(-1), windowId);
  // Ties the error text to the kind in both directions: an Error must carry a text, and the other
  // kinds, NoWindow among them, must leave it empty.
  QCOMPARE(d.error.isEmpty(), kind != LaunchKind::Error);
}

// Checks what the table above leaves out: the parsed window type and the JSON handed on to the
// window. Comparing the dumped text also fixes the order of the members, which a comparison of
// JSON values might not notice.
void StartupRules::subWindowArgumentsGetTheWindowId() {
  LaunchDecision d = decideLaunch({"multi_window", "3", R"({"type":2,"id":"123456789","display":1})"});
  QCOMPARE(d.windowType, std::optional<WindowType>(WindowType::FileTransfer));
  // Members keep their order; "windowId" goes last.
  QCOMPARE(QString::fromStdString(d.windowArgs.dump()), QString(R"({"type":2,"id":"123456789","display":1,"windowId":3})"));
  // Empty arguments behave like an empty object: the type is Unknown, and the window id is still
  // added, which leaves it as the only member.
  LaunchDecision empty = decideLaunch({"multi_window", "3", ""});
  QCOMPARE(empty.windowType, std::optional<WindowType>(WindowType::Unknown));
  QCOMPARE(QString::fromStdString(empty.windowArgs.dump()), QString(R"({"windowId":3})"));
  // Type 0 does map to a window type, Main, although the launch table shows that it starts no
  // window.
  QCOMPARE(decideLaunch({"multi_window", "3", R"({"type":0})"}).windowType, std::optional<WindowType>(WindowType::Main));
}

// The key chooses the rule and the comparison is case-sensitive. Keys with "enable-" and ordinary
// keys are on unless the value is exactly "N", so unset means on. Keys with "allow-" and the named
// exceptions are on only for exactly "Y", so unset means off.
void StartupRules::option2bool_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("on");
  QTest::newRow("enable- unset") << "enable-audio" << "" << true;
  QTest::newRow("enable- N") << "enable-audio" << "N" << false;
  QTest::newRow("enable- lower n") << "enable-audio" << "n" << true;
  QTest::newRow("enable- Y") << "enable-audio" << "Y" << true;
  QTest::newRow("allow- unset") << "allow-remote-config-modification" << "" << false;
  QTest::newRow("allow- Y") << "allow-remote-config-modification" << "Y" << true;
  QTest::newRow("allow- lower y") << "allow-remote-config-modification" << "y" << false;
  QTest::newRow("allow- anything") << "allow-auto-disconnect" << "yes" << false;
  // stop-service, direct-server and force-always-relay have no "allow-" prefix but follow that
  // rule: "y" is off here, while "view-only" with the value "0" is on.
  QTest::newRow("stop-service lower y") << "stop-service" << "y" << false;
  QTest::newRow("stop-service Y") << "stop-service" << "Y" << true;
  QTest::newRow("direct-server unset") << "direct-server" << "" << false;
  QTest::newRow("force-always-relay Y") << "force-always-relay" << "Y" << true;
  QTest::newRow("other unset") << "view-only" << "" << true;
  QTest::newRow("other N") << "view-only" << "N" << false;
  QTest::newRow("other anything") << "view-only" << "0" << true;
}

void StartupRules::option2bool() {
  QFETCH(QString, key);
  QFETCH(QString, value);
  QFETCH(bool, on);
  // The namespace is required: inside the class the plain name finds this slot, which hides the
  // free function of the same name. The same holds for the other qualified calls in this class.
  QCOMPARE(kestrune::option2bool(key, value), on);
}

// The "standard" column is the text for a false last argument, where the default state of most
// keys is stored as empty text. The "custom" column is for true, where the state is always written
// out as "Y" or "N".
void StartupRules::bool2option_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("on");
  QTest::addColumn<QString>("standard");
  QTest::addColumn<QString>("custom");
  QTest::newRow("enable- on") << "enable-audio" << true << "" << "Y";
  QTest::newRow("enable- off") << "enable-audio" << false << "N" << "N";
  // The two punch keys differ from other "enable-" keys: on is stored as "Y" in the standard case
  // too, where enable-audio gets empty text.
  QTest::newRow("udp punch on") << "enable-udp-punch" << true << "Y" << "Y";
  QTest::newRow("udp punch off") << "enable-udp-punch" << false << "N" << "N";
  QTest::newRow("ipv6 punch on") << "enable-ipv6-punch" << true << "Y" << "Y";
  QTest::newRow("allow- on") << "allow-remote-config-modification" << true << "Y" << "Y";
  // Off is empty text or "N" depending on the build; both read back as off, because this key is on
  // only for "Y".
  QTest::newRow("allow- off") << "allow-remote-config-modification" << false << "" << "N";
  QTest::newRow("stop-service off") << "stop-service" << false << "" << "N";
  QTest::newRow("force-always-relay on") << "force-always-relay" << true << "Y" << "Y";
  QTest::newRow("other on") << "view-only" << true << "Y" << "Y";
  QTest::newRow("other off") << "view-only" << false << "N" << "N";
}

void StartupRules::bool2option() {
  QFETCH(QString, key);
  QFETCH(bool, on);
  QFETCH(QString, standard);
  QFETCH(QString, custom);
  QCOMPARE(kestrune::bool2option(key, on, false), standard);
  QCOMPARE(kestrune::bool2option(key, on, true), custom);
  // What is stored reads back as what was chosen, in both builds.
  QCOMPARE(kestrune::option2bool(key, standard), on);
  QCOMPARE(kestrune::option2bool(key, custom), on);
}

// The argument decides whether a default is spelled out: with true each function gives its own
// text, with false all of them give empty text.
void StartupRules::defaultTexts() {
  QCOMPARE(defaultOptionYes(true), QString("Y"));
  QCOMPARE(defaultOptionNo(true), QString("N"));
  QCOMPARE(defaultOptionLang(true), QString("default"));
  QCOMPARE(defaultOptionWhitelist(true), QString(","));
  QCOMPARE(defaultOptionApproveMode(true), QString("password-click"));
  QCOMPARE(defaultOptionAccessMode(true), QString("custom"));
  for (const QString& s : {defaultOptionYes(false), defaultOptionNo(false), defaultOptionLang(false),
                           defaultOptionWhitelist(false), defaultOptionApproveMode(false),
                           defaultOptionAccessMode(false)})
    QVERIFY(s.isEmpty());
}

// Digits are grouped in threes from the right and the first group takes the rest, so seven digits
// give 1, 3 and 3. Text that doesn't parse as a 64-bit number comes back unchanged.
void StartupRules::formatID_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("shown");
  QTest::newRow("nine digits") << "123456789" << "123 456 789";
  QTest::newRow("seven digits") << "1234567" << "1 234 567";
  QTest::newRow("four digits") << "1234" << "1 234";
  QTest::newRow("three digits") << "123" << "123";
  // Typed blanks don't survive: "12 34 5678" becomes 12345678 and is then grouped anew as 12, 345
  // and 678.
  QTest::newRow("blanks removed first") << "12 34 5678" << "12 345 678";
  // The marker is set aside before grouping and put back afterwards in the form it was typed, with
  // slash or backslash.
  QTest::newRow("relay marker") << "123456789/r" << "123 456 789/r";
  QTest::newRow("backslash relay marker") << "123456789\\r" << "123 456 789\\r";
  QTest::newRow("short with marker") << "12/r" << "12/r";
  QTest::newRow("marker alone") << "/r" << "/r";
  QTest::newRow("not numeric") << "my pc" << "my pc";
  QTest::newRow("too long to parse") << "12345678901234567890" << "12345678901234567890";
  // The last value that still parses and the first that doesn't: one more than the largest signed
  // 64-bit number is shown without groups.
  QTest::newRow("largest int64") << "9223372036854775807" << "9 223 372 036 854 775 807";
  QTest::newRow("above int64") << "9223372036854775808" << "9223372036854775808";
  // The sign is accepted by the number parser and stays in front of the first group: "-12345"
  // splits into "-12" and "345".
  QTest::newRow("sign in first group") << "-12345" << "-12 345";
  QTest::newRow("plus sign") << "+1234" << "+1 234";
  QTest::newRow("sign alone") << "-" << "-";
  QTest::newRow("empty") << "" << "";
  QTest::newRow("hex is not a number") << "0x1234" << "0x1234";
  // The untouched input is returned, not the version with blanks and marker removed, so a name
  // with a blank in it stays readable.
  QTest::newRow("non-numeric keeps blanks and marker") << "ab c/r" << "ab c/r";
}

void StartupRules::formatID() {
  QFETCH(QString, id);
  QFETCH(QString, shown);
  QCOMPARE(kestrune::formatID(id), shown);
}

void StartupRules::trimID() {
  QCOMPARE(kestrune::trimID("123 456 789"), QString("123456789"));
  // Blanks go everywhere, inside the text as well as at its ends.
  QCOMPARE(kestrune::trimID(" a b "), QString("ab"));
  // trimID undoes the grouping, so a shown ID can be turned back into the one to connect to.
  QCOMPARE(kestrune::trimID(kestrune::formatID("987654321")), QString("987654321"));
}

// The expected carets keep their distance from the end of the text. In the second row "1293 456"
// has 5 characters after caret 3; the result has 9 characters, so the caret goes to 9 - 5 = 4.
void StartupRules::idFormatter_data() {
  QTest::addColumn<QString>("oldText");
  QTest::addColumn<QString>("newText");
  QTest::addColumn<int>("newCaret");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("caret");
  QTest::newRow("seventh digit at the end") << "123 456" << "123 4567" << 8 << "1 234 567" << 9;
  QTest::newRow("digit in the middle") << "123 456" << "1293 456" << 3 << "1 293 456" << 4;
  QTest::newRow("deleting a digit") << "1 234 567" << "1 23 567" << 4 << "123 567" << 3;
  QTest::newRow("unchanged") << "123 456" << "123 456" << 2 << "123 456" << 2;
  QTest::newRow("not an id") << "ab" << "abc" << 3 << "abc" << 3;
  // Blanks after the caret go away: the caret stays inside the text.
  QTest::newRow("caret kept inside") << "" << "12   " << 2 << "12" << 0;
  QTest::newRow("caret at the start") << "" << "   12" << 0 << "12" << 0;
}

void StartupRules::idFormatter() {
  QFETCH(QString, oldText);
  QFETCH(QString, newText);
  QFETCH(int, newCaret);
  QFETCH(QString, text);
  QFETCH(int, caret);
  // The new value has a collapsed caret, with base and extent equal, and the composing range 1 to
  // 2, which has to come through the reformatting.
  TextEditingValue v = IDTextInputFormatter::formatEditUpdate({oldText, 0, 0}, {newText, newCaret, newCaret, 1, 2});
  QCOMPARE(v.text, text);
  QCOMPARE(v.selectionBase, caret);
  QCOMPARE(v.selectionExtent, caret);
  QCOMPARE(v.composingStart, 1);  // the composing range is kept
  QCOMPARE(v.composingEnd, 2);

  // Emptying the field is a case of its own: the result is empty text with the caret at 0.
  TextEditingValue cleared = IDTextInputFormatter::formatEditUpdate({"12"}, {"", 0, 0, -1, -1});
  QCOMPARE(cleared.text, QString());
  QCOMPARE(cleared.selectionExtent, 0);
}

// A real selection becomes a selection of the whole new text, whatever part was selected before. A
// bare caret isn't carried over: both ends become -1. The direction is lost too, since 3 to 1
// turns into 0 to 2.
void StartupRules::preserveSelection() {
  TextEditingValue selected = updateTextAndPreserveSelection({"abc", 0, 2}, "123 456");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  QCOMPARE(selected, (TextEditingValue{"123 456", 0, 7}));
  TextEditingValue caretOnly = updateTextAndPreserveSelection({"abc", 2, 2}, "xy");
  QCOMPARE(caretOnly, (TextEditingValue{"xy", -1, -1}));
  TextEditingValue backwards = updateTextAndPreserveSelection({"abc", 3, 1}, "xy");
  QCOMPARE(backwards, (TextEditingValue{"xy", 0, 2}));
}

void StartupRules::mouseTime() {
  QVERIFY(mouseTimeBlocks(1000, 900));    // 100 ms ago
  // The limit itself no longer blocks: 1000 - 880 = 120 passes. A time later than now gives a
  // negative difference, which is below the limit and therefore blocks.
  QVERIFY(!mouseTimeBlocks(1000, 880));   // exactly 120 ms ago
  QVERIFY(!mouseTimeBlocks(1000, 500));
  QVERIFY(mouseTimeBlocks(1000, 1500));   // later than now: blocks
}

// Encoding and modifier are ignored, a supported region wins, and otherwise the language decides.
// Some languages map to another code, such as vi to vn and nn to nb, and a name without a match
// ends at en_US.
void StartupRules::supportedLocales_data() {
  QTest::addColumn<QString>("lang");
  QTest::addColumn<QString>("locale");
  QTest::newRow("platform name") << "de_DE.UTF-8" << "de";
  QTest::newRow("system choice") << "de" << "de";
  // A hyphen and a lower-case region are accepted; the result has the spelling of the supported
  // list.
  QTest::newRow("region in lower case") << "zh-tw" << "zh_TW";
  QTest::newRow("region") << "zh_SG" << "zh_SG";
  // This region isn't offered itself, so the language alone decides and gives zh_CN.
  QTest::newRow("language of a region") << "zh_HK" << "zh_CN";
  QTest::newRow("portuguese of brazil") << "pt_BR" << "pt";
  QTest::newRow("kazakh as the platform writes it") << "kk_KZ" << "kz";
  QTest::newRow("kazakh as the system writes it") << "kz" << "kz";
  QTest::newRow("vietnamese") << "vi_VN" << "vn";
  QTest::newRow("norwegian") << "nn_NO" << "nb";
  QTest::newRow("english elsewhere") << "en_GB" << "en_US";
  QTest::newRow("C locale") << "C" << "en_US";
  QTest::newRow("unknown") << "tlh" << "en_US";
  QTest::newRow("empty") << "" << "en_US";
  QTest::newRow("modifier") << "sr_RS@latin" << "sr";
}

void StartupRules::supportedLocales() {
  QFETCH(QString, lang);
  QFETCH(QString, locale);
  QCOMPARE(supportedLocaleFor(lang), locale);
  // Size, first and last entry pin down the list, so adding a locale or changing either end means
  // changing these lines too.
  QCOMPARE(kestrune::supportedLocales().size(), 43);
  QCOMPARE(kestrune::supportedLocales().first(), QStringLiteral("en_US"));
  QCOMPARE(kestrune::supportedLocales().last(), QStringLiteral("hr"));
}

// Only a QCoreApplication is created, so these tests run without a display and must not create
// widgets.
QTEST_GUILESS_MAIN(StartupRules)
#include "tst_startup_rules.moc"
