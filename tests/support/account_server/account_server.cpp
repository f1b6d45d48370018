/*
 * Runs a small HTTP account service on the loopback address, so that a client can be tested for
 * login, device lists and address books without a real backend. Bytes from each socket collect in
 * a per-connection buffer; complete requests are cut from it, logged, matched against the injected
 * faults and, if no fault supplies the answer, routed to a handler. The handlers read and change
 * one JSON document, which seed() replaces as a whole and which also holds the issued tokens.
 * Paths under /_control/ skip the log and the faults and let an outside script inspect or change
 * the server. Everything runs from Qt signals and timers, so an event loop is needed.
 */
#include "account_server.h"

#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

namespace kestrune::test {

namespace {

using J = ServerJson;

// A fault may inject a status that is not listed, such as 503; it then gets the neutral phrase
// "Status", and the number still goes out unchanged.
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// Absent, null and non-string members all give an empty string, and so does an obj that is not an
// object, because find then returns end(). Callers can therefore pass unchecked JSON, but can't
// tell a missing member from an empty one.
std::string text(const J& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

J errorBody(const std::string& message) { return J{{"error", message}}; }

// Copies chosen members instead of passing the stored user on, so that its password, code and tfa
// settings stay out of replies.
J userPayload(const J& u) {
  J p = J::object();
  p["name"] = text(u, "name");
  p["display_name"] = text(u, "display_name");
  p["avatar"] = text(u, "avatar");
  p["email"] = text(u, "email");
  p["note"] = "";
  p["status"] = u.value("status", 1);
  p["is_admin"] = u.value("is_admin", false);
  return p;
}

// Leaves out the peers and tags, which have their own routes. The contains test is needed because
// operator[] on a const object must not be used with a missing key.
J profileOf(const J& book) {
  J p = J::object();
  p["guid"] = text(book, "guid");
  p["name"] = text(book, "name");
  p["owner"] = text(book, "owner");
  p["note"] = "";
  p["rule"] = book.value("rule", 3);
  p["info"] = book.contains("info") ? book["info"] : J::object();
  return p;
}

// One page of a list: "current" from 1, "pageSize" (all when absent).
J page(const J& items, const J& query, bool dropTotal) {
  // Query values arrive as strings. Text that is not a number, zero and negative numbers all count
  // as absent and give the fallback.
  auto num = [&](const char* key, long fallback) {
    if (!query.contains(key)) return fallback;
    bool ok = false;
    long v = QString::fromStdString(query[key].get<std::string>()).toLong(&ok);
    return ok && v > 0 ? v : fallback;
  };
  const long total = static_cast<long>(items.size());
  // An empty list falls back to a size of 1, so the page size is never 0.
  const long size = num("pageSize", total > 0 ? total : 1);
  const long current = num("current", 1);
  J data = J::array();
  // With 5 items, pageSize 2 and current 2, i runs over 2 and 3, and total is still 5. A page past
  // the end gives an empty "data" list, not an error.
  for (long i = (current - 1) * size; i < total && i < current * size; ++i) data.push_back(items[size_t(i)]);
  J out = J::object();
  if (!dropTotal) out["total"] = total;
  out["data"] = std::move(data);
  return out;
}

// An empty body is not valid JSON either, so a GET without a body ends up with the fallback.
J parseOr(const std::string& body, J fallback) {
  try {
    return J::parse(body);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

J LoggedRequest::toJson() const {
  J j = J::object();
  j["method"] = method.toStdString();
  j["path"] = path.toStdString();
  j["query"] = query.toStdString();
  j["headers"] = headers;
  j["body"] = body;
  return j;
}

// The lower-case key works because serve() stores header names in lower case.
std::string LoggedRequest::authorization() const { return text(headers, "authorization"); }

struct AccountServer::Conn {
  QByteArray buffer;
  bool busy = false;  // a delayed reply is on its way; later requests wait in the buffer
};

AccountServer::AccountServer(QObject* parent) : QObject(parent) {
  state_ = J::object();
  connect(&server_, &QTcpServer::newConnection, this, &AccountServer::onConnection);
}

// Each socket is cut off from this object before it is deleted, so the disconnected handler can't
// run and take entries from conns_. The Conn objects are then freed once, by the loop that
// follows.
AccountServer::~AccountServer() {
  // The sockets go first: closing one reports back to this server.
  const auto sockets = conns_.keys();
  for (QTcpSocket* s : sockets) {
    s->disconnect(this);
    delete s;
  }
  for (Conn* c : conns_) delete c;
  conns_.clear();
  delete logFile_;
}

// Replaces everything, including the tokens: a client that is logged in gets 401 afterwards unless
// the new state lists its token. The request log, the faults and half-finished logins are kept. A
// value that is not an object counts as an empty state.
void AccountServer::seed(const J& state) {
  state_ = state.is_object() ? state : J::object();
  // Members are made up front: adding one later would move the others (pointers are kept
  // into them while a request is handled).
  for (const char* key : {"users", "devices", "groups", "books", "login_options"})
    if (!state_.contains(key) || !state_[key].is_array()) state_[key] = J::array();
  if (!state_.contains("tokens") || !state_["tokens"].is_object()) state_["tokens"] = J::object();
  for (auto& b : state_["books"]) {
    if (!b.contains("tags") || !b["tags"].is_array()) b["tags"] = J::array();
    if (!b.contains("peers") || !b["peers"].is_array()) b["peers"] = J::array();
  }
}

// Port 0 lets the system choose a free port, so url() should be asked for after listening has
// succeeded.
bool AccountServer::listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

QString AccountServer::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// The previous log is closed before the new one is tried, so a failure leaves file logging off. An
// existing file at the path is emptied.
bool AccountServer::setLogFile(const QString& path) {
  delete logFile_;
  logFile_ = new QFile(path);
  if (logFile_->open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
  delete logFile_;
  logFile_ = nullptr;
  return false;
}

void AccountServer::addFault(ServerFault f) { faults_.append(std::move(f)); }
void AccountServer::clearFaults() { faults_.clear(); }

// The path is compared without its query string, and an empty method matches every method.
QList<LoggedRequest> AccountServer::requestsTo(const QString& path, const QString& method) const {
  QList<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.path == path && (method.isEmpty() || r.method == method)) out.append(r);
  return out;
}

// The token depends on the name alone, for example "tok-anna" for anna. Two logins of one user
// share it, and a logout ends both.
std::string AccountServer::tokenFor(const std::string& user) { return "tok-" + user; }

void AccountServer::onConnection() {
  // One newConnection signal can stand for several waiting sockets, so the queue is drained.
  while (QTcpSocket* s = server_.nextPendingConnection()) {
    conns_.insert(s, new Conn);
    connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadable(s); });
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
      delete conns_.take(s);
      // The socket is still emitting its signal here, so it is deleted later, from the event loop.
      s->deleteLater();
    });
  }
}

void AccountServer::onReadable(QTcpSocket* s) {
  Conn* c = conns_.value(s);
  if (!c) return;
  // Bytes are collected even while a delayed reply is pending; serve() leaves them in the buffer
  // until that reply has gone out.
  c->buffer += s->readAll();
  serve(s);
}

// Takes the complete requests from the buffer, one at a time.
void AccountServer::serve(QTcpSocket* s) {
  Conn* c = conns_.value(s);
  while (c && !c->busy) {
    const qsizetype headEnd = c->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 3) {
      finish(s, {400, errorBody("bad request line").dump()}, false);
      return;
    }
    LoggedRequest req;
    req.method = QString::fromLatin1(first[0]);
    const QString target = QString::fromUtf8(first[1]);
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    // The target "/api/users?current=2" becomes the path "/api/users" and the query "current=2".
    req.path = q < 0 ? target : target.left(q);
    req.query = q < 0 ? QString() : target.mid(q + 1);
    req.headers = J::object();
    qsizetype length = 0;
    // HTTP/1.1 keeps the connection open by default, and a Connection header overrides this in
    // either direction.
    bool keepAlive = first[2].trimmed() == "HTTP/1.1";
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const std::string name = line.left(colon).trimmed().toLower().toStdString();
      const std::string value = line.mid(colon + 1).trimmed().toStdString();
      req.headers[name] = value;
      if (name == "content-length") length = QByteArray::fromStdString(value).toLongLong();
      if (name == "connection") keepAlive = QByteArray::fromStdString(value).toLower() != "close";
    }
    // Nothing has been removed from the buffer yet, so it is fine to return here: the head is
    // parsed again when more bytes arrive. The 4 stands for the blank line that ends the head.
    if (c->buffer.size() < headEnd + 4 + length) return;
    req.body = c->buffer.mid(headEnd + 4, length).toStdString();
    c->buffer.remove(0, headEnd + 4 + length);

