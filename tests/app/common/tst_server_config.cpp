/*
 * Checks how a server configuration is written to text and read back. decode takes a JSON object
 * either as it stands or as base64 with its characters reversed, and it throws ServerConfigError
 * for text it cannot use. fromOptionsText reads other member names and falls back to an empty
 * configuration instead of throwing. Expected values are mostly built with encode or with Qt's own
 * base64, and one fixed text pins the encoded form itself.
 */
#include <QtTest>

#include "common/server_config.h"

using namespace kestrune;

namespace {
// Works on its own copy of the text. It swaps single UTF-16 units, which is enough for the ASCII
// it is given here but would break surrogate pairs.
QString reversedText(QString s) {
  std::reverse(s.begin(), s.end());
  return s;
}
}  // namespace

class TestServerConfig : public QObject {
  Q_OBJECT
 private slots:
  // A change made to encode and decode alike would still pass the round-trip tests; comparing with
  // a fixed text catches it.
  void encodeGivesTheKnownText() {
    QCOMPARE(ServerConfig("a", "", "", "").encode(),
             QStringLiteral("=0nIiojI5V2aiwiIiojIpBXYiwiIiojI5FGblJnIsISYiojI0N3boJye"));
  }

  void constructorAndEncodeTrim() {
    ServerConfig c(" id.example:21116 ", "\trelay ", " https://api ", " k= \n");
    QCOMPARE(c.idServer, QStringLiteral("id.example:21116"));
    QCOMPARE(c.key, QStringLiteral("k="));
    // Fields set afterwards are trimmed by encode as well.
    ServerConfig raw;
    raw.idServer = "  a  ";
    QCOMPARE(raw.encode(), ServerConfig("a", "", "", "").encode());
  }

  void decodeTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("api");
    QTest::addColumn<QString>("key");
    const QString full = ServerConfig("h:1", "r:2", "https://a", "K+/=").encode();
    QTest::newRow("own encoding") << full << "h:1" << "r:2" << "https://a" << "K+/=";
    QTest::newRow("plain json, host only") << "{\"host\":\"h\"}" << "h" << "" << "" << "";
    QTest::newRow("plain json, nulls") << "{\"host\":\"h\",\"relay\":null,\"api\":null}" << "h" << "" << "" << "";
    // decode keeps blanks as they are. Trimming belongs to the four-argument constructor and to
    // encode.
    QTest::newRow("plain json, untrimmed") << "{\"host\":\" h \"}" << " h " << "" << "" << "";
    // The "?>" and "~~~" are there to bring "+" or "/" into the base64 text, the characters in
    // which the standard and URL-safe alphabets differ.
    const QByteArray json = "{\"host\":\"x?>\",\"relay\":\"\",\"api\":\"\",\"key\":\"~~~\"}";
    const QString standard = QString::fromLatin1(json.toBase64());
    QVERIFY(standard.contains('+') || standard.contains('/'));  // the case must test the alphabet
    QTest::newRow("standard alphabet") << reversedText(standard) << "x?>" << "" << "" << "~~~";
    QString unpadded = standard;
    while (unpadded.endsWith('=')) unpadded.chop(1);
    // Base64 is padded only when the byte count is not a multiple of three. With a json of another
    // length the next row could silently repeat the one before it.
    QVERIFY(unpadded != standard);
    QTest::newRow("standard, no padding") << reversedText(unpadded) << "x?>" << "" << "" << "~~~";
    QString urlUnpadded = QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding |
                                                            QByteArray::OmitTrailingEquals));
    QTest::newRow("url-safe, no padding") << reversedText(urlUnpadded) << "x?>" << "" << "" << "~~~";
    QString escaped = reversedText(QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding)));
    // The replacement is itself written backwards, so decode has to undo the reversal before it
    // can read the percent escapes.
    escaped.replace("=", "D3%");  // reads "%3D" once reversed
    QTest::newRow("percent-escaped padding") << escaped << "x?>" << "" << "" << "~~~";
  }
  void decodeTable() {
    QFETCH(QString, text);
    const ServerConfig c = ServerConfig::decode(text);
    QTEST(c.idServer, "host");
    QTEST(c.relayServer, "relay");
    QTEST(c.apiServer, "api");
    QTEST(c.key, "key");
  }

  // Mixes Latin, Japanese and Cyrillic letters, so a Latin-1 conversion anywhere on the way would
  // lose some of them.
  void nonAsciiSurvivesTheRoundTrip() {
    const ServerConfig c("héllo.例え", "relay", "https://ä", "ключ");
    QCOMPARE(ServerConfig::decode(c.encode()), c);
  }

  // The rows fail at different stages: valid JSON that is not an object, valid base64 around such
  // JSON, or a member that is neither text nor null. "abcde" has five characters, and the one left
  // over after a group of four carries 6 bits, less than a byte. Empty text is an error too, not
  // an empty configuration.
  void decodeFailures_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("not base64") << "!!not a config!!";
    QTest::newRow("json list") << "[1,2]";
    QTest::newRow("base64 of a list") << reversedText(QString::fromLatin1(QByteArray("[1]").toBase64()));
    QTest::newRow("member of the wrong type") << "{\"host\":5}";
    QTest::newRow("base64 member of the wrong type")
        << reversedText(QString::fromLatin1(QByteArray("{\"key\":true}").toBase64()));
    QTest::newRow("bad length") << "abcde";
    QTest::newRow("padding in the middle") << reversedText("YQ==YQ==");
    QTest::newRow("empty") << "";
  }
  void decodeFailures() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(ServerConfigError, ServerConfig::decode(text));
  }

  void fromOptions() {
    const auto c = ServerConfig::fromOptionsText(
        "{\"custom-rendezvous-server\":\"id\",\"relay-server\":null,\"api-server\":\"https://api\",\"other\":\"x\"}");
    QCOMPARE(c, ServerConfig("id", "", "https://api", ""));
    // The expected message has to be announced before the call that logs it, and the test fails if
    // it does not come.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Invalid server config: "));
    QCOMPARE(ServerConfig::fromOptionsText("not json"), ServerConfig());
  }

  // Blanks go first, then a single slash: " id/ " gives "id", but "id//" keeps one slash.
  void trailingSlashes() {
    QCOMPARE(trimServerAddress(" id/ "), QStringLiteral("id"));
    QCOMPARE(trimServerAddress("id//"), QStringLiteral("id/"));
    QCOMPARE(trimServerAddress("id"), QStringLiteral("id"));
  }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_server_config.moc"
