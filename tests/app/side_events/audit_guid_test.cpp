// The audit id query against an HTTP server on loopback that answers from a script, with
// the waits between attempts on a fake clock and the core's answers scripted.
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include "models/session_env.h"
#include "session/audit_guid_query.h"
#include "session_fixture.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// Answers each request with the next scripted reply (the last one repeats) and keeps what
// was asked.
class ScriptedHttpServer : public QObject {
 public:
  struct Reply {
    int status;
    QByteArray body;
  };
  struct Request {
    QString target;  // path and query
    QMap<QString, QString> headers;
  };
  // The index for an empty list comes out as -1, which is out of range, so the lookup falls back
  // to status 200 with the body null.
  QList<Reply> replies;
  QList<Request> requests;

  // Parses each connection's request as bytes arrive, picks the scripted reply by the number of
  // requests seen so far, records the request and closes the connection.
  ScriptedHttpServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        // Shared with the lambda so that partial reads add up across readyRead signals; it is
        // freed when the socket and its connections go.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
          buffer->append(s->readAll());
          // The blank line ends the headers. Until it has arrived nothing is recorded or answered,
          // and the next readyRead tries again on the longer buffer.
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          const QList<QByteArray> lines = buffer->left(end).split('\n');
          Request r;
          // A first line of "GET /a?b=1 HTTP/1.1" gives "/a?b=1" as its second word. Trimming
          // removes the carriage return left by splitting at line feeds.
          const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
          r.target = QString::fromLatin1(first.value(1));
          for (int i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Splits at the first colon, so a value with colons of its own stays whole. Names are
            // lowered because HTTP header names ignore case and the tests look them up in lower
            // case.
            if (colon > 0)
              r.headers[QString::fromLatin1(lines[i].left(colon)).toLower()] =
                  QString::fromLatin1(lines[i].mid(colon + 1).trimmed());
          }
          // Must come before the append, since the count is the index. With two replies, requests
          // 1, 2 and 3 have counts 0, 1 and 2 and take replies 0, 1 and 1.
          const Reply reply = replies.value(std::min<qsizetype>(requests.size(), replies.size() - 1), {200, "null"});
          requests.append(r);
          QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + QByteArray::number(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply.body;
          s->write(out);
          // Closes after the written bytes have gone out, matching the Connection: close header,
          // so a retry has to open a new connection.
          s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    // No port is given, so the system picks a free one. url() reads it back and is meaningful only
    // after this call.
    server_.listen(QHostAddress::LocalHost);
  }
  QString url() const { return QString("http://127.0.0.1:%1/api/audit/conn").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// Lets retry waits pass without real time: singleShot() notes the length and keeps the callback,
// which runs when fire() is called.
class FakeClock : public SessionClock {
 public:
  struct Timer : SessionTimer {
    bool active = true;
    std::function<void()> fn;
    // A cancelled timer stays in the list, but fire() skips it.
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
  };
  QList<int> waits;
  QList<std::shared_ptr<Timer>> timers;
  QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(0); }
  std::shared_ptr<SessionTimer> singleShot(int ms, std::function<void()> fn) override {
    waits << ms;
    auto t = std::make_shared<Timer>();
    t->fn = std::move(fn);
    timers << t;
    return t;
  }
  // Fires the pending timers; true when there was one.
  bool fire() {
    bool any = false;
    // Walks a copy because a callback may start another timer, which appends to the list. That new
    // timer is left for the next fire().
    for (auto& t : QList(timers))
      if (t->active) {
        // Cleared before the callback runs, so the timer reads as spent inside it and cannot fire
        // twice.
        t->active = false;
        any = true;
        t->fn();
      }
    return any;
  }
};

// Makes a JSON string with its quotes and escapes, the form in which the core's answers are
// scripted.
std::string quoted(const QString& s) { return json(s.toStdString()).dump(); }

}  // namespace

class AuditGuidTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  test::Journal journal_;

  // Sets up what the core answers to the query. The session id answer is cleared first because a
  // row may finish before reading all the ids queued for it. The id list must not be empty, since
  // its last entry is taken.
  void script(const QString& server, const QString& cachedGuid, const QStringList& connSessionIds) {
    standin_clear_answer("session_get_conn_session_id");
    standin_set_answer("session_get_audit_server_sync", quoted(server).c_str());
    standin_set_answer("session_get_audit_guid", quoted(cachedGuid).c_str());
    // The ids read in turn; the last one stays.
    for (const QString& id : connSessionIds) standin_queue_answer("session_get_conn_session_id", quoted(id).c_str());
    standin_set_answer("session_get_conn_session_id", quoted(connSessionIds.last()).c_str());
  }

  // Waits for the write to finish, so a query started afterwards reads the new value. Off is
  // stored as an empty value, not as "N".
  void setAskForNote(bool on) {
    auto f = bridge_->mainSetLocalOption("allow-ask-for-note", on ? "Y" : "");
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 60000));
  }

  // Runs the query to its end, firing each wait at once.
  void run(AuditQueryEnv env, const QString& peer, FakeClock& clock) {
    // The clock passed in must be the one held by env, or the waits would never be fired. The
    // polling also runs the event loop, which both the query and the loopback server need to make
    // progress.
    Future<void> done = queryAuditGuid(std::move(env), peer);
    QVERIFY(QTest::qWaitFor(
        [&] {
          clock.fire();
          return done.isReady();
        },
        60000));
  }

 private slots:
  // A proxy set on the machine could otherwise catch the requests meant for loopback.
  void initTestCase() {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }

  // Statuses and bodies pair up by position and need equal lengths. The waits column lists the
  // pauses between attempts in milliseconds, so a row that ends on its last attempt has one wait
  // fewer than requests.
  void attempts_data() {
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<QStringList>("connSessionIds");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QList<int>>("waits");
    QTest::newRow("500 stops after one try")
        << QList<int>{500} << QList<QByteArray>{"oops"} << QStringList{"s1"} << 1 << "" << QList<int>{};
    // One scripted reply serves all six requests. The five pauses add up to 9000 ms, and none
    // follows the sixth attempt.
    QTest::newRow("empty id retries up to 6 times")
        << QList<int>{200} << QList<QByteArray>{"\"\""} << QStringList{"s1"} << 6 << ""
        << QList<int>{1000, 1000, 2000, 2000, 3000};
    QTest::newRow("null, then an id") << QList<int>{200, 200} << QList<QByteArray>{"null", "\"g-1\""}
                                      << QStringList{"s1"} << 2 << "g-1" << QList<int>{1000};
    // The first body is valid JSON but an object, the second does not parse; both cost an attempt,
    // and the third request gets the id.
    QTest::newRow("not a JSON text counts as a failed attempt")
        << QList<int>{200, 200, 200} << QList<QByteArray>{"{\"guid\":1}", "not json", "\"g-2\""} << QStringList{"s1"}
        << 3 << "g-2" << QList<int>{1000, 1000};
    // The first request goes out with s1. After the 1000 ms wait the id reads s2, so no second
    // request is made although the empty reply alone would allow one.
    QTest::newRow("a changed session id stops it")
        << QList<int>{200} << QList<QByteArray>{"\"\""} << QStringList{"s1", "s1", "s2"} << 1 << ""
        << QList<int>{1000};
  }

  void attempts() {
    QFETCH(QList<int>, statuses);
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(QStringList, connSessionIds);
    QFETCH(int, requests);
    QFETCH(QString, guid);
    QFETCH(QList<int>, waits);
    ScriptedHttpServer http;
    for (int i = 0; i < statuses.size(); ++i) http.replies.append({statuses[i], bodies[i]});
    script(http.url(), "", connSessionIds);
    setAskForNote(true);
    journal_.pull();
    journal_.entries.clear();

    auto clock = std::make_shared<FakeClock>();
    AuditQueryEnv env;
    env.bridge = bridge_.get();
    // A fresh id for each row keeps its journal entries apart from those of earlier rows.
    env.sessionId = QUuid::createUuid();
    env.get = networkHttpGet(this);
    env.headers = {{"Authorization", "Bearer tok"}};
    env.clock = clock;
    run(env, "123456789", *clock);

    QCOMPARE(http.requests.size(), requests);
    QCOMPARE(clock->waits, waits);
    std::vector<json> set;
    for (const auto& c : journal_.of(env.sessionId.toString(QUuid::WithoutBraces)))
      if (c["call"] == "session_set_audit_guid") set.push_back(c);
    // Without an id the core must not be told anything, not even an empty value; with one it is
    // told exactly once.
    if (guid.isEmpty()) {
      QVERIFY(set.empty());
    } else {
      QCOMPARE(set.size(), size_t(1));
      QCOMPARE(QString::fromStdString(set[0]["args"][1].get<std::string>()), guid);
    }
    const auto& first = http.requests.first();
    QCOMPARE(first.headers.value("authorization"), QString("Bearer tok"));
    QCOMPARE(first.headers.value("content-type"), QString("application/json"));
    // conn_type is 0 because env.connType was left at its default.
    QCOMPARE(first.target, QString("/api/audit/conn?id=123456789&session_id=s1&conn_type=0"));
  }

  // Each row blocks the query by one condition and leaves the other two favourable. "*" stands for
  // the local server's address, whose port is not known until the test runs.
  void stopsBeforeAsking_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("cached");
    QTest::addColumn<bool>("askForNote");
    QTest::newRow("no audit server") << "" << "" << true;
    QTest::newRow("notes not asked for") << "*" << "" << false;
    QTest::newRow("id already known") << "*" << "g-0" << true;
  }

  void stopsBeforeAsking() {
    QFETCH(QString, server);
    QFETCH(QString, cached);
    QFETCH(bool, askForNote);
    ScriptedHttpServer http;
    // A usable id is ready to be served, so zero requests shows that the query stopped by itself
    // and not for want of an answer.
    http.replies.append({200, "\"g\""});
    script(server == "*" ? http.url() : server, cached, {"s1"});
    setAskForNote(askForNote);
    auto clock = std::make_shared<FakeClock>();
    AuditQueryEnv env;
    env.bridge = bridge_.get();
    env.sessionId = QUuid::createUuid();
    env.get = networkHttpGet(this);
    env.clock = clock;
    run(env, "123456789", *clock);
    QCOMPARE(http.requests.size(), 0);
  }

  void valuesAreEncoded() {
    // Ids holding query delimiters reach the server as the values they are.
    const QString peer = "12 3&x=y#z+%";
    const QString session = "a/b?c&d";
    // The base address already has a query, which must be kept: v plus the three added values
    // gives the four items counted below.
    const QUrl url = auditQueryUrl("http://127.0.0.1:9/api/audit?v=1", peer, session, auditConnType(ConnType::terminal));
    QCOMPARE(url.path(), QString("/api/audit"));
    QUrlQuery q(url);
    QCOMPARE(q.queryItemValue("v"), QString("1"));
    QCOMPARE(q.queryItemValue("id", QUrl::FullyDecoded), peer);
    QCOMPARE(q.queryItemValue("session_id", QUrl::FullyDecoded), session);
    QCOMPARE(q.queryItemValue("conn_type"), QString("4"));
    QCOMPARE(q.queryItems().size(), 4);

    // The same values now go through the whole query, to check what arrives on the wire as well as
    // the address builder.
    ScriptedHttpServer http;
    http.replies.append({200, "\"g\""});
    script(http.url(), "", {session});
    setAskForNote(true);
    auto clock = std::make_shared<FakeClock>();
    AuditQueryEnv env;
    env.bridge = bridge_.get();
    env.sessionId = QUuid::createUuid();
    env.connType = ConnType::fileTransfer;
    env.get = networkHttpGet(this);
    env.clock = clock;
    run(env, peer, *clock);
    QCOMPARE(http.requests.size(), 1);
    // The recorded target has just path and query, so a dummy host is put in front to make it
    // parse as an address.
    QUrlQuery seen(QUrl("http://x" + http.requests[0].target));
    QCOMPARE(seen.queryItemValue("id", QUrl::FullyDecoded), peer);
    QCOMPARE(seen.queryItemValue("session_id", QUrl::FullyDecoded), session);
    QCOMPARE(seen.queryItemValue("conn_type"), QString("1"));
  }

  // The codes are not unique: portForward and rdp both give 2.
  void connTypes() {
    const QList<QPair<ConnType, int>> table = {
        {ConnType::defaultConn, 0}, {ConnType::fileTransfer, 1}, {ConnType::portForward, 2},
        {ConnType::rdp, 2},         {ConnType::viewCamera, 3},   {ConnType::terminal, 4},
    };
    for (const auto& [t, code] : table) QCOMPARE(auditConnType(t), code);
  }

  void cleanupTestCase() {
    for (const char* c : {"session_get_audit_server_sync", "session_get_audit_guid", "session_get_conn_session_id"})
      standin_clear_answer(c);
  }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(AuditGuidTest)
#include "audit_guid_test.moc"
