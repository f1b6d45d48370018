/*
 * Signs the user in and out against the account server and keeps the signed-in record in
 * observable fields and local options. An accepted user goes through takeOver(), which sets the
 * fields and writes "user_info"; refreshCurrentUser() shows that stored record before the server
 * confirms it. A rejected token or a logout ends in reset(), which clears options and fields. The
 * asynchronous methods run captureless coroutine lambdas: arguments are copied into the coroutine
 * frame, whereas captures would die with the lambda when the method returns.
 */
#include "models/user_model.h"

#include <QDebug>

#include "kestrune/json_depth.h"
#include "bridge/kestrune_impl.h"
#include "models/ab_model.h"
#include "models/account_env.h"
#include "models/account_helpers.h"
#include "models/group_model.h"
#include "models/http_service.h"
#include "runtime/task.h"
#include "runtime/outside_text.h"

namespace kestrune::models {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString textOr(const OJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

QByteArray idBody(const QString& id, const QString& uuid) {
  OJson b = OJson::object();
  b["id"] = id.toStdString();
  b["uuid"] = uuid.toStdString();
  return QByteArray::fromStdString(b.dump());
}

}  // namespace

UserModel::UserModel(AccountEnv& env, QObject* parent) : QObject(parent), env_(env) {
  // Because of this link, refreshCurrentUser() has to set the stored name before its request: a
  // name changed afterwards would wipe the error just recorded.
  connect(&userName, &ObservableBase::changed, this, [this] { networkError.set(QString()); });
}

QString UserModel::displayNameOrUserName() const {
  return displayName.get().trimmed().isEmpty() ? userName.get() : displayName.get();
}

// A display name "Front Desk" with the user name "desk1" gives "Front Desk (@desk1)"; a blank
// display name, or one equal to the user name, gives "desk1" alone.
QString UserModel::accountLabelWithHandle() const {
  const QString name = userName.get().trimmed();
  if (name.isEmpty()) return {};
  const QString display = displayName.get().trimmed();
  if (!display.isEmpty() && display != name) return display + QStringLiteral(" (@") + name + QLatin1Char(')');
  return name;
}

// An empty option, as reset() leaves it, and unreadable text give the same empty result; only the
// second is logged.
std::optional<OJson> UserModel::getLocalUserInfo() const {
  const QString text = env_.localOption(QStringLiteral("user_info"));
  if (text.isEmpty()) return std::nullopt;
  try {
    OJson j = parseJson<OJson>(text.toStdString());
    if (!j.is_object()) throw std::runtime_error(std::string("not an object but ") + j.type_name());
    return j;
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to get local user info \"") + logQuote(text) + QStringLiteral("\": ") + what(e);
    return std::nullopt;
  }
}

// The write to the option is started but not waited for, so the fields change before the record is
// known to be stored.
void UserModel::takeOver(const UserPayload& user) {
  userName.set(user.name);
  displayName.set(user.display_name);
  avatar.set(user.avatar);
  (void)env_.setLocalOption(QStringLiteral("user_info"), q(user.toJson().dump()));
}

