// Links and launch options: link -> options -> what is opened.
#include <QtTest>

#include "loaded_waits.h"
#include "kestrune/log_redaction.h"
#include "windows/links.h"

using namespace kestrune;

namespace {

// Checks the way from a link or a command line to the session it opens. parseLink splits a link,
// urlLinkToCmdArgs turns the parts into options, and the handlers read these and put the opening
// off to the next turn of the event loop, tied to a context object. This recorder takes the place
// of the windows and keeps what it is asked to do, so the cases call processEvents before they
// look at opened requests. Other cases go from arguments back to a link, sort the texts of the URL
// scheme, and hide passwords in logged arguments.
struct Recorder {
  int fronts = 0;
  int envSets = 0;
  QList<LinkRequest> opened;
  // The lambdas hold a pointer to this recorder, so it must stay in place until a queued opening
  // has run.
  LinkActions actions() {
    LinkActions a;
    a.uriPrefix = [] { return QStringLiteral("kestrune://"); };
    a.bringMainWindowToFront = [this] { ++fronts; };
    a.setEnvTerminalAdmin = [this] { ++envSets; };
    a.openSession = [this](const LinkRequest& r) { opened.append(r); };
    return a;
  }
};

// The enum's value is the index, so the names must stand in the order of UriLinkType, and a kind
// added there needs its name here. Only the values 0 to 5 have one.
QString kindName(UriLinkType k) {
  static const char* names[] = {"remoteDesktop", "fileTransfer", "viewCamera",
                                "portForward", "rdp", "terminal"};
  return QString::fromLatin1(names[int(k)]);
}

}  // namespace

// Qt runs the slot ending in _data first and then the test of the same name once per row. QFETCH
// finds columns by name, so names and types have to agree with addColumn.
class LinksTest : public QObject {
  Q_OBJECT
 private slots:
  void linkTable_data();
  void linkTable();
  void commandLines_data();
  void commandLines();
  void opensOnNextTurn();
  void emptyLinkBringsMainToFront();
  void passwordsRedacted_data();
  void passwordsRedacted();
  void argsToLink_data();
  void argsToLink();
  void urlSchemeTexts_data();
  void urlSchemeTexts();
};

// The options column need not repeat the arguments, since it holds what the finished link reads
// back as: --play 123 returns as --connect 123.
void LinksTest::argsToLink_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("link");  // empty: none
  QTest::addColumn<QStringList>("options");  // what the link reads back as
  // A first argument that is a link already is passed on untouched, and the rest is dropped:
  // --relay shows up neither in the link nor in the options.
  QTest::newRow("a link as it is") << QStringList{"kestrune://connect/123?password=x", "--relay"}
                                   << "kestrune://connect/123?password=x" << QStringList{"--connect", "123", "--password", "x"};
  QTest::newRow("connect") << QStringList{"--connect", "123456789"} << "kestrune://connect/123456789"
                           << QStringList{"--connect", "123456789"};
  QTest::newRow("play is connect") << QStringList{"--play", "123"} << "kestrune://connect/123"
                                   << QStringList{"--connect", "123"};
  // The password is percent-encoded, or its & and = would split the query: "p w&=?" becomes
  // p%20w%26%3D%3F and reads back unchanged. The bare --relay becomes relay=1.
  QTest::newRow("everything")
      << QStringList{"--file-transfer", "42", "--password", "p w&=?", "--relay"}
      << "kestrune://file-transfer/42?password=p%20w%26%3D%3F&relay=1"
      << QStringList{"--file-transfer", "42", "--password", "p w&=?", "--relay"};
  QTest::newRow("switch token of a session") << QStringList{"--connect", "7", "--switch_uuid", "u-1"}
                                             << "kestrune://connect/7?switch_uuid=u-1"
                                             << QStringList{"--connect", "7", "--switch_uuid", "u-1"};
  // The slash of the marker is not encoded, so the link has it as a path part and it returns to
  // the ID on reading.
  QTest::newRow("relay marker kept") << QStringList{"--connect", "123/r"} << "kestrune://connect/123/r"
                                     << QStringList{"--connect", "123/r"};
  // The key travels inside the ID and becomes the link's query as it stands.
  QTest::newRow("key of a link") << QStringList{"--connect", "123?key=abc"} << "kestrune://connect/123?key=abc"
                                 << QStringList{"--connect", "123?key=abc"};
  QTest::newRow("rdp") << QStringList{"--rdp", "9"} << "kestrune://rdp/9" << QStringList{"--rdp", "9"};
  QTest::newRow("terminal as admin") << QStringList{"--terminal-admin", "9"} << "kestrune://terminal-admin/9"
                                     << QStringList{"--terminal-admin", "9"};
  QTest::newRow("no kind") << QStringList{"--password", "x"} << "" << QStringList{};
  QTest::newRow("kind without ID") << QStringList{"--connect"} << "" << QStringList{};
  // Unlike a password, an ID is not encoded to make it fit. A # would begin the link's fragment
  // and cut the ID short, so no link is made.
  QTest::newRow("ID that breaks a link") << QStringList{"--connect", "12 3#x"} << "" << QStringList{};
  QTest::newRow("nothing") << QStringList{} << "" << QStringList{};
}

