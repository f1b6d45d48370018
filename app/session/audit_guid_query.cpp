/*
 * Asks an audit server for the id of the current connection and stores it through the bridge. The
 * query is a coroutine: it first checks whether an id is wanted and still unknown, then makes up
 * to six spaced requests through the injected HttpGet. Each attempt confirms that the connection
 * session is still the one it started with. After each wait and each reply the context is checked
 * before the bridge is used again. Failures end in the log, not in the caller.
 */
#include "session/audit_guid_query.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "models/session_env.h"
#include "runtime/task.h"
#include "kestrune/json_depth.h"

namespace kestrune {

HttpGet networkHttpGet(QObject* context) {
  auto* nam = new QNetworkAccessManager(context);
  QPointer<QNetworkAccessManager> guard(nam);
  // The function may outlive the context that owns the manager; the guard then turns a call into
  // an error result.
  return [guard](const QUrl& url, const QMap<QString, QString>& headers) -> Future<HttpResult> {
    if (!guard) {
      HttpResult r;
      r.error = "the network access is gone";
      return Future<HttpResult>::ready(r);
    }
    QNetworkRequest req(url);
    for (auto it = headers.begin(); it != headers.end(); ++it) req.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply* reply = guard->get(req);
    Promise<HttpResult> p;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, p] {
      HttpResult r;
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      // A status exists only when an HTTP answer came, so a 404 is returned as status and body
      // with an empty error, while a refused connection fills error and leaves status 0.
      if (status.isValid()) {
        r.status = status.toInt();
        r.body = reply->readAll();
      } else {
        r.error = reply->errorString();
      }
      reply->deleteLater();
      p.resolve(r);
    });
    return p.future();
  };
}

int auditConnType(ConnType t) {
  switch (t) {
    case ConnType::fileTransfer:
      return 1;
    case ConnType::portForward:
    case ConnType::rdp:
      return 2;
    case ConnType::viewCamera:
      return 3;
    case ConnType::terminal:
      return 4;
    default:
      return 0;
  }
}

QUrl auditQueryUrl(const QString& server, const QString& peerId, const QString& connSessionId, int connType) {
  // Encoded one by one: an id holding "&", "#" or "+" must not change the query.
  auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  const QString query = "id=" + enc(peerId) + "&session_id=" + enc(connSessionId) +
                        "&conn_type=" + QString::number(connType);
  const QString base = server.contains('?') ? server + "&" : server + "?";
  // The values are already percent-encoded ("a&b" became "a%26b"), so the text is parsed as
  // encoded.
  return QUrl::fromEncoded((base + query).toUtf8());
}

namespace {

Future<void> wait(SessionClock& clock, int seconds) {
  Promise<void> p;
  // The timer object must outlive the wait: the continuation keeps it.
  auto holder = std::make_shared<std::shared_ptr<SessionTimer>>();
  *holder = clock.singleShot(seconds * 1000, [p, holder] {
    p.resolve();
    // The callback holds the holder and the holder holds the timer; letting go after firing ends
    // that mutual ownership.
    holder->reset();
  });
  return p.future();
}

// A read that throws counts as an empty text. For the session id this normally differs from the
// remembered one and so ends the query.
QString syncText(const std::function<QString()>& fn) {
  try {
    return fn();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

Future<void> queryAuditGuid(AuditQueryEnv env, const QString& peerId) {
  // The lambda captures nothing and takes its data by value: parameters live in the coroutine
  // frame, while captures would die with the temporary lambda at the first suspension.
  return [](AuditQueryEnv env, QString p) -> Task<void> {
    try {
      KestruneImpl& b = *env.bridge;
      const QUuid sid = env.sessionId;
      QPointer<QObject> alive(env.context);
      const bool hasContext = env.context != nullptr;
      // A QPointer that was null from the start looks like one whose object died, so hasContext
      // tells them apart. Without a context the query is not stopped this way.
      auto gone = [&] { return hasContext && !alive; };
      if (b.isDisableAccount()) co_return;
      if (b.sessionGetAuditServerSync(sid, "conn/active").isEmpty()) co_return;
      if (b.mainGetLocalOption("allow-ask-for-note") != "Y") co_return;
      if (!b.sessionGetAuditGuid(sid).isEmpty()) {
        qDebug().noquote() << "Get cached audit GUID";
        co_return;
      }
      const QString server = b.sessionGetAuditServerSync(sid, "conn/active");
      if (server.isEmpty()) co_return;
      const QString connSessionId = b.sessionGetConnSessionId(sid);
      const int type = auditConnType(env.connType);
      QMap<QString, QString> headers = env.headers;
      headers["Content-Type"] = "application/json";
      std::shared_ptr<SessionClock> clock = env.clock ? env.clock : std::make_shared<SystemClock>();
      for (int attempt = 1; attempt <= kAuditAttempts; ++attempt) {
        if (attempt > 1) {
          // Attempt 2 reads index 0 (1 second) and attempt 6 index 4 (3 seconds), 9 seconds of
          // waiting in all. The delay table must keep one entry fewer than kAuditAttempts.
          co_await wait(*clock, kAuditRetryDelays[attempt - 2]);
          if (gone()) co_return;
        }
        const QString now = syncText([&] { return b.sessionGetConnSessionId(sid); });
        if (now != connSessionId) {
          qDebug().noquote() << "connSessionId changed, stopping audit GUID query";
          co_return;
        }
        const QUrl url = auditQueryUrl(server, p, now, type);
        qDebug().noquote() << QString("Querying audit GUID, attempt %1/%2").arg(attempt).arg(kAuditAttempts);
        const HttpResult r = co_await env.get(url, headers);
        if (gone()) co_return;
        // An exception in here costs only this attempt, and the loop goes on to the next.
        try {
          if (!r.error.isEmpty()) throw std::runtime_error(r.error.toStdString());
          // Any other status is a final answer and is not retried, unlike a network error.
          if (r.status != 200) {
            qDebug().noquote() << "Failed to query audit GUID. Status: " + QString::number(r.status) +
                                      ", Body: " + QString::fromUtf8(r.body);
            co_return;
          }
          const auto j = parseJson(r.body.toStdString());
          // Null and "" pass as "no id yet" and lead to another attempt; other JSON types are
          // logged as errors first.
          if (!j.is_null() && !j.is_string()) throw std::runtime_error("the answer is not a JSON text");
          const QString guid = j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
          if (!guid.isEmpty()) {
            co_await b.sessionSetAuditGuid(sid, guid);
            qDebug().noquote() << "Successfully retrieved audit GUID";
            co_return;
          }
        } catch (const std::exception& e) {
          qDebug().noquote() << QString("Error querying audit GUID (attempt %1): ").arg(attempt) +
                                    QString::fromUtf8(e.what());
        }
      }
      qDebug().noquote() << "Failed to retrieve audit GUID after 6 attempts";
    } catch (const std::exception& e) {
      qDebug().noquote() << "Error in _queryAuditGuid: " + QString::fromUtf8(e.what());
    }
  }(std::move(env), peerId);
}

}  // namespace kestrune
