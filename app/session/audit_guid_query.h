// The audit id of a connection: asked of the account's audit server when the peer's
// information arrives, so that a note can be attached to the connection at its end.
#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>

#include "models/small_models.h"
#include "runtime/future.h"

namespace kestrune {

class KestruneImpl;
class SessionClock;

struct HttpResult {
  int status = 0;
  QByteArray body;
  QString error;  // set when no answer came (network failure)
};
using HttpGet = std::function<Future<HttpResult>(const QUrl& url, const QMap<QString, QString>& headers)>;

// A GET through a network access manager that lives as long as `context`.
HttpGet networkHttpGet(QObject* context);

struct AuditQueryEnv {
  KestruneImpl* bridge = nullptr;
  QUuid sessionId;
  ConnType connType = ConnType::defaultConn;
  HttpGet get;
  QMap<QString, QString> headers;
  // The waits between attempts.
  std::shared_ptr<SessionClock> clock;
  // Stops the query when it is gone.
  QObject* context = nullptr;
};

// The "conn_type" of the query: 0 default, 1 file transfer, 2 port forward, 3 camera,
// 4 terminal.
int auditConnType(ConnType t);
// Seconds waited before attempts 2 to 6.
inline constexpr int kAuditRetryDelays[] = {1, 1, 2, 2, 3};
inline constexpr int kAuditAttempts = 6;

// The address of one attempt: the server address with the peer id, connection session id
// and type as encoded query values.
QUrl auditQueryUrl(const QString& server, const QString& peerId, const QString& connSessionId, int connType);

// Runs the query; every outcome is logged, none is shown.
Future<void> queryAuditGuid(AuditQueryEnv env, const QString& peerId);

}  // namespace kestrune