// A connection manager hands a later start's arguments on as link text; the main window
// reads that text back to the same request.
void LinksTest::argsToLink() {
  QFETCH(QStringList, args);
  QFETCH(QString, link);
  QFETCH(QStringList, options);
  const auto made = cmdArgsToLink(args, QStringLiteral("kestrune://"));
  // An empty column stands for no link at all; on failure the message shows the link that was
  // made.
  if (link.isEmpty()) {
    QVERIFY2(!made, qPrintable(made.value_or(QString())));
    return;
  }
  QVERIFY(made);
  QCOMPARE(*made, link);
  const auto parts = parseLink(*made);
  QVERIFY(parts);
  // QCOMPARE wants the same type on both sides, hence the expected list wrapped in an optional.
  // This also fails when no options were found.
  QCOMPARE(urlLinkToCmdArgs(*parts), std::optional<QStringList>(options));
}

// The understood column is an input, the answer the stubbed link handler gives, and done names the
// last action expected. A link answered with false falls back to bringing the main window to the
// front.
void LinksTest::urlSchemeTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("understood");  // the link handler says it opened something
  QTest::addColumn<QString>("done");     // "link", "close", "front"
  // The blanks around the link are trimmed before the handler gets it.
  QTest::newRow("link") << " kestrune://connect/1 " << true << "link";
  QTest::newRow("link for nothing here") << "kestrune://config/x" << false << "front";
  QTest::newRow("close") << "close" << false << "close";
  QTest::newRow("other text") << "hello" << false << "front";
  QTest::newRow("empty") << "" << false << "front";
}

void LinksTest::urlSchemeTexts() {
  QFETCH(QString, text);
  QFETCH(bool, understood);
  QFETCH(QString, done);
  QStringList seen;
  UrlSchemeActions a;
  a.uriPrefix = [] { return QStringLiteral("kestrune://"); };
  a.handleUriLink = [&](const QString& link) {
    seen << "link:" + link;
    return understood;
  };
  a.closeAllWindows = [&] { seen << "close"; };
  a.mainWindowOnTop = [&] { seen << "front"; };
  QObject context;
  onUrlSchemeText(text, a, &context);
  if (done == "close") QVERIFY(seen.isEmpty());  // on the next turn of the event loop
  QTRY_VERIFY(!seen.isEmpty());
  // Only the last action counts, because a link the handler turns down is recorded first and the
  // "front" comes after it.
  QCOMPARE(seen.last(), done == "link" ? "link:" + text.trimmed() : done);
}

