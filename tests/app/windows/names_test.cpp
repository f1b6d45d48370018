// Window titles and peer tab labels.
#include <QtTest>

#include "windows/window_names.h"

using namespace kestrune;

// The label function gets the peer's stored record through a callback, so the tests hand in JSON
// texts or a throwing lookup and need no store and no window.
class NamesTest : public QObject {
  Q_OBJECT
 private slots:
  void labels_data();
  void labels();
  void labelLookupFailure();
  void names();
};

void NamesTest::labels_data() {
  QTest::addColumn<QString>("alias");
  QTest::addColumn<QString>("record");
  QTest::addColumn<QString>("label");
  QTest::newRow("alias and host name") << "Office" << R"({"info":{"hostname":"srv"}})" << "Office@srv";
  // The search for the host name in the alias ignores case: "srv" is found in "Office SRV", so no
  // "@srv" is added.
  QTest::newRow("alias contains host name in other case")
      << "Office SRV" << R"({"info":{"hostname":"srv"}})" << "Office SRV";
  QTest::newRow("no alias, host name") << "" << R"({"info":{"hostname":"box"}})" << "123456789@box";
  QTest::newRow("no alias, no record") << "" << "" << "123456789";
  QTest::newRow("empty host name") << "" << R"({"info":{"hostname":""}})" << "123456789";
  // A host name that is not a text counts as none, so 7 leaves the alias alone.
  QTest::newRow("host name not a text") << "A" << R"({"info":{"hostname":7}})" << "A";
  // Without an alias the id takes its place in the same check: "456" occurs in "123456789", so
  // nothing is added.
  QTest::newRow("id contains host name") << "" << R"({"info":{"hostname":"456"}})" << "123456789";
}

void NamesTest::labels() {
  QFETCH(QString, alias);
  QFETCH(QString, record);
  QFETCH(QString, label);
  QCOMPARE(desktopTabLabel("123456789", alias, [&](const QString& id) {
             return id == "123456789" ? record : QString();
           }),
           label);
}

void NamesTest::labelLookupFailure() {
  // Has to be set up before the call; the test also fails if the message never comes. A pattern is
  // used because the parser's own error text follows the prefix.
  QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Failed to get hostname:"));
  QCOMPARE(desktopTabLabel("1234", "Home", [](const QString&) { return QStringLiteral("{oops"); }),
           QStringLiteral("Home"));
  QTest::ignoreMessage(QtInfoMsg, "Failed to get hostname:gone");
  QCOMPARE(desktopTabLabel("1234", "", [](const QString&) -> QString {
             throw std::runtime_error("gone");
           }),
           QStringLiteral("1234"));
}

void NamesTest::names() {
  const QString app = "Kestrune";
  QCOMPARE(windowName(WindowType::Main, app), app);
  QCOMPARE(windowName(WindowType::RemoteDesktop, app), QStringLiteral("Remote Desktop - Kestrune"));
  QCOMPARE(windowName(WindowType::FileTransfer, app), QStringLiteral("File Transfer - Kestrune"));
  QCOMPARE(windowName(WindowType::ViewCamera, app), QStringLiteral("View Camera - Kestrune"));
  QCOMPARE(windowName(WindowType::PortForward, app), QStringLiteral("Port Forward - Kestrune"));
  // Terminal, Unknown and no type at all have no kind text, so the title is the bare app name.
  QCOMPARE(windowName(WindowType::Terminal, app), app);
  QCOMPARE(windowName(WindowType::Unknown, app), app);
  QCOMPARE(windowName(std::nullopt, app), app);
  // A terminal for a peer without alias or stored host name.
  QCOMPARE(windowNameWithId(desktopTabLabel("123456789", "", nullptr), WindowType::Terminal, app),
           QStringLiteral("123456789 - Kestrune"));
  QCOMPARE(windowNameWithId("123456789", WindowType::RemoteDesktop, app),
           QStringLiteral("123456789 - Remote Desktop - Kestrune"));
}

// A core application is enough, since these functions only build strings.
QTEST_GUILESS_MAIN(NamesTest)
#include "names_test.moc"