Future<void> UserModel::refreshCurrentUser() {
  auto run = [](UserModel* self) -> Task<void> {
    AccountEnv& env = self->env_;
    KestruneImpl& b = *env.bridge;
    if (b.isDisableAccount()) co_return;
    self->networkError.set(QString());
    const QString token = env.localOption(QStringLiteral("access_token"));
    if (token.isEmpty()) {
      co_await whileAlive(self, self->updateOtherModels());
      co_return;
    }
    if (auto stored = self->getLocalUserInfo()) {
      self->userName.set(textOr(*stored, "name"));
      self->displayName.set(textOr(*stored, "display_name"));
      self->avatar.set(textOr(*stored, "avatar"));
    }
    const QString api = co_await whileAlive(self, b.mainGetApiServer());
    const QString id = co_await whileAlive(self, b.mainGetMyId());
    const QString uuid = co_await whileAlive(self, b.mainGetUuid());
    // Tested after the awaits above, with no suspension between test and set, so of several
    // overlapping calls one posts the request and the others end here without updating the other
    // models.
    if (self->refreshing_) co_return;
    self->refreshing_ = true;
    try {
      HttpHeaderMap headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
      headers.insert(getHttpHeaders(token));
      HttpResponse resp;
      try {
        resp = co_await whileAlive(self, env.http->post(api + QStringLiteral("/api/currentUser"), headers, idBody(id, uuid)));
      } catch (const std::exception& e) {
        self->networkError.set(what(e));
        throw;
      }
      // Lifted before reset() is awaited; the second assignment further down covers the paths
      // where the request threw.
      self->refreshing_ = false;
      if (resp.statusCode == 401) {
        co_await whileAlive(self, self->reset(true));
      } else if (resp.statusCode == 400) {
        // Status 400 clears the account but leaves the ab and group models alone, whereas 401
        // resets these too.
        co_await whileAlive(self, self->reset(false));
      } else {
        const OJson obj = jsonDecodeRespMap(resp);
        // An error in the body skips takeOver(), so the user read from the stored record stays
        // shown.
        if (obj.contains("error"))
          throw AccountError(obj["error"].is_string() ? q(obj["error"].get<std::string>()) : q(obj["error"].dump()));
        self->takeOver(UserPayload::fromJson(obj));
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("Failed to refreshCurrentUser: ") + what(e);
    }
    self->refreshing_ = false;
    co_await whileAlive(self, self->updateOtherModels());
  };
  return run(this);
}

Future<LoginResponse> UserModel::login(LoginRequest req) {
  auto run = [](UserModel* self, LoginRequest req) -> Task<LoginResponse> {
    AccountEnv& env = self->env_;
    const QString api = co_await whileAlive(self, env.bridge->mainGetApiServer());
    const QString device = env.bridge->mainGetLoginDeviceInfo();
    const HttpResponse resp = co_await whileAlive(self, env.http->post(api + QStringLiteral("/api/login"), std::nullopt,
                                                      QByteArray::fromStdString(req.toJson(device).dump())));
    OJson obj;
    try {
      // Decoded before the status is looked at, because a failing reply can carry its message in
      // the body. If the body cannot be read and the status is not 200, the toast shows the
      // number, such as "HTTP 502".
      obj = parseJson<OJson>(decodeHttpResponse(resp.body).toStdString());
      if (!obj.is_object()) throw std::runtime_error(std::string("not an object but ") + obj.type_name());
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("login: jsonDecode resp body failed: ") + what(e);
      if (resp.statusCode != 200) env.toast(QStringLiteral("HTTP %1").arg(resp.statusCode), true);
      throw;
    }
    if (resp.statusCode != 200) throw RequestException(resp.statusCode, textOr(obj, "error"));
    // Code 0 tells the caller that the HTTP exchange itself succeeded and the server refused in
    // the body.
    if (obj.contains("error")) throw RequestException(0, textOr(obj, "error"));
    co_return self->getLoginResponseFromAuthBody(obj);
  };
  return run(this, std::move(req));
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const OJson& body) {
  LoginResponse r;
  try {
    r = LoginResponse::fromJson(body);
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("login: jsonDecode LoginResponse failed: ") + what(e);
    throw;
  }
  // A reply of another type, or one lacking the token or the user, is returned as read and leaves
  // the current account as it is. The token is not stored here; the caller finds it in the result.
  if (r.type == QStringLiteral("access_token") && r.access_token && r.user) takeOver(*r.user);
  return r;
}

// A failed request or a malformed reply is logged and gives an empty list, so to the caller it
// looks like a server without providers.
Future<QList<LoginOption>> UserModel::queryOidcLoginOptions() {
  auto run = [](UserModel* self) -> Task<QList<LoginOption>> {
    QList<LoginOption> out;
    try {
      const QString api = co_await whileAlive(self, self->env_.bridge->mainGetApiServer());
      if (api.trimmed().isEmpty()) co_return out;
      const HttpResponse resp = co_await whileAlive(self, self->env_.http->get(api + QStringLiteral("/api/login-options")));
      const OJson list = parseJson<OJson>(decodeHttpResponse(resp.body).toStdString());
      if (!list.is_array()) throw std::runtime_error(std::string("not a list but ") + list.type_name());
      for (const auto& item : list) {
        if (!item.is_string()) throw std::runtime_error(std::string("an option is not a text but ") + item.type_name());
        const QString text = q(item.get<std::string>());
        if (!text.startsWith(QLatin1String("common-oidc/"))) continue;
        // 12 is the length of "common-oidc/"; the rest is a JSON array, so
        // common-oidc/[{"name":"x"}] gives one option "x" without an icon. The first such entry
        // settles the result, and plain "oidc/" entries are then ignored.
        const OJson providers = parseJson<OJson>(text.mid(12).toStdString());
        if (!providers.is_array()) throw std::runtime_error("the common providers are not a list");
        for (const auto& p : providers) {
          if (!p.is_object()) throw std::runtime_error("a provider is not an object");
          LoginOption o{jsonText(p, "name"), std::nullopt};
          if (p.contains("icon") && p["icon"].is_string()) o.icon = q(p["icon"].get<std::string>());
          out.append(o);
        }
        co_return out;
      }
      // Reached only when there is no common entry, so the loop above has already checked that
      // every item is a string. Here "oidc/x" gives "x".
      for (const auto& item : list) {
        const QString text = q(item.get<std::string>());
        if (text.startsWith(QLatin1String("oidc/"))) out.append(LoginOption{text.mid(5), std::nullopt});
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("queryOidcLoginOptions: jsonDecode resp body failed: ") + what(e);
      out.clear();
    }
    co_return out;
  };
  return run(this);
}

Future<void> UserModel::logOut(std::optional<QString> apiServer) {
  auto run = [](UserModel* self, std::optional<QString> apiServer) -> Task<void> {
    AccountEnv& env = self->env_;
    const QString tag = env.ui.showLoading ? env.ui.showLoading(env.tr(QStringLiteral("Waiting"))) : QString();
    try {
      // (co_await inside ?: is miscompiled by GCC 12.)
      QString api;
      if (apiServer)
        api = *apiServer;
      else
        api = co_await whileAlive(self, env.bridge->mainGetApiServer());
      const QString id = co_await whileAlive(self, env.bridge->mainGetMyId());
      const QString uuid = co_await whileAlive(self, env.bridge->mainGetUuid());
      // The token has to be read before reset() empties the option.
      HttpHeaderMap headers = getHttpHeaders(env.localOption(QStringLiteral("access_token")));
      headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
      // Given up after 2 seconds: logging out never waits on an unreachable server.
      Promise<std::optional<QString>> outcome;
      // The reply and the timer both resolve this outcome, and whichever comes first lets the
      // logout continue. An empty outcome means a reply came; its status code is not looked at.
      env.http->post(api + QStringLiteral("/api/logout"), headers, idBody(id, uuid))
          .then([outcome](const Future<HttpResponse>& f) {
            outcome.resolve(f.hasError() ? std::optional<QString>(QString::fromStdString(f.errorText())) : std::nullopt);
          });
      env.wait(2000).then([outcome](const Future<void>&) { outcome.resolve(QStringLiteral("timed out after 2 s")); });
      if (const auto err = co_await whileAlive(self, outcome.future()))
        qDebug().noquote() << QStringLiteral("request /api/logout failed: err=") + *err;
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("request /api/logout failed: err=") + what(e);
    }
    try {
      // Runs even when the request failed or timed out: the local account is dropped whatever the
      // server says.
      co_await whileAlive(self, self->reset(true));
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("logout reset failed: ") + what(e);
    }
    if (env.ui.dismiss && !tag.isEmpty()) env.ui.dismiss(tag);
  };
  return run(this, std::move(apiServer));
}

Future<void> UserModel::reset(bool withOtherModels) {
  auto run = [](UserModel* self, bool withOther) -> Task<void> {
    co_await whileAlive(self, self->env_.setLocalOption(QStringLiteral("access_token"), QString()));
    co_await whileAlive(self, self->env_.setLocalOption(QStringLiteral("user_info"), QString()));
    if (withOther) {
      if (self->env_.ab) co_await whileAlive(self, self->env_.ab->reset());
      if (self->env_.group) co_await whileAlive(self, self->env_.group->reset());
    }
    // isLogin() reads userName, so a logged-in model reports false only after the options and, if
    // asked, the other models are cleared.
    self->userName.set(QString());
    self->displayName.set(QString());
    self->avatar.set(QString());
  };
  return run(this, withOtherModels);
}

Future<void> UserModel::updateOtherModels() {
  auto run = [](AccountEnv* env) -> Task<void> {
    // Both pulls are started before either is awaited, so they can overlap; separate try blocks
    // let the second be awaited when the first fails.
    Future<void> ab = env->ab ? env->ab->pullAb(ForcePullAb::listAndCurrent) : Future<void>::ready();
    Future<void> group = env->group ? env->group->pull(true) : Future<void>::ready();
    try {
      co_await ab;
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("pull ab failed: ") + what(e);
    }
    try {
      co_await group;
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("pull group failed: ") + what(e);
    }
  };
  return run(&env_);
}

}  // namespace kestrune::models
