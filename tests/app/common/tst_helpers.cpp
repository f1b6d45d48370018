/*
 * Calls the helper functions with fixed inputs and compares exact results; no window is needed and
 * no state passes from one test to the next. File sizes and connection texts run as tables: a
 * function ending in _data fills the rows, then QtTest runs its namesake once per row. Where
 * translation matters, wrapTranslate() puts "[[...]]" around the looked-up part, so the expected
 * string also shows what was appended untranslated.
 */
#include <QtTest>

#include "common/helpers.h"
#include "wrap_translate.h"

using namespace kestrune;

class TestHelpers : public QObject {
  Q_OBJECT
 private slots:
  void str2colorRules() {
    // An empty text hashes to 0, so black remains; without a second argument the alpha is 255.
    QCOMPARE(str2color("").rgba(), 0xFF000000u);
    QCOMPARE(str2color("", 127).alpha(), 127);
    // h = 'a' = 97; then "ab": 98 + 31 * 97 = 3105 = 0x0C21
    QCOMPARE(str2color("a").rgba(), 0xFF000061u);
    // The alpha fills the top byte: 175 is 0xAF, giving 0xAF000C21. The u suffix matters, as 175
    // << 24 does not fit a signed int.
    QCOMPARE(str2color("ab", 175).rgba(), (175u << 24) | 0x0C21u);
    // Long texts wrap around 64 bits; bit 15 is never set.
    for (const QString& s : {QStringLiteral("123456789Mac OS"), QStringLiteral("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"),
                             QStringLiteral("用户名"), QString(300, QChar(0xFFFF))})
      QCOMPARE(str2color(s).rgba() & 0x8000u, 0u);
  }

  // A known colour name wins in any letter case. Other texts pick by character sum modulo 12 and
  // give way if that colour is in the second argument: with entries 3 and 0 taken the answer is
  // entry 1, so the search starts at the front of the palette and not after entry 3.
  void str2color2Rules() {
    const auto palette = tagColorPalette();
    QCOMPARE(str2color2("Red").rgba(), palette[0]);
    QCOMPARE(str2color2("pInK").rgba(), 0xFFF48FB1u);
    QCOMPARE(str2color2("YELLOW").rgba(), 0xFFFFEB3Bu);
    // "ab" and "ba" share the sum 195 -> 195 % 12 = 3 (orange).
    QCOMPARE(str2color2("ab").rgba(), palette[3]);
    QCOMPARE(str2color2("ba").rgba(), str2color2("ab").rgba());
    // In use: the first free palette colour instead.
    QCOMPARE(str2color2("ab", {palette[3], palette[0]}).rgba(), palette[1]);
    // All in use: the computed one stays.
    QCOMPARE(str2color2("ab", palette).rgba(), palette[3]);
    // Named colours ignore what is in use.
    QCOMPARE(str2color2("red", {palette[0]}).rgba(), palette[0]);
  }

  // The rows sit on both sides of a unit change: 1023 still reads as bytes, 1024 as 1.00 KB.
  // Nothing above GB is used, so 3 TiB stays 3072.00 GB.
  void readableFileSizeTable_data() {
    QTest::addColumn<double>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0.00 B";
    QTest::newRow("512") << 512.0 << "512.00 B";
    QTest::newRow("1023") << 1023.0 << "1023.00 B";
    QTest::newRow("1024") << 1024.0 << "1.00 KB";
    QTest::newRow("1536") << 1536.0 << "1.50 KB";
    QTest::newRow("1 MiB") << 1048576.0 << "1.00 MB";
    QTest::newRow("1.25 GiB") << 1073741824.0 * 1.25 << "1.25 GB";
    QTest::newRow("3 TiB as GB") << 1073741824.0 * 3072 << "3072.00 GB";
  }
  void readableFileSizeTable() {
    QFETCH(double, size);
    // QTEST compares with the current row's "text" column, which is why that column is not fetched
    // above.
    QTEST(readableFileSize(size), "text");
  }

  void durations() {
    QCOMPARE(formatDurationToTime(0), QStringLiteral("00:00:00"));
    // 3725 = 1 * 3600 + 2 * 60 + 5. Hours do not roll over into days, as the next check shows with
    // three digits.
    QCOMPARE(formatDurationToTime(3725), QStringLiteral("01:02:05"));
    QCOMPARE(formatDurationToTime(100 * 3600), QStringLiteral("100:00:00"));
    QCOMPARE(formatDurationToTime(59), QStringLiteral("00:00:59"));
  }

