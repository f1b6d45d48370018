/*
 * Checks the rules that shape a message box from plain strings and flags: its buttons, what Enter
 * and Escape do, whether submitting closes the tab, its tag, icon and colour, and how its text is
 * translated and cut into links. In the table-driven tests a _data method declares typed columns
 * and adds rows, and QtTest then runs the method of the same base name once per row. The two are
 * tied together by column names given as strings, so a rename must be made on both sides. The
 * tests share no state and run without a GUI application object, so none of them may create a
 * widget.
 */
#include <QtTest>

#include "common/msgbox_rules.h"
#include "wrap_translate.h"

using namespace kestrune;
using B = MsgBoxButton;

// Test columns are stored through Qt's meta-type system, so the list type is declared to it. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<kestrune::MsgBoxButton>)

class TestMsgBoxRules : public QObject {
  Q_OBJECT
 private slots:
  // In these rows Enter is on exactly when Ok is among the buttons, and Escape exactly when Cancel
  // is. The rows that keep the tab open are the ones whose type starts with "custom".
  void buttonsByType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("hasCancel");  // -1 not given
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QList<B>>("buttons");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("closesTab");
    QTest::newRow("connecting") << "connecting" << "Connecting" << "" << -1 << false << QList<B>{B::Cancel}
                                << false << true << true;
    // An explicit value beats the type: "connecting" has Cancel by default and loses it here,
    // while "error" further down has none and gains it with 1.
    QTest::newRow("connecting, hasCancel false") << "connecting" << "t" << "" << 0 << false << QList<B>{}
                                                 << false << false << true;
    QTest::newRow("success") << "success" << "t" << "" << -1 << false << QList<B>{B::Cancel} << false << true
                             << true;
    QTest::newRow("error") << "error" << "t" << "" << -1 << false << QList<B>{B::Ok} << true << false << true;
    QTest::newRow("custom-error") << "custom-error" << "t" << "" << -1 << false << QList<B>{B::Ok} << true
                                  << false << false;
    QTest::newRow("custom-nook-nocancel-hasclose")
        << "custom-nook-nocancel-hasclose" << "t" << "" << -1 << false << QList<B>{B::Close} << false << false
        << false;
    QTest::newRow("restarting") << "restarting" << "t" << "" << -1 << false << QList<B>{B::Ok} << true << false
                                << true;
    QTest::newRow("input-password") << "input-password" << "t" << "" << -1 << false
                                    << QList<B>{B::Cancel, B::Ok} << true << true << true;
    QTest::newRow("error with cancel given") << "error" << "t" << "" << 1 << false << QList<B>{B::Cancel, B::Ok}
                                             << true << true << true;
    QTest::newRow("connection error, reconnect")
        << "error" << "Connection Error" << "" << -1 << true << QList<B>{B::Reconnect, B::Ok} << true << false
        << true;
    // The title is matched with its case. The small "e" alone costs the box its Reconnect button,
    // although reconnect is true.
    QTest::newRow("reconnect needs the exact title")
        << "error" << "Connection error" << "" << -1 << true << QList<B>{B::Ok} << true << false << true;
    // Lists are compared in order, so this row also fixes the sequence of the buttons when all
    // five are present.
    QTest::newRow("everything")
        << "custom-hasclose" << "Connection Error" << "https://x.y" << -1 << true
        << QList<B>{B::JumpLink, B::Reconnect, B::Close, B::Cancel, B::Ok} << true << true << false;
    QTest::newRow("link first") << "info" << "t" << "https://x.y" << -1 << false
                                << QList<B>{B::JumpLink, B::Cancel, B::Ok} << true << true << true;
  }
  void buttonsByType() {
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QString, link);
    QFETCH(int, hasCancel);
    QFETCH(bool, reconnect);
    // Turns the column into a three-state option: -1 becomes nullopt, 0 becomes false and 1
    // becomes true.
    const auto spec = msgBoxSpec(type, title, link,
                                 hasCancel < 0 ? std::nullopt : std::optional<bool>(hasCancel != 0), reconnect,
                                 false);
    QTEST(spec.buttons, "buttons");
    QTEST(spec.submitOnEnter, "enter");
    QTEST(spec.cancelOnEscape, "escape");
    QTEST(spec.submitClosesTab, "closesTab");
  }

  // The table passes false as the last argument and expects an "error" box to close the tab. Here
  // that flag is true, which is enough to keep the tab open.
  void portForwardWindowKeepsTheTab() {
    QVERIFY(!msgBoxSpec("error", "t", "", std::nullopt, false, true).submitClosesTab);
  }

  // The id goes in without its braces and the parts are joined with dashes. An empty last part
  // still leaves its dash, hence the "-" at the end.
  void tag() {
    const QUuid id("{6f1b7c44-0a9e-4b8e-9a57-0d5d2c3d4e5f}");
    QCOMPARE(msgBoxTag(id, "error", "T", "x", ""),
             QStringLiteral("6f1b7c44-0a9e-4b8e-9a57-0d5d2c3d4e5f-error-T-x-"));
  }

  // Icon and colour settle several matches in opposite ways: "custom-info-error" takes the later
  // match, Info, while "success-error" takes the first, the success colour. "re-input-password"
  // contains "input-password" yet must get the colour of "error", so the order of the colour rules
  // matters.
  void icons() {
    QCOMPARE(msgBoxIconFor("error"), MsgBoxIcon::Error);
    QCOMPARE(msgBoxIconFor("re-input-password"), MsgBoxIcon::Error);
    QCOMPARE(msgBoxIconFor("success"), MsgBoxIcon::Success);
    QCOMPARE(msgBoxIconFor("wait-uac"), MsgBoxIcon::Hourglass);
    QCOMPARE(msgBoxIconFor("wait-remote-accept-nook"), MsgBoxIcon::Hourglass);
    QCOMPARE(msgBoxIconFor("on-uac"), MsgBoxIcon::Shield);
    QCOMPARE(msgBoxIconFor("on-foreground-elevated"), MsgBoxIcon::Shield);
    QCOMPARE(msgBoxIconFor("custom-info-error"), MsgBoxIcon::Info);  // later rows win
    QCOMPARE(msgBoxIconFor("connecting"), MsgBoxIcon::None);
    QCOMPARE(msgBoxIconColor("input-password").rgba(), 0xFFAD448Eu);
    QCOMPARE(msgBoxIconColor("custom-os-password").rgba(), 0xFFAD448Eu);
    QCOMPARE(msgBoxIconColor("success-error").rgba(), 0xFF32BEA6u);  // first row wins
    QCOMPARE(msgBoxIconColor("error").rgba(), 0xFFE04F5Fu);
    QCOMPARE(msgBoxIconColor("re-input-password").rgba(), 0xFFE04F5Fu);
    QCOMPARE(msgBoxIconColor("info").rgba(), 0xFF2C8CFFu);
  }

  // The test translator puts [[ ]] around each text it is given, so the expected strings show
  // where the text was cut and which parts were looked up.
  void textTranslation_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("failed with detail") << "Failed to connect: timeout" << "[[Failed to connect]]: [[timeout]]";
    QTest::newRow("failed, several") << "Failed: a: b" << "[[Failed]]: [[a]]: [[b]]";
    QTest::newRow("colon at start only") << ": Failed" << "[[: Failed]]";
    // The key is looked up by itself and the remainder stays one piece. A plain sentence, as in
    // the last row, is not cut at its first space.
    QTest::newRow("tip key") << "idd_tip some more words" << "[[idd_tip]] [[some more words]]";
    QTest::newRow("tip alone") << "idd_tip" << "[[idd_tip]]";
    QTest::newRow("plain") << "Connection refused" << "[[Connection refused]]";
  }
  void textTranslation() {
    QFETCH(QString, text);
    QTEST(translateMsgBoxText(text, wrapTranslate()), "shown");
  }

  // The text splits into five spans, with plain text and links in turn. A link span runs up to the
  // next blank and keeps its punctuation for display; linkTarget then drops the punctuation to get
  // the address to open.
  void links() {
    const auto spans = splitLinks("See https://a.example/x. Or http://b.example, now");
    QCOMPARE(spans.size(), 5);
    QCOMPARE(spans[0].text, QStringLiteral("See "));
    QVERIFY(spans[1].isLink);
    QCOMPARE(spans[1].text, QStringLiteral("https://a.example/x."));
    QCOMPARE(linkTarget(spans[1].text), QStringLiteral("https://a.example/x"));
    QCOMPARE(spans[3].text, QStringLiteral("http://b.example,"));
    QCOMPARE(linkTarget(spans[3].text), QStringLiteral("http://b.example"));
    QCOMPARE(spans[4].text, QStringLiteral(" now"));
    // Several closing marks go at once, but the "?" inside the address stays because it is not at
    // the end.
    QCOMPARE(linkTarget("https://x.y/?a=1!?"), QStringLiteral("https://x.y/?a=1"));
    QCOMPARE(splitLinks("no links").size(), 1);
    QVERIFY(!splitLinks("no links")[0].isLink);
  }

  // The scheme is compared without regard to case and must match as a whole: starting with "http"
  // is not enough, and neither is a bare scheme with nothing after it.
  void onlyWebLinksOpen() {
    QVERIFY(isOpenableLink("https://x.y/path"));
    QVERIFY(isOpenableLink("HTTP://x.y"));
    QVERIFY(!isOpenableLink("httpx://x.y"));
    QVERIFY(!isOpenableLink("http-evil:foo"));
    QVERIFY(!isOpenableLink("file:///etc/passwd"));
    QVERIFY(!isOpenableLink("http:"));
  }

  void countDown() { QCOMPARE(countDownLabel("Reconnect", 4), QStringLiteral("Reconnect (4s)")); }
};

QTEST_GUILESS_MAIN(TestMsgBoxRules)
#include "tst_msgbox_rules.moc"