    if (req.path.startsWith(QLatin1String("/_control/"))) {
      finish(s, control(req), keepAlive);
      // Closing may already have freed c through the disconnected handler, so it must not be
      // touched again.
      if (!keepAlive) return;
      continue;
    }
    log_.append(req);
    if (logFile_) {
      logFile_->write(QByteArray::fromStdString(req.toJson().dump() + "\n"));
      // Flushed after each line, so another process can read the log while the server runs.
      logFile_->flush();
    }
    J query = J::object();
    for (const auto& [k, v] : QUrlQuery(req.query).queryItems(QUrl::FullyDecoded))
      query[k.toStdString()] = v.toStdString();

    int delayMs = 0;
    bool dropTotal = false;
    std::optional<Reply> reply;
    // The first matching fault wins, so the order of adding counts. queryHas is a plain substring
    // of the undecoded query: "current=1" also matches "current=10".
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->path != req.path || (!it->method.isEmpty() && it->method != req.method)) continue;
      if (!it->queryHas.isEmpty() && !req.query.contains(it->queryHas)) continue;
      delayMs = it->delayMs;
      dropTotal = it->dropTotal;
      // A status or a body replaces the handler, which then changes no state. A fault with just a
      // delay or dropTotal still lets the handler run.
      if (it->status || it->body) reply = Reply{it->status.value_or(200), it->body.value_or(std::string())};
      // A positive count goes down with each match and the fault is removed at 0; the default of
      // -1 from the control route never runs out. Erasing invalidates the iterator, so the fields
      // are read before and the loop ends right after.
      if (it->times > 0 && --it->times == 0) faults_.erase(it);
      break;
    }
    // The handler runs before the delay, so a change of state is visible to other connections
    // while this reply is still held back.
    if (!reply) reply = handle(req, query, dropTotal);
    if (delayMs > 0) {
      c->busy = true;
      QPointer<QTcpSocket> sp(s);
      // The socket may be gone when the timer fires, hence the QPointer. After the reply serve()
      // is called by hand, because requests already in the buffer will not raise readyRead again.
      QTimer::singleShot(delayMs, this, [this, sp, r = *reply, keepAlive] {
        if (!sp) return;
        if (Conn* cc = conns_.value(sp)) cc->busy = false;
        finish(sp, r, keepAlive);
        if (keepAlive) serve(sp);
      });
      return;
    }
    finish(s, *reply, keepAlive);
    if (!keepAlive) return;
  }
}