// Options found and link handled are separate columns, and an empty kind means that no session
// opens. The bare prefix, for one, is handled and has options, though the list is empty.
void LinksTest::linkTable_data() {
  QTest::addColumn<QString>("link");
  QTest::addColumn<bool>("some");         // options found
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<bool>("handled");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("peer");

  const QStringList none;
  QTest::newRow("empty") << "kestrune://" << true << QStringList{} << true << "" << "";
  QTest::newRow("only slashes") << "kestrune:////" << true << QStringList{} << true << "" << "";
  QTest::newRow("connection new")
      << "kestrune://connection/new/123456789" << true
      << QStringList{"--connect", "123456789"} << true << "remoteDesktop" << "123456789";
  QTest::newRow("connection new without id") << "kestrune://connection/new/" << false << none
                                             << false << "" << "";
  // The marker, and a server named after it, stay part of the peer ID and do not become an option.
  QTest::newRow("relay suffix") << "kestrune://123456789/r" << true
                                << QStringList{"--connect", "123456789/r"} << true
                                << "remoteDesktop" << "123456789/r";
  QTest::newRow("relay with server") << "kestrune://123456789/r@relay.example" << true
                                     << QStringList{"--connect", "123456789/r@relay.example"}
                                     << true << "remoteDesktop" << "123456789/r@relay.example";
  QTest::newRow("bare id") << "kestrune://123456789" << true
                           << QStringList{"--connect", "123456789"} << true << "remoteDesktop"
                           << "123456789";
  // After a bare ID, a path such as /abc turns the whole link down; it is not cut off to leave the
  // ID.
  QTest::newRow("id with other path") << "kestrune://123456789/abc" << false << none << false
                                      << "" << "";
  // Two characters are not taken for an ID, and the /r in the next row does not change that.
  QTest::newRow("two-character authority") << "kestrune://12" << false << none << false << ""
                                           << "";
  QTest::newRow("two-character authority with /r") << "kestrune://12/r" << false << none << false
                                                   << "" << "";
  // Parameter names match in any case, so RELAY=1 gives --relay just as relay=1 would.
  QTest::newRow("file transfer with password and RELAY")
      << "kestrune://file-transfer/123456789?password=s3cret&RELAY=1" << true
      << QStringList{"--file-transfer", "123456789", "--password", "s3cret", "--relay"} << true
      << "fileTransfer" << "123456789";
  // The key is decoded and put back behind the ID: abc%3D becomes abc=, and the peer is
  // 123456789?key=abc= as a whole.
  QTest::newRow("connect with key") << "kestrune://connect/123456789?key=abc%3D" << true
                                    << QStringList{"--connect", "123456789?key=abc="} << true
                                    << "remoteDesktop" << "123456789?key=abc=";
  QTest::newRow("connect without id") << "kestrune://connect/" << false << none << false << ""
                                      << "";
  QTest::newRow("connect with key but no id") << "kestrune://connect?key=abc" << false << none
                                              << false << "" << "";
  // The password comes before the switch token in the options, although the link has them the
  // other way round. The link's play stays --play here and opens a remote desktop.
  QTest::newRow("switch uuid") << "kestrune://play/123456789?switch_uuid=u-1&Password=p" << true
                               << QStringList{"--play", "123456789", "--password", "p",
                                              "--switch_uuid", "u-1"}
                               << true << "remoteDesktop" << "123456789";
  QTest::newRow("view camera") << "kestrune://view-camera/42424" << true
                               << QStringList{"--view-camera", "42424"} << true << "viewCamera"
                               << "42424";
  QTest::newRow("port forward") << "kestrune://port-forward/42424" << true
                                << QStringList{"--port-forward", "42424"} << true
                                << "portForward" << "42424";
  QTest::newRow("rdp") << "kestrune://rdp/42424" << true << QStringList{"--rdp", "42424"} << true
                       << "rdp" << "42424";
  QTest::newRow("terminal") << "kestrune://terminal/42424" << true
                            << QStringList{"--terminal", "42424"} << true << "terminal" << "42424";
  QTest::newRow("config") << "kestrune://config/abc" << false << none << false << "" << "";
  QTest::newRow("password") << "kestrune://password/abc" << false << none << false << "" << "";
  QTest::newRow("blank inside") << "kestrune://123 456" << false << none << false << "" << "";
}

// Takes each link down three roads: straight through the parser, through the link handler, and as
// the only launch argument. Both handlers must give the same answer.
void LinksTest::linkTable() {
  QFETCH(QString, link);
  QFETCH(bool, some);
  QFETCH(QStringList, options);
  QFETCH(bool, handled);
  QFETCH(QString, kind);
  QFETCH(QString, peer);

  const auto parts = parseLink(link);
  // A link that does not parse and one that parses but yields no options count alike as none.
  const auto got = parts ? urlLinkToCmdArgs(*parts) : std::nullopt;
  QCOMPARE(got.has_value(), some);
  if (some) QCOMPARE(*got, options);

  Recorder rec;
  QObject context;
  QCOMPARE(handleUriLinkString(link, rec.actions(), &context), handled);
  // The same link as the first launch argument takes the same road.
  Recorder rec2;
  QCOMPARE(handleUriLinkArgs({link}, rec2.actions(), &context), handled);
  // Runs the queued openings; before this turn both recorders are still empty.
  QCoreApplication::processEvents();
  if (kind.isEmpty()) {
    QVERIFY(rec.opened.isEmpty());
  } else {
    QCOMPARE(rec.opened.size(), 1);
    QCOMPARE(kindName(rec.opened[0].kind), kind);
    QCOMPARE(rec.opened[0].peerId, peer);
    QCOMPARE(rec2.opened.size(), 1);
  }
}

