// A loopback account server for tests and for trying the App by hand: the login, user,
// device-group and address-book endpoints over plain HTTP/1.1 on 127.0.0.1, its state seeded
// from JSON, every request written to a JSON-lines log, and faults set per path.
#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <nlohmann/json.hpp>
#include <optional>

class QFile;
class QTcpSocket;

namespace kestrune::test {

using ServerJson = nlohmann::ordered_json;

// A reply (or a change of the normal one) for requests to one path.
struct ServerFault {
  QString method;  // empty: any method
  QString path;    // without the query
  std::optional<int> status;
  std::optional<std::string> body;  // with status or body set, the normal handling is skipped
  int delayMs = 0;
  bool dropTotal = false;  // the normal paged reply without "total"
  int times = -1;          // how many requests it takes; -1 for all
  QString queryHas;        // only requests whose query holds this text
};

// One request as the log keeps it.
struct LoggedRequest {
  QString method, path, query;
  ServerJson headers;  // names in lower case
  std::string body;
  ServerJson toJson() const;
  // The "Authorization" header, empty when none.
  std::string authorization() const;
};

class AccountServer : public QObject {
  Q_OBJECT
 public:
  explicit AccountServer(QObject* parent = nullptr);
  ~AccountServer() override;

  // The seed: {"users": [{"name", "password", "display_name", "email", "is_admin", "status",
  // "tfa": "email_check"|"tfa_check", "code"}], "tokens": {token: user}, "devices": [peer
  // payloads], "groups": [{"name"}], "books": [{"guid", "name", "owner", "personal", "rule",
  // "info", "peers": [...], "tags": [{"name", "color"}]}], "legacy": bool, "legacy_book":
  // whole-book object or null, "login_options": [texts], "max_peer_one_ab": n}.
  void seed(const ServerJson& state);
  // Port 0 picks a free one.
  bool listen(quint16 port = 0);
  quint16 port() const { return server_.serverPort(); }
  QString url() const;
  // Appends each request as one JSON line to the file (created or emptied now).
  bool setLogFile(const QString& path);

  void addFault(ServerFault f);
  void clearFaults();
  const QList<LoggedRequest>& requests() const { return log_; }
  void clearLog() { log_.clear(); }
  // Requests to this path (without the query), in order; an empty method matches any.
  QList<LoggedRequest> requestsTo(const QString& path, const QString& method = {}) const;
  ServerJson& state() { return state_; }
  // The token a user's login would be given (the same for each login of one user).
  static std::string tokenFor(const std::string& user);

 private:
  struct Conn;
  struct Reply {
    int status = 200;
    std::string body;
  };
  void onConnection();
  void onReadable(QTcpSocket* s);
  void serve(QTcpSocket* s);
  void finish(QTcpSocket* s, const Reply& r, bool keepAlive);
  Reply handle(const LoggedRequest& req, const ServerJson& query, bool dropTotal);
  Reply control(const LoggedRequest& req);
  std::optional<std::string> userOf(const LoggedRequest& req) const;
  const ServerJson* findUser(const std::string& name) const;
  ServerJson* findBook(const std::string& guid);

  QTcpServer server_;
  ServerJson state_;
  QList<ServerFault> faults_;
  QList<LoggedRequest> log_;
  QFile* logFile_ = nullptr;
  QHash<QTcpSocket*, Conn*> conns_;
  QHash<QString, QString> pendingSecrets_;  // login secret -> user
  QHash<QString, bool> oidcCodes_;          // provider login code -> fetched by the browser
  QHash<QString, QString> oidcOps_;
};

}  // namespace kestrune::test