void AccountServer::finish(QTcpSocket* s, const Reply& r, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  head += "Content-Type: application/json\r\n";
  head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  s->write(QByteArray::fromStdString(head + r.body));
  // disconnectFromHost lets the pending bytes go out before it closes.
  if (!keepAlive) s->disconnectFromHost();
}

// "Bearer tok-anna" is cut after its 7-character prefix and "tok-anna" is looked up in the tokens,
// which gives the user name. The prefix must match exactly, including case.
std::optional<std::string> AccountServer::userOf(const LoggedRequest& req) const {
  const std::string auth = req.authorization();
  if (auth.rfind("Bearer ", 0) != 0) return std::nullopt;
  const std::string token = auth.substr(7);
  auto tokens = state_.find("tokens");
  if (tokens == state_.end() || !tokens->is_object() || !tokens->contains(token)) return std::nullopt;
  return (*tokens)[token].get<std::string>();
}

const J* AccountServer::findUser(const std::string& name) const {
  auto users = state_.find("users");
  if (users == state_.end() || !users->is_array()) return nullptr;
  for (const auto& u : *users)
    if (text(u, "name") == name) return &u;
  return nullptr;
}

// The pointer leads into state_, so adding a book or seeding again makes it invalid.
J* AccountServer::findBook(const std::string& guid) {
  if (!state_.contains("books")) return nullptr;
  for (auto& b : state_["books"])
    if (text(b, "guid") == guid) return &b;
  return nullptr;
}