  // The two flags choose one of four sentences. The transport follows outside the brackets,
  // untranslated; a type of "Relay" is shown as TCP, and an empty type adds no parentheses.
  void connectionTexts_data() {
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("secure relayed Relay") << true << false << "Relay"
                                          << "[[Relayed and encrypted connection]] (TCP)";
    QTest::newRow("secure direct udp") << true << true << "UDP" << "[[Direct and encrypted connection]] (UDP)";
    QTest::newRow("plain direct none") << false << true << "" << "[[Direct and unencrypted connection]]";
    QTest::newRow("plain relayed") << false << false << "TCP" << "[[Relayed and unencrypted connection]] (TCP)";
  }
  void connectionTexts() {
    QFETCH(bool, secure);
    QFETCH(bool, direct);
    QFETCH(QString, type);
    QTEST(getConnectionText(secure, direct, type, wrapTranslate()), "text");
  }

  void smallOnes() {
    QCOMPARE(toCapitalized("light"), QStringLiteral("Light"));
    QCOMPARE(toCapitalized(""), QString());
    QCOMPARE(getHttpHeaders("tok"), (QMap<QString, QString>{{"Authorization", "Bearer tok"}}));
    // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, whose own bytes are EF BF BD, and
    // the text around it survives.
    QCOMPARE(decodeHttpResponse(QByteArray("ok \xff end")), QString::fromUtf8("ok \xEF\xBF\xBD end"));
    QVERIFY(isPointInRect({0, 0}, QRectF(0, 0, 10, 10)));
    // The right and bottom edges count as inside.
    QVERIFY(isPointInRect({10, 10}, QRectF(0, 0, 10, 10)));
    QVERIFY(!isPointInRect({10.01, 5}, QRectF(0, 0, 10, 10)));
    QCOMPARE(platformImageAsset("Mac OS"), QStringLiteral("assets/mac.svg"));
    QCOMPARE(platformImageAsset("Linux"), QStringLiteral("assets/linux.svg"));
    QCOMPARE(platformImageAsset("Android"), QStringLiteral("assets/android.svg"));
    QCOMPARE(platformImageAsset("Windows"), QStringLiteral("assets/win.svg"));
    // The platform name must match in letter case: "mac os" falls through to the Windows picture,
    // while an empty name gives no picture.
    QCOMPARE(platformImageAsset("mac os"), QStringLiteral("assets/win.svg"));
    QCOMPARE(platformImageAsset(""), QString());
  }

  void printerNames() {
    QCOMPARE(parsePrinterNames("", "Kestrune"), QStringList());
    QCOMPARE(parsePrinterNames(R"(["HP","Kestrune Printer","Brother"])", "Kestrune"),
             QStringList({"HP", "Brother"}));
    // Has to come before the call that logs. The test also fails if the message does not arrive,
    // so this checks the logging too.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^failed to parse printer names, err: "));
    QCOMPARE(parsePrinterNames("{", "Kestrune"), QStringList());
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^failed to parse printer names, err: "));
    // Valid JSON, but an object instead of a list, so it is treated like the broken text above.
    QCOMPARE(parsePrinterNames(R"({"a":1})", "Kestrune"), QStringList());
  }

  // Letter case is ignored and a match may start anywhere, as "456" does in the first field. The
  // last field is searched when the flag is true, hence the two opposite results for "blue".
  void peerMatching() {
    const PeerSearchFields p{"123456789", "Office-PC", "alice", "Work", "the blue one"};
    QVERIFY(matchPeer("", p, false));
    QVERIFY(matchPeer("456", p, false));
    QVERIFY(matchPeer("office", p, false));
    QVERIFY(matchPeer("alic", p, false));
    QVERIFY(matchPeer("work", p, false));
    QVERIFY(!matchPeer("blue", p, false));
    QVERIFY(matchPeer("blue", p, true));
    QVERIFY(!matchPeer("zzz", p, true));
  }
};

// Runs on a QCoreApplication, so a test that creates widgets cannot be added here.
QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
