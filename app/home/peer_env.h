// What the peer tabs reach in their window: the core, the main window's session object and
// its models, the shared view state, texts, toasts, dialogs and the connect routine.
#pragma once
#include <QDebug>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/env.h"
#include "runtime/future.h"
#include "home/peer_dialogs.h"
#include "windows/connect.h"

namespace kestrune {

class AppInstance;
class FFI;
class KestruneImpl;
class OverlayDialogManager;
class PeerUiState;
class SessionClock;
class Peers;
namespace models {
class AbModel;
class GroupModel;
class PeerTabModel;
class UserModel;
}  // namespace models

struct PeerEnv {
  KestruneImpl* bridge = nullptr;
  FFI* ffi = nullptr;
  PeerUiState* ui = nullptr;
  SessionClock* clock = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  TranslateFn translate;
  std::function<void(const QString& text, bool error)> toast;
  std::function<void(const ConnectRequest&)> connect;
  std::function<void()> loginDialog;
  // Only http and https links reach the browser.
  std::function<void(const QUrl&)> openUrl;
  std::function<bool()> isCustomClient;
  // The address-book dialogs the cards and the bar open.
  PeerDialogs peerDialogs;

  QString tr(const QString& key) const { return translate ? translate(key) : key; }
  void showToast(const QString& text, bool error = false) const {
    if (toast) toast(text, error);
  }
  models::PeerTabModel& tabModel() const;
  models::AbModel& ab() const;
  models::GroupModel& group() const;
  models::UserModel& user() const;
  bool loggedIn() const;
  bool customClient() const { return isCustomClient && isCustomClient(); }
};

// The window's environment (made on first use, kept in the instance's registry).
std::shared_ptr<PeerEnv> peerEnvFor(AppInstance& app);

// Starts `f` without waiting for it; a failure goes to the log as "<what> failed: ...".
template <class T>
void startLogged(const char* what, Future<T> f) {
  f.then([what](const Future<T>& done) {
    if (done.hasError())
      qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                QString::fromStdString(done.errorText());
  });
}

// The account tabs' body while logged out: a Login button (named `name`) in the middle.
QWidget* loginPrompt(const std::shared_ptr<PeerEnv>& env, QWidget* parent, const QString& name);

}  // namespace kestrune
