// The account login dialogs: user name and password with the identity providers the server
// offers, the e-mail or two-factor code the server may ask for next, and the logout
// confirmation. The requests are the user model's.
#pragma once
#include <QByteArray>
#include <QUrl>
#include <functional>
#include <optional>

#include "common/env.h"
#include "models/peer_model.h"
#include "runtime/future.h"

namespace kestrune {

class KestruneImpl;
class OverlayDialogManager;
namespace models {
class UserModel;
}

struct LoginDialogEnv {
  models::UserModel* user = nullptr;
  KestruneImpl* bridge = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  TranslateFn translate;
  // Hands a link to the browser (only http and https links get here).
  std::function<void(const QUrl&)> openUrl;
  QString tr(const QString& key) const { return translate ? translate(key) : key; }
};

// True: logged in; false: closed by the user; none: dismissed from outside. Any result but
// none then pulls the address books and accessible devices.
Future<std::optional<bool>> loginDialog(LoginDialogEnv env);
// True after a successful verification; none when cancelled.
Future<std::optional<bool>> verificationCodeDialog(LoginDialogEnv env, std::optional<UserPayload> user, QString secret,
                                                   bool isEmailCheck);
void logOutConfirmDialog(LoginDialogEnv env);

// The provider's name as its button shows it ("GitHub", "GitLab", else capitalised).
QString providerDisplayName(const QString& name);
// The image asset of a provider without an icon of its own.
QString providerIconAsset(const QString& name);
// Server SVG text with every reference outside the document removed (links, images, styles),
// so that rendering it fetches nothing.
QByteArray withoutExternalReferences(const QByteArray& svg);

}  // namespace kestrune
