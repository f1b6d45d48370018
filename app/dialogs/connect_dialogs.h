// What a connecting session asks of its user: the connection password, an account on the
// remote system, a two-factor code, a new try after a wrong password, and patience while
// the remote user decides. Each answer goes to the core, then "Logging in..." stands until
// the core's next event.
#pragma once
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>

#include "session/session_dialogs.h"

namespace kestrune {

class FFI;
class OverlayDialogManager;
class Registry;

struct ConnectDialogEnv {
  QUuid sessionId;
  OverlayDialogManager* dialogManager = nullptr;
  QPointer<FFI> ffi;
  // Closes the selected session tab.
  std::function<void()> closeConnection;
  // What the peer said of the last answer ("Wrong 2FA Code"); shown in the dialog asked again.
  QString peerError;
};

void enterPasswordDialog(const ConnectDialogEnv& env);
void enterUserLoginDialog(const ConnectDialogEnv& env, const QString& osAccountDescTip, bool canRememberAccount);
void enterUserLoginAndPasswordDialog(const ConnectDialogEnv& env, const QString& osAccountDescTip,
                                     bool canRememberAccount);
void enter2FaDialog(const ConnectDialogEnv& env);
void wrongPasswordDialog(const ConnectDialogEnv& env, const QString& type, const QString& title, const QString& text);
void showWaitAcceptDialog(const ConnectDialogEnv& env, const QString& type, const QString& title, const QString& text);

// The dialog a message box names; false for one that is not a login dialog.
bool openConnectDialog(const ConnectDialogRequest& request);

// Session pages of this instance open these dialogs from their message boxes.
void installConnectDialogs(Registry& registry);

}  // namespace kestrune
