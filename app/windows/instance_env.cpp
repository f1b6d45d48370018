/*
 * Binds the shared dialogs, the audit note, the account screens and the server settings to one
 * running instance by filling structs of callbacks. The callbacks hold a plain pointer to the
 * instance and go through it at each call, so the instance must outlive whatever keeps them.
 * Objects that later calls must find again, such as the dialog manager and the panel positions,
 * are kept in the instance's registry. Several option calls are guarded and give a fallback when
 * the core throws; the version, printer and header helpers further down let the exception through.
 */
#include "windows/instance_env.h"

#include <QDebug>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariantMap>
#include <QWidget>

#include "common/helpers.h"
#include "common/error_toast.h"
#include "common/msgbox.h"
#include "common/options.h"
#include "common/server_config_store.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "runtime/task.h"
#include "instance/app_instance.h"
#include "instance/global_models.h"
#include "instance/platform_ffi.h"
#include "windows/tab_window.h"

namespace kestrune {

namespace {

// A core call that may fail (or find the core unbound) gives `fallback` and a log line.
template <class T, class F>
T guardedSync(const char* what, F&& fn, T fallback) {
  // T is deduced from the fallback alone, so the result of fn is converted to the fallback's type.
  // Only exceptions derived from std::exception are caught.
  try {
    return fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    return fallback;
  }
}

// Catches only what fn throws while it starts the call, and gives a completed future for it. An
// error that comes later stays in the future fn returned.
template <class F>
Future<void> guardedAsync(const char* what, F&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    return Future<void>::ready();
  }
}

}  // namespace

DialogEnv dialogEnvFor(AppInstance& app) {
  // The lambdas copy this pointer and read overlay, role and shell when they are called, so an
  // environment made before the window's root still finds the overlay later.
  AppInstance* a = &app;
  DialogEnv e;
  e.translate = [a](const QString& key) { return translate(*a, key); };
  // The window's navigator layer, made with the window's root.
  e.navigatorOverlay = [a] { return a->overlay.get(); };
  e.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  e.isPortForwardWindow = [a] { return a->desktopRole == DesktopType::portForward; };
  e.getLocalUiOption = [a](const QString& key) {
    return guardedSync("get_local_ui_option", [&] { return a->platformFFI().bind().getLocalUiOption(key); },
                       QString());
  };
  // The future is dropped: the caller goes on without waiting for the write.
  e.setLocalUiOption = [a](const QString& key, const QString& value) {
    guardedAsync("set_local_ui_option", [&] { return a->platformFFI().bind().setLocalUiOption(key, value); });
  };
  // The window's tab shell closes its selected tab.
  e.closeConnection = [a] { closeConnection(a->shell()); };
  return e;
}

std::function<Future<QVariant>(int, const QString&, const QVariant&)> windowInvoker(AppInstance& app) {
  AppInstance* a = &app;
  return [a](int target, const QString& method, const QVariant& arg) {
    Promise<QVariant> p;
    // The answer comes through a callback that may run after this lambda has returned, so it holds
    // its own copy of p. A failed call resolves with an invalid QVariant and does not reject.
    a->host().windowHub().invoke(target, method, arg, a->windowId(), [p](bool ok, const QVariant& v) {
      p.resolve(ok ? v : QVariant());
    });
    return p.future();
  };
}

OverlayDialogManager& windowDialogManager(AppInstance& app) {
  const QString tag = QStringLiteral("window");
  // The tag keeps this manager apart from another one of the same type in the registry.
  if (auto found = app.registry().tryFind<OverlayDialogManager>(tag)) return *found;
  return *app.registry().put(tag, std::make_shared<OverlayDialogManager>(dialogEnvFor(app)), true);
}

AuditEnv auditEnvFor(AppInstance& app) {
  AppInstance* a = &app;
  AuditEnv env;
  env.localBoolOption = [a](const QString& key) {
    return guardedSync("main_get_local_option", [&] { return mainGetLocalBoolOptionSync(*a, key); }, false);
  };
  env.setLocalBoolOption = [a](const QString& key, bool on) {
    return guardedAsync("main_set_local_option", [&] { return mainSetLocalBoolOption(*a, key, on); });
  };
  env.isOptionFixed = [a](const QString& key) {
    return guardedSync("main_is_option_fixed", [&] { return isOptionFixed(*a, key); }, false);
  };
  env.headers = [a] {
    // If the headers cannot be read, the map is empty and the caller goes on without account
    // headers.
    return guardedSync("getHttpHeaders", [&] { return getHttpHeaders(*a); }, QMap<QString, QString>());
  };
  env.put = [a](const QString& url, const QByteArray& body, const QMap<QString, QString>& headers) {
    // One network manager serves every put of the instance; the first put makes it.
    auto nam = a->registry().tryFind<QNetworkAccessManager>();
    if (!nam) nam = a->registry().put(std::make_shared<QNetworkAccessManager>(), true);
    QNetworkRequest req{QUrl(url)};
    for (auto it = headers.begin(); it != headers.end(); ++it) req.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply* reply = nam->put(req, body);
    Promise<AuditHttpReply> p;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, p] {
      // Deletion waits for the event loop, so the reply can still be read below.
      reply->deleteLater();
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      // The status is there once an HTTP answer has come, so a 404 or 500 resolves with its code
      // and body. Without one, as when the host is not found, the promise is rejected with the
      // network error's text.
      if (!status.isValid()) {
        p.reject(std::make_exception_ptr(std::runtime_error(reply->errorString().toStdString())));
        return;
      }
      p.resolve(AuditHttpReply{status.toInt(), reply->readAll()});
    });
    return p.future();
  };
  return env;
}

