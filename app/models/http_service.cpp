/*
 * Carries HTTP requests for the account models and turns replies into JSON or error texts. send()
 * queues a request behind the previous one to the same URL, then asks throughCore() for the
 * carrier: viaCore() hands it to the bridge and polls for the result, viaPlatform() uses Qt's
 * network client. Both apply the same size and time bounds and give an HttpResponse whatever its
 * HTTP status, so judging the status is left to the decoders and callers. readAllPages() builds on
 * this by requesting page after page through a supplied `send` function and passing on the items.
 */
#include "models/http_service.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include "kestrune/json_depth.h"
#include "bridge/kestrune_impl.h"
#include "models/account_env.h"
#include "models/account_helpers.h"
#include "runtime/outside_text.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

using J = nlohmann::ordered_json;

// A body of 1 to 127 characters is shown itself; a longer or empty one gives way to the decoder's
// error, so a whole HTML page does not end up in a message. Status 502 with "Bad gateway" gives
// "HTTP 502, Bad gateway". The detail is filled in by the last arg(), so a "%1" inside it is not
// replaced.
QString decodeError(const HttpResponse& r, const std::string& decoderError) {
  const QString body = decodeHttpResponse(r.body);
  const QString detail = !body.isEmpty() && body.size() < 128 ? body : QString::fromStdString(decoderError);
  return r.statusCode == 200 ? detail : QStringLiteral("HTTP %1, %2").arg(r.statusCode).arg(detail);
}

// Text that does not parse and JSON of the wrong kind both end in the one throw at the bottom. The
// status is not tested: a 500 whose body is a valid object is returned like any other, and callers
// must check it themselves.
J decodeAs(const HttpResponse& r, bool list) {
  std::string error;
  try {
    J j = parseJson<J>(decodeHttpResponse(r.body).toStdString());
    if (list ? j.is_array() : j.is_object()) return j;
    error = std::string("not a JSON ") + (list ? "list" : "object") + " but " + j.type_name();
  } catch (const std::exception& e) {
    error = e.what();
  }
  throw AccountError(decodeError(r, error));
}

}  // namespace

QString tooLargeText(const QString& host, qint64 maxBytes) {
  // The shift divides by 1048576 and rounds down, so 16777216 bytes read as 16 MiB.
  return QStringLiteral("The reply from %1 is larger than %2 MiB").arg(host).arg(maxBytes >> 20);
}

QString tooSlowText(const QString& host, int deadlineMs) {
  return QStringLiteral("No complete reply from %1 within %2 s").arg(host).arg(deadlineMs / 1000);
}

// Watches the announced length, the bytes received and the elapsed time. Whichever goes over first
// stores its reason on the reply and aborts it; the owner's finished handler must then ask
// boundFailure() to tell a cut from an ordinary end.
void boundReply(QNetworkReply* reply, ReplyBounds bounds) {
  const QString host = reply->url().host();
  auto cut = [reply](const QString& why) {
    // The first reason wins, and signals raised by the abort cannot start a second one.
    if (!reply->property("krBoundFailure").toString().isEmpty()) return;
    // Must come before abort(), which emits finished: the handler reads this property.
    reply->setProperty("krBoundFailure", why);
    reply->abort();
  };
  // An announced or received size over the bound ends the reply before it is kept.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [=] {
    // A missing length header converts to 0 and passes; the progress check below then does the
    // work.
    if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > bounds.maxBytes)
      cut(tooLargeText(host, bounds.maxBytes));
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [=](qint64 received, qint64 total) {
    // `total` is -1 when the length is unknown, so in that case the received count decides.
    // Exactly maxBytes is still accepted.
    if (received > bounds.maxBytes || total > bounds.maxBytes) cut(tooLargeText(host, bounds.maxBytes));
  });
  // As a child of the reply the timer is deleted with it.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, reply, [=] { cut(tooSlowText(host, bounds.deadlineMs)); });
  // The reply can live on a while after it finishes, and the timer must not cut it then.
  QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
  deadline->start(bounds.deadlineMs);
}

QString boundFailure(const QNetworkReply* reply) { return reply->property("krBoundFailure").toString(); }

