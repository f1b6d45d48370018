// The account the user is logged in with: refreshed from the account server, logged in and
// out, and kept in the local options "access_token" and "user_info" for every window.
#pragma once
#include <QObject>
#include <QString>
#include <optional>

#include "models/peer_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AccountEnv;

namespace models {

// One identity provider the server offers for login.
struct LoginOption {
  QString name;
  std::optional<QString> icon;  // SVG text
  bool operator==(const LoginOption&) const = default;
};

class UserModel : public QObject {
  Q_OBJECT
 public:
  explicit UserModel(AccountEnv& env, QObject* parent = nullptr);

  Obs<QString> userName;
  Obs<QString> displayName;
  Obs<QString> avatar;
  Obs<QString> networkError;

  bool isLogin() const { return !userName.get().isEmpty(); }
  QString displayNameOrUserName() const;
  QString accountLabelWithHandle() const;

  Future<void> refreshCurrentUser();
  // Throws RequestException for the server's errors, the decoding error otherwise.
  Future<LoginResponse> login(LoginRequest req);
  // Reads a login reply or a provider's auth body; takes its user over when it has a token.
  LoginResponse getLoginResponseFromAuthBody(const OJson& body);
  Future<QList<LoginOption>> queryOidcLoginOptions();
  Future<void> logOut(std::optional<QString> apiServer = std::nullopt);
  Future<void> reset(bool withOtherModels);
  Future<void> updateOtherModels();
  std::optional<OJson> getLocalUserInfo() const;
  // The user record's fields, and "user_info".
  void takeOver(const UserPayload& user);

 private:
  AccountEnv& env_;
  bool refreshing_ = false;
};

}  // namespace models
}  // namespace kestrune