// Rows that are not handled leave the later columns at their empty values, since there is no
// request to compare.
void LinksTest::commandLines_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("handled");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("peer");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("relay");
  QTest::addColumn<int>("envSets");

  QTest::newRow("connect only") << QStringList{"--connect"} << false << "" << "" << "" << false << 0;
  QTest::newRow("connect id") << QStringList{"--connect", "123456789"} << true << "remoteDesktop"
                              << "123456789" << "" << false << 0;
  // Opens the ordinary terminal kind; that it runs as admin shows only in the one call to set the
  // environment. Without an ID, as in the next row, even that call is not made.
  QTest::newRow("terminal admin") << QStringList{"--terminal-admin", "123456789"} << true
                                  << "terminal" << "123456789" << "" << false << 1;
  QTest::newRow("terminal admin without id") << QStringList{"--terminal-admin"} << false << ""
                                             << "" << "" << false << 0;
  // Two kinds on one line open one session, not two, and the ID goes with the kind that wins.
  QTest::newRow("later kind wins") << QStringList{"--connect", "1111", "--file-transfer", "2222"}
                                   << true << "fileTransfer" << "2222" << "" << false << 0;
  // An unknown option is skipped by itself and does not swallow what follows, so --rdp is still
  // read.
  QTest::newRow("password relay, unknown skipped")
      << QStringList{"--foo", "--rdp", "5555", "--password", "pw", "--relay"} << true << "rdp"
      << "5555" << "pw" << true << 0;
  // Without a value behind it the option is dropped, but the session still opens.
  QTest::newRow("password standing last is ignored")
      << QStringList{"--connect", "5555", "--password"} << true << "remoteDesktop" << "5555" << ""
      << false << 0;
  QTest::newRow("no kind") << QStringList{"--password", "pw"} << false << "" << "" << "" << false
                           << 0;
  // A peer ID no peer has: nothing opens (a window that wide would be 32,767 px).
  QTest::newRow("id of 3000 characters")
      << QStringList{"--file-transfer", QString(3000, '1')} << false << ""
      << ""
      << "" << false << 0;
  // An ID of 256 characters still opens and reaches the request uncut.
  QTest::newRow("id at the length limit")
      << QStringList{"--file-transfer", QString(256, '1')} << true << "fileTransfer"
      << QString(256, '1') << "" << false << 0;
  // A blank or a control character inside the ID refuses the whole command line; it is not
  // stripped out.
  QTest::newRow("id with a blank") << QStringList{"--connect", "123 456"} << false << ""
                                   << ""
                                   << "" << false << 0;
  QTest::newRow("id with a control character")
      << QStringList{"--connect", "123\n456"} << false << ""
      << ""
      << "" << false << 0;
}

void LinksTest::commandLines() {
  QFETCH(QStringList, args);
  QFETCH(bool, handled);
  QFETCH(QString, kind);
  QFETCH(QString, peer);
  QFETCH(QString, password);
  QFETCH(bool, relay);
  QFETCH(int, envSets);

  Recorder rec;
  QObject context;
  QCOMPARE(handleUriLinkArgs(args, rec.actions(), &context), handled);
  // Checked before the event loop turns: the environment has to be set within the call, ahead of
  // the session that opens later.
  QCOMPARE(rec.envSets, envSets);
  QCoreApplication::processEvents();
  QCOMPARE(rec.opened.size(), handled ? 1 : 0);
  // Neither an opened session nor a refused command line brings the main window forward.
  QCOMPARE(rec.fronts, 0);
  // A refused row has recorded no request, so there is no opened[0] to read.
  if (!handled) return;
  const LinkRequest& r = rec.opened[0];
  QCOMPARE(kindName(r.kind), kind);
  QCOMPARE(r.peerId, peer);
  QCOMPARE(r.password.value_or(QString()), password);
  // Without --relay the optional stays unset, which is not the same as false.
  QCOMPARE(r.forceRelay.has_value(), relay);
  if (relay) QVERIFY(*r.forceRelay);
}