QString httpMethodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::get: return QStringLiteral("get");
    case HttpMethod::post: return QStringLiteral("post");
    case HttpMethod::put: return QStringLiteral("put");
    case HttpMethod::delete_: return QStringLiteral("delete");
  }
  return {};
}

HttpClient::HttpClient(KestruneImpl* bridge, QObject* parent) : QObject(parent), bridge_(bridge) {}

HttpClient::~HttpClient() = default;

QNetworkAccessManager& HttpClient::network() {
  if (!network_) {
    network_ = new QNetworkAccessManager(this);
    // This limit of 30 s is on a stalled transfer, not on the whole request; a reply that keeps
    // trickling in is ended by the deadline of boundReply().
    network_->setTransferTimeout(30000);
  }
  return *network_;
}

// The option is read anew for each request, so a change takes effect with the next one. Even with
// "N" the core is used when mainGetProxyStatus() gives true.
Future<bool> HttpClient::throughCore() {
  auto run = [](KestruneImpl* b) -> Task<bool> {
    // An "enable-" key: on unless "N".
    if (b->mainGetLocalOption(QString::fromLatin1(kHttpThroughCoreOption)) != QLatin1String("N")) co_return true;
    co_return co_await b->mainGetProxyStatus();
  };
  return run(bridge_);
}

// Each call leaves its own future in lanes_ and waits for the one it found there. With A, B and C
// sent to one URL, B waits for A and C for B, while requests to other URLs run alongside.
Future<HttpResponse> HttpClient::send(const QString& url, HttpMethod method, std::optional<HttpHeaderMap> headers,
                                      std::optional<QByteArray> body) {
  auto run = [](HttpClient* self, QString url, HttpMethod method, HttpHeaderMap headers,
                std::optional<QByteArray> body) -> Task<HttpResponse> {
    // One request per URL at a time: the core tells results apart by the URL only.
    Promise<void> mine;
    // Taking the predecessor and putting in our own future happen without a suspension between
    // them, so two calls cannot wait for the same predecessor.
    Future<void> before = self->lanes_.value(url, Future<void>::ready());
    self->lanes_.insert(url, mine.future());
    struct Release {
      QPointer<HttpClient> self;
      QString url;
      Promise<void> mine;
      // Runs however the coroutine ends, by result or by exception; without it a failed request
      // would block its URL for those queued behind it.
      ~Release() {
        mine.resolve();
        if (!self) return;
        auto it = self->lanes_.find(url);
        // A later request may have replaced the entry with its own future, which is not ready yet
        // and must stay. A ready entry has nobody behind it and is removed, so the table does not
        // grow with every URL.
        if (it != self->lanes_.end() && it->isReady()) self->lanes_.erase(it);
      }
    } release{self, url, mine};
    if (!before.isReady()) {
      try {
        // The outcome of the earlier request does not matter here, just that it is over.
        co_await before;
      } catch (...) {
      }
    }
    // The client may have been destroyed during the wait. The raw `self` cannot show that, but the
    // QPointer can.
    if (!release.self) throw std::runtime_error("The HTTP client is gone");
    // The carrier is chosen after the wait, so the settings of this moment count.
    if (co_await whileAlive(self, self->throughCore()))
      co_return co_await whileAlive(self, self->viaCore(url, method, headers, body));
    co_return co_await whileAlive(self, self->viaPlatform(url, method, headers, body));
  };
  // An empty map that was passed in counts as given and gets no default header.
  HttpHeaderMap h = headers ? *headers : HttpHeaderMap{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  return run(this, url, method, std::move(h), std::move(body));
}

Future<HttpResponse> HttpClient::viaCore(QString url, HttpMethod method, HttpHeaderMap headers,
                                         std::optional<QByteArray> body) {
  auto run = [](HttpClient* self, KestruneImpl* b, QString url, HttpMethod method, HttpHeaderMap headers,
                std::optional<QByteArray> body) -> Task<HttpResponse> {
    J h = J::object();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) h[it.key().toStdString()] = it.value().toStdString();
    std::optional<QString> text;
    // The core takes the body as text, so bytes that are not valid UTF-8 do not survive. A missing
    // body stays distinct from an empty one.
    if (body) text = QString::fromUtf8(*body);
    co_await whileAlive(self, b->mainHttpRequest(url, httpMethodName(method), text, QString::fromStdString(h.dump())));
    QElapsedTimer waited;
    waited.start();
    const QString host = QUrl(url).host();
    for (;;) {
      const std::optional<QString> status = co_await whileAlive(self, b->mainGetHttpStatus(url));
      if (!status) throw std::runtime_error("The HTTP request failed");
      // A single space means no result yet. Any other text is taken as the reply, and an empty one
      // fails in decodeNativeReply().
      if (*status != QLatin1String(" ")) {
        // The body travels inside the reply text, escaped: a text twice the bound is over it.
        if (status->size() > 2 * kAccountReplyBounds.maxBytes)
          throw std::runtime_error(tooLargeText(host, kAccountReplyBounds.maxBytes).toStdString());
        co_return decodeNativeReply(*status);
      }
      // Tested after the status, so a reply found by the last poll still counts even when the time
      // is up.
      if (waited.elapsed() > kAccountReplyBounds.deadlineMs)
        throw std::runtime_error(tooSlowText(host, kAccountReplyBounds.deadlineMs).toStdString());
      co_await delay(100, self);
    }
  };
  return run(this, bridge_, std::move(url), method, std::move(headers), std::move(body));
}

