// What the account, group and address-book models reach outside themselves: the bridge, the
// account-server client, the window's global events, time, and what the window shows for
// them (toasts, the loading dialog, the browser). Unset hooks show nothing.
#pragma once
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>

#include "runtime/future.h"

namespace kestrune {

class KestruneImpl;
class SessionClock;
class HttpClient;
namespace models {
class UserModel;
class GroupModel;
class AbModel;
}  // namespace models

struct AccountUi {
  std::function<QString(const QString& key)> translate;
  // A short note over the window; `error` draws it red.
  std::function<void(const QString& text, bool error)> toast;
  // The loading dialog with the translated text; its tag.
  std::function<QString(const QString& text)> showLoading;
  std::function<void(const QString& tag)> dismiss;
  // Hands an http(s) link to the system's browser.
  std::function<void(const QUrl& url)> openUrl;
};

class AccountEnv {
 public:
  KestruneImpl* bridge = nullptr;
  SessionClock* clock = nullptr;
  HttpClient* http = nullptr;
  std::function<bool(const QString& event, const QString& name,
                     std::function<Future<void>(const nlohmann::json&)> handler)>
      registerEventHandler;
  // Runs the handlers registered for the event's "name".
  std::function<Future<bool>(const nlohmann::json& event)> tryHandle;
  AccountUi ui;
  // Only the main window syncs the address book with recent sessions.
  bool mainWindow = false;
  models::UserModel* user = nullptr;
  models::GroupModel* group = nullptr;
  models::AbModel* ab = nullptr;

  QString tr(const QString& key) const { return ui.translate ? ui.translate(key) : key; }
  void toast(const QString& text, bool error = false) const {
    if (ui.toast) ui.toast(text, error);
  }
  // The local option, the empty text when the core cannot answer.
  QString localOption(const QString& key) const;
  Future<void> setLocalOption(const QString& key, const QString& value) const;
  // Fires a global event inside the window; `fallback` runs when nothing can take it.
  void fire(const char* name, std::function<void()> fallback) const;
  // Completes after ms on the model clock.
  Future<void> wait(int ms) const;
};

// The future's result, or never when `owner` is gone by then: a waiting model coroutine then
// stays suspended instead of touching a destroyed model.
template <class T>
Future<T> whileAlive(QObject* owner, Future<T> f) {
  Promise<T> p;
  QPointer<QObject> guard(owner);
  f.then([p, guard](const Future<T>& done) {
    if (!guard) return;
    if (done.hasError())
      p.reject(done.error());
    else if constexpr (std::is_void_v<T>)
      p.resolve();
    else
      p.resolve(done.get());
  });
  return p.future();
}

}  // namespace kestrune