DraggablePositions& draggablePositions(AppInstance& app) {
  if (auto found = app.registry().tryFind<DraggablePositions>()) return *found;
  const DialogEnv env = dialogEnvFor(app);
  // The store gets copies of the two callbacks, so env may go when this function returns.
  auto made = std::make_shared<DraggablePositions>(DraggableStore{env.getLocalUiOption, env.setLocalUiOption});
  app.registry().put<DraggablePositions>(made, true);
  return *made;
}

AccountUi accountUiFor(AppInstance& app) {
  AppInstance* a = &app;
  AccountUi ui;
  ui.translate = [a](const QString& key) { return translate(*a, key); };
  ui.toast = [a](const QString& text, bool error) {
    if (error)
      showErrorToast(dialogEnvFor(*a), text);
    else
      showToast(dialogEnvFor(*a), text);
  };
  // Showing and dismissing both go through the window's one dialog manager, so a tag from the
  // first is known to the second.
  ui.showLoading = [a](const QString& text) { return windowDialogManager(*a).showLoading(text); };
  ui.dismiss = [a](const QString& tag) { windowDialogManager(*a).dismissByTag(tag); };
  // QUrl gives the scheme in lower case, so a link written with HTTPS passes too.
  ui.openUrl = [](const QUrl& url) {
    // Links from the account server open only when they are web links.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
  };
  return ui;
}

// Helpers that reach the instance's core; here so that the parts without an instance
// link without the start-up code.

int64_t versionCmp(AppInstance& app, const QString& a, const QString& b) {
  auto& core = app.platformFFI().bind();
  // The sign is the answer: if the core gave 1004000 for a and 1003009 for b, the result would be
  // 991 and a the higher version.
  return core.versionToNumber(a) - core.versionToNumber(b);
}

QStringList getPrinterNames(AppInstance& app) {
  return parsePrinterNames(app.platformFFI().bind().mainGetPrinterNames(), app.appName());
}

Future<bool> callMainCheckSuperUserPermission(AppInstance& app) {
  // The coroutine takes the pointer as a parameter because parameters are copied into its frame. A
  // capture would live in run itself, which is gone once this function returns, perhaps before the
  // coroutine resumes.
  auto run = [](AppInstance* a) -> Task<bool> {
    const bool ok = co_await a->platformFFI().bind().mainCheckSuperUserPermission();
    // Window 0 comes back to the front whether or not the permission was given.
    a->host().windowHub().show(0);
    a->host().windowHub().focus(0);
    co_return ok;
  };
  return run(&app);
}

Future<void> start_service(AppInstance& app, bool start) {
  auto run = [](AppInstance* a, bool start) -> Task<void> {
    // Permission is asked for only when the application is installed, and a refusal leaves the
    // option as it was. The option is the reverse of the argument: start = true writes
    // stop-service as false.
    if (a->platformFFI().bind().mainIsInstalled() && !co_await callMainCheckSuperUserPermission(*a)) co_return;
    // Not waited for: the service follows the option on its own time.
    mainSetBoolOption(*a, QStringLiteral("stop-service"), !start).then([](const Future<void>& f) {
      if (f.hasError())
        qWarning().noquote() << QStringLiteral("Failed to set stop-service: ") + QString::fromStdString(f.errorText());
    });
  };
  return run(&app, start);
}

QMap<QString, QString> getHttpHeaders(AppInstance& app) {
  // The token is read at each call, so headers made after a login or logout follow the change.
  return getHttpHeaders(app.platformFFI().bind().mainGetLocalOption(QStringLiteral("access_token")));
}

ServerConfigBackend serverConfigBackendFor(AppInstance& app) {
  AppInstance* a = &app;
  ServerConfigBackend b;
  // The calls to the core in this backend are not guarded: what they throw reaches the caller.
  b.testIfValidServer = [a](const QString& server, bool withProxy) {
    return a->platformFFI().bind().mainTestIfValidServer(server, withProxy);
  };
  b.getApiServer = [a] { return a->platformFFI().bind().mainGetApiServer(); };
  b.setOption = [a](const QString& k, const QString& v) { return a->platformFFI().bind().mainSetOption(k, v); };
  const DialogEnv env = dialogEnvFor(app);
  b.translate = env.translate;
  b.toast = [env](const QString& text) { showToast(env, text); };
  return b;
}

PluginEventSink pluginEventSink(AppInstance& app) {
  AppInstance* a = &app;
  return [a](const QString& name, const nlohmann::json& e, std::function<void(const nlohmann::json&)> showBox) {
    // The models are looked up at each event, not when the sink is made. An event that comes while
    // there are none is dropped, and showBox is not called.
    if (a->globalModels) a->globalModels->plugins.handle(name, e, showBox);
  };
}

}  // namespace kestrune