void LinksTest::opensOnNextTurn() {
  Recorder rec;
  QObject context;
  QVERIFY(handleUriLinkArgs({"--connect", "123456789", "--switch_uuid", "tok"}, rec.actions(),
                            &context));
  QVERIFY(rec.opened.isEmpty());  // not inside the call
  QCoreApplication::processEvents();
  QCOMPARE(rec.opened.size(), 1);
  QCOMPARE(rec.opened[0].switchUuid.value_or(QString()), QStringLiteral("tok"));
  // A switch token only goes to remote-desktop sessions.
  Recorder other;
  QVERIFY(handleUriLinkArgs({"--terminal", "1234", "--switch_uuid", "tok"}, other.actions(),
                            &context));
  QCoreApplication::processEvents();
  QVERIFY(!other.opened[0].switchUuid);
  // A window gone before the next turn opens nothing.
  Recorder gone;
  // On the heap so that it can be deleted between the call and the next turn. The call still
  // returns true, because the opening was accepted and is dropped only afterwards.
  auto* ctx = new QObject;
  QVERIFY(handleUriLinkArgs({"--connect", "1234"}, gone.actions(), ctx));
  delete ctx;
  QCoreApplication::processEvents();
  QVERIFY(gone.opened.isEmpty());
}

// The bare prefix brings the main window forward within the call itself. An empty argument list is
// a different matter: it returns false and the count stays at 1.
void LinksTest::emptyLinkBringsMainToFront() {
  Recorder rec;
  QObject context;
  QVERIFY(handleUriLinkString("kestrune://", rec.actions(), &context));
  QCOMPARE(rec.fronts, 1);
  QVERIFY(!handleUriLinkArgs({}, rec.actions(), &context));
  QCOMPARE(rec.fronts, 1);
}

// What the log lines that carry arguments show: every password as "***", the rest as it was.
void LinksTest::passwordsRedacted_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QStringList>("shown");
  QTest::newRow("option") << QStringList{"--connect", "123", "--password", "s3cret", "--relay"}
                          << QStringList{"--connect", "123", "--password", "***", "--relay"};
  // There is nothing to hide in an empty password, so it stays empty and the log can still tell it
  // from a real one.
  QTest::newRow("option, empty password") << QStringList{"--connect", "123", "--password", ""}
                                          << QStringList{"--connect", "123", "--password", ""};
  // The value ends at the next &, so relay=1 stays readable, and the encoded s%20cret is replaced
  // as a whole.
  QTest::newRow("link") << QStringList{"kestrune://connect/123?password=s%20cret&relay=1"}
                        << QStringList{"kestrune://connect/123?password=***&relay=1"};
  // The name is found in any case and printed as it was written. With no & behind it, the value
  // runs to the end of the link.
  QTest::newRow("link, name in capitals, last")
      << QStringList{"kestrune://file-transfer/1?relay&PASSWORD=x"}
      << QStringList{"kestrune://file-transfer/1?relay&PASSWORD=***"};
  // The password holds an escaped quote. Stopping at that quote would leave the w in the log, so
  // the match has to run on to the real end of the string.
  QTest::newRow("window arguments")
      << QStringList{"multi_window", "1",
                     R"({"type":1,"id":"123","password":"p\"w","forceRelay":null})"}
      << QStringList{"multi_window", "1",
                     R"({"type":1,"id":"123","password":"***","forceRelay":null})"};
  // osPassword is hidden as well, while isSharedPassword holds a boolean and stays. The blank
  // after the colon survives, so the text is otherwise unchanged.
  QTest::newRow("window call map")
      << QStringList{R"({"id":"1","isSharedPassword":true,"password": "pw","osPassword":"os"})"}
      << QStringList{R"({"id":"1","isSharedPassword":true,"password": "***","osPassword":"***"})"};
  // A null is no text to hide and stays visible, which shows that no password was given.
  QTest::newRow("no password") << QStringList{R"({"type":1,"id":"123","password":null})", "--cm"}
                               << QStringList{R"({"type":1,"id":"123","password":null})", "--cm"};
}

void LinksTest::passwordsRedacted() {
  QFETCH(QStringList, args);
  QFETCH(QStringList, shown);
  // The whole lists are compared, so the number and order of the arguments must survive too.
  QCOMPARE(redactPasswords(args), shown);
}

QTEST_GUILESS_MAIN(LinksTest)
#include "links_test.moc"
