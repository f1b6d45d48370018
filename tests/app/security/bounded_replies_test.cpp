// Bodies from others are bounded: a loopback server in this process answers without end,
// announces a body larger than the bound, or stops answering. The avatar loader gives the
// fallback, the account client fails with a text that says why (through the platform's client
// and through the stand-in core, which is loaded here), and nothing else stops.
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_platform.h"
#include "common/view_helpers.h"
#include "models/cm_file_model.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/http_service.h"
#include "standin_control.h"

using namespace kestrune;

namespace {

constexpr int kWait = 60000;

// Answers every request the way it is told, until it is destroyed.
class Server : public QObject {
 public:
  enum Mode { endless, announcedHuge, silent };
  explicit Server(Mode mode) : mode_(mode) {
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString url(const QString& path = QStringLiteral("/a.png")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  qint64 sent() const { return sent_; }

 private:
  void answer(QTcpSocket* s) {
    if (s->property("answered").toBool()) return;
    s->setProperty("answered", true);
    s->readAll();
    if (mode_ == silent) {
      s->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      return;
    }
    if (mode_ == announcedHuge) {
      s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1099511627776\r\n\r\n{");
      return;
    }
    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
    QPointer<QTcpSocket> guard(s);
    // More whenever the last went out, for as long as the client reads.
    auto more = [this, guard] {
      if (!guard || guard->bytesToWrite() > (1 << 20)) return;
      static const QByteArray chunk(256 * 1024, '1');
      guard->write(chunk);
      sent_ += chunk.size();
    };
    connect(s, &QTcpSocket::bytesWritten, s, more);
    more();
  }
  Mode mode_;
  QTcpServer server_;
  qint64 sent_ = 0;
};

}  // namespace

class BoundedRepliesTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;

  template <class T>
  static std::exception_ptr failureOf(Future<T> f) {
    if (!QTest::qWaitFor([&] { return f.isReady(); }, kWait)) return nullptr;
    return f.hasError() ? f.error() : nullptr;
  }
  static QString textOf(std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return QString::fromUtf8(x.what());
    }
    return {};
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }

