// The record of one remote device in every peer list, the account server's records, and the
// observable peer list behind each peer tab.
#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace kestrune {

using OJson = nlohmann::ordered_json;

struct Peer {
  QString id, hash, password, username, hostname, platform, alias;
  QStringList tags;
  bool forceAlwaysRelay = false;
  QString rdpPort, rdpUsername;
  bool online = false;  // never written
  QString loginName, device_group_name, note;
  std::optional<bool> same_server;

  // The general form; throws TypeError on a wrongly typed member.
  static Peer fromJson(const OJson& j);
  static Peer fromJson(const nlohmann::json& j) { return fromJson(OJson(j)); }
  OJson toJson() const;
  // The address-book form: id, username, hostname, platform, alias, tags (and hash).
  OJson toCustomJson(bool includingHash) const;
  // The group-cache form: id, username, hostname, platform, login_name, device_group_name.
  OJson toGroupCacheJson() const;
  // A fresh record with the same fields, offline.
  static Peer copy(const Peer& other);
  // The alias when there is one, else the ID.
  QString getId() const { return alias.isEmpty() ? id : alias; }
  bool operator==(const Peer&) const = default;
};

enum class UserStatus { kDisabled, kNormal, kUnverified };

struct UserPayload {
  QString name, display_name, avatar, email;
  UserStatus status = UserStatus::kNormal;
  bool is_admin = false;
  static UserPayload fromJson(const OJson& j);
  OJson toJson() const;
  OJson toGroupCacheJson() const;
  QString displayNameOrName() const;
  bool operator==(const UserPayload&) const = default;
};

struct DeviceGroupPayload {
  QString name;
  OJson toGroupCacheJson() const { return OJson{{"name", name.toStdString()}}; }
  bool operator==(const DeviceGroupPayload&) const = default;
};

struct PeerPayload {
  QString id;
  OJson info = OJson::object();
  QString user_name, device_group_name, note;
  static PeerPayload fromJson(const OJson& j);
  Peer toPeer() const;
};

// The platform name of the account server's OS text ("Windows / 10" gives "Windows").
QString platformFromOs(const std::optional<QString>& os);

struct LoginRequest {
  std::optional<QString> username, password;
  QString id, uuid;
  bool autoLogin = true;
  QString type;  // "account" or "email_code"
  std::optional<QString> verificationCode, tfaCode, secret;
  // `deviceInfo` is the core's device-information text.
  OJson toJson(const QString& deviceInfo) const;
};

struct LoginResponse {
  std::optional<QString> access_token, type, tfa_type, secret;
  std::optional<UserPayload> user;
  static LoginResponse fromJson(const OJson& j);
};

// A failure the account server reported; statusCode 0 when it answered 200 with an error.
class RequestException : public std::runtime_error {
 public:
  RequestException(int statusCode, QString error);
  const int statusCode;
  const QString error;
};

// A JSON list of the texts.
OJson textList(const QStringList& list);

// The text of a JSON value member: present and not null must be text (TypeError otherwise).
QString jsonText(const OJson& j, const char* key);

class AccountEnv;

// One observable peer list, filled by its load event and kept up to date by online replies.
class Peers : public QObject {
  Q_OBJECT
 public:
  enum class UpdateEvent { load, online };
  using InitPeers = std::function<QList<Peer>()>;
  // Registers the handlers of `loadEvent` and "callback_query_onlines" under `name` (when the
  // environment can register global events).
  Peers(AccountEnv* env, InitPeers getInitPeers, QString loadEvent, QString name, QObject* parent = nullptr);

  const QString name;
  const QString loadEvent;
  const QList<Peer>& peers() const { return peers_; }
  const QStringList& ids() const { return ids_; }
  UpdateEvent event() const { return event_; }

  // The handlers: a load event ("peers" JSON text, optional "ids"), an online reply
  // ("onlines", "offlines"). Both throw on a missing member.
  void handleLoad(const nlohmann::json& e);
  void handleOnlines(const nlohmann::json& e);

 signals:
  void changed();

 private:
  InitPeers getInitPeers_;
  QList<Peer> peers_;
  QStringList ids_;
  UpdateEvent event_ = UpdateEvent::load;
};

}  // namespace kestrune
