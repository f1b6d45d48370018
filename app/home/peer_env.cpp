/*
 * Builds the one environment that the peer tabs of a window share, and the login prompt of the
 * account tabs. The first call gathers pointers and callbacks from the app instance and puts the
 * result in its registry; later calls return that same object. The callbacks hold a plain pointer
 * to the instance, so the instance has to outlive them.
 */
#include "home/peer_env.h"

#include <QDebug>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/dialog_manager.h"
#include "common/translate.h"
#include "home/peer_ui_state.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "models/user_model.h"
#include "windows/instance_env.h"
#include "windows/instance_windows.h"

namespace kestrune {

// These four accessors dereference the session object unchecked, so callers test `ffi` first;
// loggedIn() does its own test.
models::PeerTabModel& PeerEnv::tabModel() const { return *ffi->peerTabModel; }
models::AbModel& PeerEnv::ab() const { return *ffi->abModel; }
models::GroupModel& PeerEnv::group() const { return *ffi->groupModel; }
models::UserModel& PeerEnv::user() const { return *ffi->userModel; }
bool PeerEnv::loggedIn() const { return ffi && ffi->userModel && ffi->userModel->isLogin(); }

std::shared_ptr<PeerEnv> peerEnvFor(AppInstance& app) {
  if (auto env = app.registry().tryFind<PeerEnv>()) return env;
  auto env = std::make_shared<PeerEnv>();
  AppInstance* a = &app;
  // Read once, here: the core has to be bound before the first call for the environment to have a
  // bridge.
  env->bridge = app.platformFFI().isBound() ? &app.platformFFI().bind() : nullptr;
  env->ffi = app.globalFFI.get();
  env->ui = &PeerUiState::of(app);
  env->clock = env->ffi ? &env->ffi->clock() : nullptr;
  env->dialogs = &windowDialogManager(app);
  env->translate = [a](const QString& key) { return translate(*a, key); };
  const AccountUi ui = accountUiFor(app);
  env->toast = ui.toast;
  env->openUrl = ui.openUrl;
  env->isCustomClient = [a] { return a->isCustomClient(); };
  env->connect = [a](const ConnectRequest& r) {
    // In the main window the connect panel's field shows the ID being connected to (a build
    // without the panel has no field).
    auto showId = [a](const QString& id) {
      // The field is looked up at each connect, so it may be registered after the environment is
      // made.
      if (auto field = a->registry().tryFind<IDTextEditingController>()) field->setId(id);
    };
    kestrune::connect(windowManagerOf(*a), r, a->desktopRole == DesktopType::main, showId).future().then([](const Future<void>& f) {
      if (f.hasError()) qDebug().noquote() << QStringLiteral("connect failed: ") + QString::fromStdString(f.errorText());
    });
  };
  env->loginDialog = [a] {
    if (auto dialogs = a->registry().wired<AccountDialogs>(QStringLiteral("AccountDialogs"))) (void)dialogs->loginDialog();
  };
  // Set last, since the dialogs need the finished shared pointer to take a weak reference from.
  env->peerDialogs = windowPeerDialogs(env);
  return app.registry().put<PeerEnv>(env, true);
}

QWidget* loginPrompt(const std::shared_ptr<PeerEnv>& env, QWidget* parent, const QString& name) {
  auto* body = new QWidget(parent);
  auto* l = new QVBoxLayout(body);
  auto* login = new QPushButton(env->tr(QStringLiteral("Login")), body);
  login->setObjectName(name);
  std::weak_ptr<PeerEnv> w = env;
  // The weak reference makes a late click do nothing once the environment is gone.
  QObject::connect(login, &QPushButton::clicked, body, [w] {
    if (auto e = w.lock(); e && e->loginDialog) e->loginDialog();
  });
  l->addStretch(1);
  l->addWidget(login, 0, Qt::AlignCenter);
  l->addStretch(1);
  return body;
}

}  // namespace kestrune