  // A reply over its size, or not complete in time, is cut off with a text that says which.
  void boundsOfAReply_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why");
    QTest::newRow("endless body") << int(Server::endless) << "The reply from 127.0.0.1 is larger than 1 MiB";
    QTest::newRow("announced too large") << int(Server::announcedHuge) << "The reply from 127.0.0.1 is larger than 1 MiB";
    QTest::newRow("stops answering") << int(Server::silent) << "No complete reply from 127.0.0.1 within 1 s";
  }
  void boundsOfAReply() {
    QFETCH(int, mode);
    QFETCH(QString, why);
    Server server{Server::Mode(mode)};
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(server.url())));
    boundReply(reply, {qint64(1) << 20, 1000});
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, kWait));
    QCOMPARE(boundFailure(reply), why);
    QVERIFY(server.sent() < (qint64(8) << 20));
    reply->deleteLater();
  }

  // A peer's avatar address that answers without end gives the fallback, after at most 2 MiB.
  void endlessAvatar() {
    Server server(Server::endless);
    QWidget* view = buildAvatarView(server.url(), 70, 15, [] {
      auto* l = new QLabel(QStringLiteral("?"));
      l->setTextFormat(Qt::PlainText);
      l->setObjectName(QStringLiteral("fallback"));
      return l;
    });
    QVERIFY(view);
    view->show();
    QVERIFY(QTest::qWaitFor([&] { return view->findChild<QLabel*>("fallback") != nullptr; }, kWait));
    QVERIFY(server.sent() < (qint64(8) << 20));
    delete view;
  }

  // The account client through the platform's client and through the core: an endless reply
  // fails the request (with its reason, or as the core reports a failed request: null).
  void accountRepliesBounded_data() {
    QTest::addColumn<bool>("throughCore");
    QTest::newRow("platform client") << false;
    QTest::newRow("native core") << true;
  }
  void accountRepliesBounded() {
    QFETCH(bool, throughCore);
    standin_reset();
    Future<void> set = bridge_->mainSetLocalOption(kHttpThroughCoreOption, throughCore ? "" : "N");
    QVERIFY(QTest::qWaitFor([&] { return set.isReady(); }, kWait));
    Server server(Server::endless);
    HttpClient client(bridge_.get());
    const QString text = textOf(failureOf(client.get(server.url("/api/currentUser"))));
    QCOMPARE(text, throughCore ? QString("The HTTP request failed")
                               : QString("The reply from 127.0.0.1 is larger than 16 MiB"));
    QVERIFY(server.sent() < (qint64(40) << 20));
    // The client goes on: the next request to another server is answered.
    Server again(Server::announcedHuge);
    QVERIFY(failureOf(client.get(again.url("/api/currentUser"))));
  }

  // A listing over the bound is refused whole, before it is built, and the read waiting for it
  // ends with the reason; one at the bound is read.
  void listingBounded_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("refused");
    QTest::newRow("at the bound") << kMaxListingEntries << false;
    QTest::newRow("one over") << kMaxListingEntries + 1 << true;
  }
  void listingBounded() {
    QFETCH(int, entries);
    QFETCH(bool, refused);
    // Written out as the core writes it (built as a tree it would take far longer).
    std::string text = "{\"id\":0,\"path\":\"/home/demo\",\"entries\":[";
    text.reserve(size_t(entries) * 64);
    for (int i = 0; i < entries; ++i) {
      if (i) text += ',';
      text += "{\"entry_type\":4,\"modified_time\":0,\"name\":\"f" + std::to_string(i) + "\",\"size\":1}";
    }
    text += "]}";
    SessionServices services;
    services.bridge = bridge_.get();
    FFI ffi(services);
    Future<FileDirectory> read = ffi.fileModel->fileFetcher->registerReadTask("/home/demo");
    ffi.fileModel->receiveFileDir({{"name", "file_dir"}, {"value", text}, {"is_local", "false"}});
    QVERIFY(QTest::qWaitFor([&] { return read.isReady(); }, kWait));
    if (!refused) {
      QVERIFY(!read.hasError());
      QCOMPARE(int(read.get().entries.size()), entries);
      return;
    }
    QCOMPARE(textOf(read.error()),
             QString("The folder /home/demo is not shown: it holds more than 200000 entries"));
    // The session goes on: the next listing is read.
    Future<FileDirectory> next = ffi.fileModel->fileFetcher->registerReadTask("/home/demo/x");
    ffi.fileModel->receiveFileDir({{"name", "file_dir"},
                                   {"value", nlohmann::json{{"id", 0}, {"path", "/home/demo/x"},
                                                            {"entries", nlohmann::json::array()}}.dump()},
                                   {"is_local", "false"}});
    QVERIFY(QTest::qWaitFor([&] { return next.isReady(); }, kWait));
    QVERIFY(!next.hasError());
  }

  // A peer's numbers are clamped before arithmetic: dates and sizes of a listing, byte counts
  // of the connection manager's file log.
  void numbersClamped() {
    using nlohmann::json;
    const json listing{{"id", 0},
                       {"path", "/"},
                       {"entries", json::array({json{{"entry_type", 4}, {"modified_time", -999999999999999999LL},
                                                     {"name", "a"}, {"size", -5}},
                                                json{{"entry_type", 4}, {"modified_time", 999999999999999999LL},
                                                     {"name", "b"}, {"size", INT64_MAX}}})}};
    const FileDirectory d = FileDirectory::fromJsonText(QString::fromStdString(listing.dump()));
    QCOMPARE(d.entries[0]->modifiedSeconds, event::kMinEpochSeconds);
    QCOMPARE(d.entries[1]->modifiedSeconds, event::kMaxEpochSeconds);
    QVERIFY(d.entries[0]->lastModified().isValid());
    QCOMPARE(d.entries[0]->size, int64_t(0));
    QCOMPARE(d.entries[1]->size, event::kMaxByteCount);
    const TransferJobData j = TransferJobData::fromJson(
        json{{"connId", 1}, {"id", 2}, {"totalSize", 1.1e26}, {"finishedSize", -1e300}, {"transferred", UINT64_MAX}});
    QCOMPARE(j.totalSize, event::kMaxByteCount);
    QCOMPARE(j.finishedSize, int64_t(0));
    QCOMPARE(j.transferred, event::kMaxByteCount);
    const TransferJobData k = TransferJobData::fromJson(json{{"totalSize", INT64_MAX}, {"finishedSize", -5}});
    QCOMPARE(k.totalSize, event::kMaxByteCount);
    QCOMPARE(k.finishedSize, int64_t(0));
  }
};

QTEST_MAIN(BoundedRepliesTest)
#include "bounded_replies_test.moc"
