// The account-server client: every request of the account, group and address-book models.
// The native core carries it (polled by URL) unless the local switch is off and no proxy is
// set, when the platform's HTTP client does. Requests to one URL run one after another,
// since the core keeps results by URL alone.
#pragma once
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/future.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune {

class KestruneImpl;

enum class HttpMethod { get, post, put, delete_ };
QString httpMethodName(HttpMethod m);  // "get", "post", "put", "delete"

using HttpHeaderMap = QMap<QString, QString>;

struct HttpResponse {
  QByteArray body;
  int statusCode = 0;
  HttpHeaderMap headers;
};

// Bounds on a reply from outside: the body's size and the whole request's time. Over either,
// the request fails with a text that says which.
struct ReplyBounds {
  qint64 maxBytes;
  int deadlineMs;
};
inline constexpr ReplyBounds kAccountReplyBounds{qint64(16) << 20, 60000};
void boundReply(QNetworkReply* reply, ReplyBounds bounds);
// Why a bounded reply was cut off; empty when it was not.
QString boundFailure(const QNetworkReply* reply);
QString tooLargeText(const QString& host, qint64 maxBytes);
QString tooSlowText(const QString& host, int deadlineMs);

// The local switch that routes requests through the core; on unless "N".
inline constexpr const char* kHttpThroughCoreOption = "enable-http-through-core";

class HttpClient : public QObject {
  Q_OBJECT
 public:
  explicit HttpClient(KestruneImpl* bridge, QObject* parent = nullptr);
  ~HttpClient() override;

  // No headers: exactly {"Content-Type": "application/json"}; given headers go unchanged.
  Future<HttpResponse> send(const QString& url, HttpMethod method, std::optional<HttpHeaderMap> headers = std::nullopt,
                            std::optional<QByteArray> body = std::nullopt);
  Future<HttpResponse> get(const QString& url, std::optional<HttpHeaderMap> headers = std::nullopt) {
    return send(url, HttpMethod::get, std::move(headers));
  }
  Future<HttpResponse> post(const QString& url, std::optional<HttpHeaderMap> headers = std::nullopt,
                            std::optional<QByteArray> body = std::nullopt) {
    return send(url, HttpMethod::post, std::move(headers), std::move(body));
  }
  Future<HttpResponse> put(const QString& url, std::optional<HttpHeaderMap> headers = std::nullopt,
                           std::optional<QByteArray> body = std::nullopt) {
    return send(url, HttpMethod::put, std::move(headers), std::move(body));
  }
  Future<HttpResponse> del(const QString& url, std::optional<HttpHeaderMap> headers = std::nullopt,
                           std::optional<QByteArray> body = std::nullopt) {
    return send(url, HttpMethod::delete_, std::move(headers), std::move(body));
  }

  // Which carrier the next request takes: true for the native core.
  Future<bool> throughCore();
  // The platform client (made on first use).
  QNetworkAccessManager& network();

 private:
  Future<HttpResponse> viaCore(QString url, HttpMethod method, HttpHeaderMap headers, std::optional<QByteArray> body);
  Future<HttpResponse> viaPlatform(const QString& url, HttpMethod method, const HttpHeaderMap& headers,
                                   const std::optional<QByteArray>& body);
  KestruneImpl* bridge_;
  QPointer<QNetworkAccessManager> network_;
  QHash<QString, Future<void>> lanes_;  // the last request to each URL
};

// The native reply {"body", "headers", "status_code"}; throws with "Failed to parse
// response." and the text when it is not one.
HttpResponse decodeNativeReply(const QString& text);

using OJsonValue = nlohmann::ordered_json;

// The reply body as a JSON object (or list); otherwise fails with the body (when it is short
// and not empty) or the decoder's error, after "HTTP <status>, " unless the status is 200.
OJsonValue jsonDecodeRespMap(const HttpResponse& r);
OJsonValue jsonDecodeRespList(const HttpResponse& r);
// The failure text of an action reply; empty for success (200 with an empty body).
QString jsonDecodeActionResp(const HttpResponse& r);

// A failure with a text of the account server's (translated later by the caller).
class AccountError : public std::runtime_error {
 public:
  explicit AccountError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString text() const { return QString::fromUtf8(what()); }
};

// The address with query parameters added (scheme, host, port and path kept).
QString urlWithQuery(const QString& address, const QList<std::pair<QString, QString>>& query);

// Reads a paged list endpoint: pages 1, 2, ... ("current", "pageSize" 100, plus `extra`)
// until page × 100 reaches the first "total"; each item of "data" goes to `item`. Fails with
// the reply's "error" (passed through `mapError`) or "HTTP <status>"; `status` gets each
// reply's status. `send` makes one request of a URL.
struct PagedRead {
  std::function<Future<HttpResponse>(const QString& url)> send;
  QString address;
  QList<std::pair<QString, QString>> extra;
  std::function<void(const OJsonValue& item)> item;
  std::function<QString(const QString& error)> mapError;
  int* status = nullptr;
};
Future<void> readAllPages(PagedRead r);

}  // namespace kestrune