// Rejects when the reply was cut or no HTTP status arrived, as with a refused connection. A 404 or
// 500 resolves normally with its body.
Future<HttpResponse> HttpClient::viaPlatform(const QString& url, HttpMethod method, const HttpHeaderMap& headers,
                                             const std::optional<QByteArray>& body) {
  QNetworkRequest req{QUrl(url)};
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) req.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  QNetworkAccessManager& nam = network();
  const QByteArray data = body.value_or(QByteArray());
  QNetworkReply* reply = nullptr;
  switch (method) {
    case HttpMethod::get: reply = nam.get(req); break;
    case HttpMethod::post: reply = nam.post(req, data); break;
    case HttpMethod::put: reply = nam.put(req, data); break;
    // deleteResource() has no way to send a body, so a DELETE with one goes out as a custom
    // request.
    case HttpMethod::delete_: reply = body ? nam.sendCustomRequest(req, "DELETE", data) : nam.deleteResource(req); break;
  }
  boundReply(reply, kAccountReplyBounds);
  Promise<HttpResponse> p;
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, p] {
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    // Must come before the status test: a reply cut midway may already have its status and would
    // pass as complete with a truncated body.
    if (const QString cut = boundFailure(reply); !cut.isEmpty()) {
      p.rejectWith(std::runtime_error(cut.toStdString()));
      return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      p.rejectWith(std::runtime_error(reply->errorString().toStdString()));
      return;
    }
    HttpResponse r;
    r.statusCode = status.toInt();
    r.body = reply->readAll();
    for (const auto& [k, v] : reply->rawHeaderPairs()) r.headers.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    p.resolve(std::move(r));
  });
  return p.future();
}

// Checks the shape strictly, and at() throws for a missing key. All failures meet in the catch
// below, which logs the exact cause but throws a general message with the quoted text.
HttpResponse decodeNativeReply(const QString& text) {
  try {
    J j = parseJson<J>(text.toStdString());
    if (!j.is_object()) throw std::runtime_error(std::string("not an object but ") + j.type_name());
    const J& body = j.at("body");
    const J& headers = j.at("headers");
    const J& status = j.at("status_code");
    if (!body.is_string()) throw std::runtime_error("\"body\" is not a text");
    if (!headers.is_object()) throw std::runtime_error("\"headers\" is not an object");
    if (!status.is_number_integer()) throw std::runtime_error("\"status_code\" is not an integer");
    HttpResponse r;
    r.body = QByteArray::fromStdString(body.get<std::string>());
    r.statusCode = status.get<int>();
    for (const auto& [k, v] : headers.items()) {
      if (!v.is_string()) throw std::runtime_error("header \"" + k + "\" is not a text");
      r.headers.insert(QString::fromStdString(k), QString::fromStdString(v.get<std::string>()));
    }
    return r;
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to parse response\n") + logQuote(text) + QStringLiteral("\nError:\n") +
                                QString::fromUtf8(e.what());
    throw std::runtime_error((QStringLiteral("Failed to parse response.\n") + logQuote(text)).toStdString());
  }
}