// The order of the routes matters: login and OIDC come first because they need no token, then the
// token check, then the fixed paths, and last the paths that end in a book's guid. Refusals such
// as wrong credentials or an unknown tag are sent with status 200 and an "error" member; fail() is
// for errors shown in the HTTP status.
AccountServer::Reply AccountServer::handle(const LoggedRequest& req, const J& query, bool dropTotal) {
  auto ok = [](const J& j) { return Reply{200, j.dump()}; };
  auto empty = [] { return Reply{200, std::string()}; };
  auto fail = [](int status, const std::string& message) { return Reply{status, errorBody(message).dump()}; };
  const QString& path = req.path;
  const QString& m = req.method;
  const J body = parseOr(req.body, nullptr);
  auto issueToken = [this](const J& user) {
    const std::string token = tokenFor(text(user, "name"));
    J reply{{"type", "access_token"}, {"access_token", token}, {"user", userPayload(user)}};
    state_["tokens"][token] = text(user, "name");
    return reply;
  };

  if (m == "GET" && path == "/api/login-options") return ok(state_.value("login_options", J::array()));
  if (m == "POST" && path == "/api/login") {
    if (!body.is_object()) return fail(400, "Bad request");
    // Second step of a login: the secret from the first step names the user, and the user's tfa
    // kind decides which field holds the code. A wrong code keeps the secret, so the client can
    // try again; a right one uses it up.
    if (text(body, "type") == "email_code") {
      const QString secret = QString::fromStdString(text(body, "secret"));
      const J* user = pendingSecrets_.contains(secret) ? findUser(pendingSecrets_.value(secret).toStdString()) : nullptr;
      if (!user) return ok(errorBody("Invalid secret"));
      const std::string code = user->value("code", std::string("123456"));
      const bool tfa = text(*user, "tfa") == "tfa_check";
      if ((tfa ? text(body, "tfaCode") : text(body, "verificationCode")) != code)
        return ok(errorBody("Wrong verification code"));
      pendingSecrets_.remove(secret);
      return ok(issueToken(*user));
    }
    const J* user = findUser(text(body, "username"));
    if (!user || text(*user, "password") != text(body, "password")) return ok(errorBody("Wrong credentials"));
    const std::string tfa = text(*user, "tfa");
    // The password was right, but no token is given yet. The secret ties the coming code to this
    // user.
    if (!tfa.empty()) {
      const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
      pendingSecrets_.insert(secret, QString::fromStdString(text(*user, "name")));
      return ok(J{{"type", "email_check"}, {"tfa_type", tfa}, {"secret", secret.toStdString()},
                  {"user", userPayload(*user)}});
    }
    return ok(issueToken(*user));
  }
  if (m == "POST" && path == "/api/oidc/auth") {
    const QString code = QUuid::createUuid().toString(QUuid::Id128);
    // The code starts as not confirmed. Opening the returned link sets it to true, and auth-query
    // reports an error until then.
    oidcCodes_.insert(code, false);
    oidcOps_.insert(code, QString::fromStdString(body.is_object() ? text(body, "op") : std::string()));
    return ok(J{{"code", code.toStdString()}, {"url", (url() + "/oidc/login?code=" + code).toStdString()}});
  }
  if (m == "GET" && path == "/oidc/login") {
    const QString code = QString::fromStdString(query.value("code", std::string()));
    if (!oidcCodes_.contains(code)) return fail(404, "No such login");
    oidcCodes_[code] = true;
    // The text carries its own quotes, because finish() labels each reply as JSON.
    return Reply{200, "\"Logged in, this page can be closed.\""};
  }
  if (m == "GET" && path == "/api/oidc/auth-query") {
    const QString code = QString::fromStdString(query.value("code", std::string()));
    if (!oidcCodes_.contains(code)) return fail(404, "No such login");
    if (!oidcCodes_.value(code)) return ok(errorBody("No authed oidc is found"));
    // A confirmed code works once; the next query with it gets 404.
    oidcCodes_.remove(code);
    const J* user = findUser(state_.value("oidc_user", std::string()));
    if (!user && state_.contains("users") && !state_["users"].empty()) user = &state_["users"][0];
    if (!user) return ok(errorBody("No user"));
    return ok(issueToken(*user));
  }

  // Everything below needs a valid token.
  const std::optional<std::string> who = userOf(req);
  if (!who) return fail(401, "Invalid token");
  // A token can outlive its user when a seeded state lists one without the other, so me may be
  // null.
  const J* me = findUser(*who);
  if (m == "POST" && path == "/api/currentUser") return me ? ok(userPayload(*me)) : fail(401, "Invalid token");
  if (m == "POST" && path == "/api/logout") {
    state_["tokens"].erase(req.authorization().substr(7));
    return empty();
  }
  if (m == "GET" && path == "/api/users") {
    J users = J::array();
    for (const auto& u : state_.value("users", J::array())) users.push_back(userPayload(u));
    return ok(page(users, query, dropTotal));
  }
  if (m == "GET" && path == "/api/peers") return ok(page(state_.value("devices", J::array()), query, dropTotal));
  if (m == "GET" && path == "/api/device-group/accessible")
    return ok(page(state_.value("groups", J::array()), query, dropTotal));

  // Legacy whole book.
  if (path == "/api/ab" && m == "GET") {
    const J book = state_.value("legacy_book", J());
    if (book.is_null()) return Reply{200, "null"};
    // The book travels as a string of JSON inside the JSON reply, and the POST below expects the
    // same form.
    return ok(J{{"data", book.dump()}});
  }
  if (path == "/api/ab" && m == "POST") {
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string()) return fail(400, "Bad request");
    // Text that can't be parsed is stored as null, and the next GET then answers null.
    state_["legacy_book"] = parseOr(body["data"].get<std::string>(), nullptr);
    return empty();
  }

  if (!path.startsWith(QLatin1String("/api/ab/"))) return fail(404, "Not found");
  // The "legacy" flag turns off every route below, while /api/ab itself, handled above, keeps
  // working.
  if (state_.value("legacy", false)) return fail(404, "Not found");
  if (m == "POST" && path == "/api/ab/personal") {
    // Repeated calls give the same guid: an existing personal book of this user is looked for
    // first, and one is made just when there is none.
    for (const auto& b : state_.value("books", J::array()))
      if (b.value("personal", false) && text(b, "owner") == *who) return ok(J{{"guid", text(b, "guid")}});
    const std::string guid = "personal-" + *who;
    state_["books"].push_back(J{{"guid", guid}, {"name", "My address book"}, {"owner", *who}, {"personal", true},
                                {"rule", 3}, {"peers", J::array()}, {"tags", J::array()}});
    return ok(J{{"guid", guid}});
  }
  if (m == "POST" && path == "/api/ab/settings") return ok(J{{"max_peer_one_ab", state_.value("max_peer_one_ab", 0)}});
  if (m == "POST" && path == "/api/ab/shared/profiles") {
    J profiles = J::array();
    for (const auto& b : state_.value("books", J::array()))
      if (!b.value("personal", false)) profiles.push_back(profileOf(b));
    return ok(page(profiles, query, dropTotal));
  }
  if (m == "POST" && path == "/api/ab/peers") {
    J* book = findBook(query.value("ab", std::string()));
    if (!book) return fail(404, "No such address book");
    return ok(page(book->value("peers", J::array()), query, dropTotal));
  }
  // The 8 is the length of "/api/ab/". "/api/ab/tag/add/g1" gives the guid "g1" and the op
  // "tag/add". The fixed paths must be handled above, or their last part would be looked up as a
  // guid.
  const QStringList parts = path.mid(8).split(QLatin1Char('/'));
  J* book = findBook(parts.last().toStdString());
  if (!book) return fail(404, "No such address book");
  // Both members must exist before the references below are taken, since adding one later could
  // move the other.
  if (!book->contains("tags") || !(*book)["tags"].is_array()) (*book)["tags"] = J::array();
  if (!book->contains("peers") || !(*book)["peers"].is_array()) (*book)["peers"] = J::array();
  J& tags = (*book)["tags"];
  J& peers = (*book)["peers"];
  auto tagAt = [&tags](const std::string& name) -> J* {
    for (auto& t : tags)
      if (text(t, "name") == name) return &t;
    return nullptr;
  };
  const QString op = parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
  if (m == "POST" && op == "tags") return ok(tags);
  if (m == "POST" && op == "tag/add") {
    if (!body.is_object()) return fail(400, "Bad request");
    if (tagAt(text(body, "name"))) return ok(errorBody("Tag already exists"));
    tags.push_back(J{{"name", text(body, "name")}, {"color", body.value("color", 0)}});
    return empty();
  }
  if (m == "PUT" && op == "tag/rename") {
    J* t = body.is_object() ? tagAt(text(body, "old")) : nullptr;
    if (!t) return ok(errorBody("No such tag"));
    (*t)["name"] = text(body, "new");
    // Peers hold their tags by name, so the new name has to be written into each of them too.
    for (auto& p : peers)
      for (auto& pt : p["tags"])
        if (pt == body["old"]) pt = body["new"];
    return empty();
  }
  if (m == "PUT" && op == "tag/update") {
    J* t = body.is_object() ? tagAt(text(body, "name")) : nullptr;
    if (!t) return ok(errorBody("No such tag"));
    (*t)["color"] = body.value("color", 0);
    return empty();
  }
  if (m == "DELETE" && op == "tag") {
    if (!body.is_array()) return fail(400, "Bad request");
    for (const auto& name : body) {
      // Going backwards keeps the indexes still to be visited valid after an erase.
      for (size_t i = tags.size(); i-- > 0;)
        if (tags[i]["name"] == name) tags.erase(i);
      for (auto& p : peers) {
        if (!p.contains("tags")) continue;
        J kept = J::array();
        for (const auto& pt : p["tags"])
          if (pt != name) kept.push_back(pt);
        p["tags"] = kept;
      }
    }
    return empty();
  }
  if (m == "POST" && op == "peer/add") {
    if (!body.is_object()) return fail(400, "Bad request");
    peers.push_back(body);
    return empty();
  }
  if (m == "PUT" && op == "peer/update") {
    if (!body.is_object()) return fail(400, "Bad request");
    for (auto& p : peers)
      if (p.value("id", std::string()) == text(body, "id")) {
        // Members that are not in the body keep their old values.
        for (const auto& [k, v] : body.items()) p[k] = v;
        return empty();
      }
    return ok(errorBody("No such peer"));
  }
  if (m == "DELETE" && op == "peer") {
    if (!body.is_array()) return fail(400, "Bad request");
    J kept = J::array();
    for (const auto& p : peers) {
      bool gone = false;
      for (const auto& id : body) gone = gone || p.value("id", std::string()) == id;
      if (!gone) kept.push_back(p);
    }
    // peers is a reference into state_, so this assignment changes the stored book. Ids that match
    // no peer are ignored.
    peers = kept;
    return empty();
  }
  return fail(404, "Not found");
}