J jsonDecodeRespMap(const HttpResponse& r) { return decodeAs(r, false); }
J jsonDecodeRespList(const HttpResponse& r) { return decodeAs(r, true); }

// An "error" field is returned whatever the status, and one that is not a string is returned as
// JSON, so {"error":5} gives "5". Anything else but an empty 200 is a failure as well: 403 with
// "no" gives "HTTP 403, no", and 200 with {"ok":true} gives that body.
QString jsonDecodeActionResp(const HttpResponse& r) {
  if (r.statusCode == 200 && r.body.isEmpty()) return {};
  try {
    J j = parseJson<J>(decodeHttpResponse(r.body).toStdString());
    if (j.is_object() && j.contains("error"))
      return j["error"].is_string() ? QString::fromStdString(j["error"].get<std::string>())
                                    : QString::fromStdString(j["error"].dump());
  } catch (const std::exception&) {
  }
  QString text;
  if (r.statusCode != 200) text = QStringLiteral("HTTP %1").arg(r.statusCode);
  if (!r.body.isEmpty()) {
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += decodeHttpResponse(r.body);
  }
  return text;
}

QString urlWithQuery(const QString& address, const QList<std::pair<QString, QString>>& query) {
  QUrl url(address);
  QUrlQuery q;
  for (const auto& [k, v] : query) q.addQueryItem(k, v);
  // Replaces a query the address may already have. The page number makes each page a URL of its
  // own, so pages do not share a lane in HttpClient.
  url.setQuery(q);
  return url.toString(QUrl::FullyEncoded);
}

// Requests one page at a time and stops by count, not at an empty page. A total of 250 takes three
// pages, as 100 and 200 are below it and 300 is not.
Future<void> readAllPages(PagedRead r) {
  auto run = [](PagedRead r) -> Task<void> {
    int64_t total = -1;
    for (int page = 1;; ++page) {
      QList<std::pair<QString, QString>> query{{QStringLiteral("current"), QString::number(page)},
                                               {QStringLiteral("pageSize"), QStringLiteral("100")}};
      query += r.extra;
      const HttpResponse resp = co_await r.send(urlWithQuery(r.address, query));
      // Stored before decoding, so the caller sees the status of a reply that fails below, such as
      // a 401.
      if (r.status) *r.status = resp.statusCode;
      const J obj = jsonDecodeRespMap(resp);
      // Tested before the status, so the server's own text is preferred to a bare "HTTP 500".
      if (obj.contains("error")) {
        const QString e = obj["error"].is_string() ? QString::fromStdString(obj["error"].get<std::string>())
                                                   : QString::fromStdString(obj["error"].dump());
        throw AccountError(r.mapError ? r.mapError(e) : e);
      }
      if (resp.statusCode != 200) throw AccountError(QStringLiteral("HTTP %1").arg(resp.statusCode));
      const bool hasTotal = obj.contains("total");
      // The first total is kept, so a list that changes during the reading does not move the end.
      if (hasTotal && total < 0) {
        if (!obj["total"].is_number_integer()) throw AccountError(QStringLiteral("\"total\" is not an integer"));
        total = obj["total"].get<int64_t>();
      }
      // Items go out page by page; when a later page fails, the caller already has those of the
      // earlier ones.
      if (hasTotal && obj.contains("data") && obj["data"].is_array())
        for (const auto& item : obj["data"]) r.item(item);
      // Without a total, -1 is raised to 0 and reading ends after page 1; a total of 0 ends there
      // too. The product is taken in 64 bits so that it cannot overflow int.
      if (int64_t(page) * 100 >= std::max<int64_t>(total, 0)) co_return;
    }
  };
  return run(std::move(r));
}

}  // namespace kestrune