// Control from outside (a test script, a person): the log, faults and the state.
AccountServer::Reply AccountServer::control(const LoggedRequest& req) {
  const J body = parseOr(req.body, nullptr);
  if (req.path == "/_control/log") {
    J list = J::array();
    for (const auto& r : log_) list.push_back(r.toJson());
    return {200, list.dump()};
  }
  if (req.path == "/_control/state") {
    // The reply shows the state after seeding, with the added empty lists. A body that is not JSON
    // arrives as null and so clears the state.
    if (req.method == "POST") seed(body);
    return {200, state_.dump()};
  }
  if (req.path == "/_control/faults/clear") {
    clearFaults();
    return {200, std::string()};
  }
  // A missing method matches any method, and a status or body of the wrong type is ignored. A JSON
  // reply has to be given as a string, since "body" is sent out as it stands.
  if (req.path == "/_control/fault" && body.is_object()) {
    ServerFault f;
    f.method = QString::fromStdString(text(body, "method"));
    f.path = QString::fromStdString(text(body, "path"));
    if (body.contains("status") && body["status"].is_number_integer()) f.status = body["status"].get<int>();
    if (body.contains("body") && body["body"].is_string()) f.body = body["body"].get<std::string>();
    f.delayMs = body.value("delay_ms", 0);
    f.dropTotal = body.value("drop_total", false);
    f.times = body.value("times", -1);
    f.queryHas = QString::fromStdString(text(body, "query_has"));
    addFault(f);
    return {200, std::string()};
  }
  return {404, errorBody("No such control").dump()};
}

}  // namespace kestrune::test
