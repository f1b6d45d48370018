/*
 * Converts peers, users, login data and account-server payloads between JSON and the program's
 * records, and keeps the observable peer lists current. The readers share one helper for plain
 * texts: a missing or null member becomes an empty text, while a wrongly typed one throws
 * TypeError and no record is returned. A payload becomes a peer by being rebuilt as JSON and sent
 * through the ordinary peer reader. A peer list is replaced as a whole by its load event, after
 * which online replies only flip flags in it. Both handlers record the kind of update before they
 * emit changed().
 */
#include "models/peer_model.h"

#include <QDebug>

#include "kestrune/json_depth.h"
#include "models/account_env.h"
#include "runtime/errors.h"

namespace kestrune {

namespace {

std::string s(const QString& t) { return t.toStdString(); }
QString q(const std::string& t) { return QString::fromStdString(t); }

const char* typeName(const OJson& v) { return v.type_name(); }

// A value that is not text keeps its JSON spelling, so a tag 5 becomes "5" instead of failing the
// peer that carries it.
QString textOf(const OJson& v) { return v.is_string() ? q(v.get<std::string>()) : q(v.dump()); }


}  // namespace

OJson textList(const QStringList& list) {
  OJson j = OJson::array();
  for (const auto& t : list) j.push_back(s(t));
  return j;
}

QString jsonText(const OJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw TypeError(std::string("\"") + key + "\" is not a text but " + typeName(*it));
  return q(it->get<std::string>());
}

Peer Peer::fromJson(const OJson& j) {
  if (!j.is_object()) throw TypeError(std::string("a peer is not an object but ") + typeName(j));
  Peer p;
  p.id = jsonText(j, "id");
  p.hash = jsonText(j, "hash");
  p.password = jsonText(j, "password");
  p.username = jsonText(j, "username");
  p.hostname = jsonText(j, "hostname");
  p.platform = jsonText(j, "platform");
  p.alias = jsonText(j, "alias");
  p.rdpPort = jsonText(j, "rdpPort");
  p.rdpUsername = jsonText(j, "rdpUsername");
  p.loginName = jsonText(j, "loginName");
  p.device_group_name = jsonText(j, "device_group_name");
  if (auto it = j.find("tags"); it != j.end()) {
    if (!it->is_array()) throw TypeError(std::string("\"tags\" is not a list but ") + typeName(*it));
    for (const auto& t : *it) p.tags.append(textOf(t));
  }
  // Only the text "true" switches this on, which is also how toJson() writes it. A JSON boolean
  // true does not compare equal to a text and gives false.
  if (auto it = j.find("forceAlwaysRelay"); it != j.end()) p.forceAlwaysRelay = *it == "true";
  // Unlike the texts above, a note of the wrong type is ignored and does not throw.
  if (auto it = j.find("note"); it != j.end() && it->is_string()) p.note = q(it->get<std::string>());
  // Three states are kept apart: true, false and unknown. A missing or null member leaves the
  // optional empty, and toJson() writes that back as null.
  if (auto it = j.find("same_server"); it != j.end()) {
    if (it->is_boolean())
      p.same_server = it->get<bool>();
    else if (!it->is_null())
      throw TypeError(std::string("\"same_server\" is not a flag but ") + typeName(*it));
  }
  return p;
}

OJson Peer::toJson() const {
  OJson j = OJson::object();
  j["id"] = s(id);
  j["hash"] = s(hash);
  j["password"] = s(password);
  j["username"] = s(username);
  j["hostname"] = s(hostname);
  j["platform"] = s(platform);
  j["alias"] = s(alias);
  j["tags"] = textList(tags);
  j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
  j["rdpPort"] = s(rdpPort);
  j["rdpUsername"] = s(rdpUsername);
  j["loginName"] = s(loginName);
  j["device_group_name"] = s(device_group_name);
  j["note"] = s(note);
  j["same_server"] = same_server ? OJson(*same_server) : OJson(nullptr);
  return j;
}

OJson Peer::toCustomJson(bool includingHash) const {
  OJson j = OJson::object();
  j["id"] = s(id);
  j["username"] = s(username);
  j["hostname"] = s(hostname);
  j["platform"] = s(platform);
  j["alias"] = s(alias);
  j["tags"] = textList(tags);
  if (includingHash) j["hash"] = s(hash);
  return j;
}

OJson Peer::toGroupCacheJson() const {
  OJson j = OJson::object();
  j["id"] = s(id);
  j["username"] = s(username);
  j["hostname"] = s(hostname);
  j["platform"] = s(platform);
  // This form spells the member login_name, whereas Peer::fromJson() looks for loginName.
  j["login_name"] = s(loginName);
  j["device_group_name"] = s(device_group_name);
  return j;
}

Peer Peer::copy(const Peer& other) {
  Peer p = other;
  p.tags = QStringList(other.tags);
  p.online = false;
  return p;
}

UserPayload UserPayload::fromJson(const OJson& j) {
  if (!j.is_object()) throw TypeError(std::string("a user is not an object but ") + typeName(j));
  UserPayload u;
  u.name = jsonText(j, "name");
  u.display_name = jsonText(j, "display_name");
  u.avatar = jsonText(j, "avatar");
  // The two reads after this one discard their text and serve as type checks: a note or verifier
  // that is neither text nor null fails the whole user.
  u.email = jsonText(j, "email");
  (void)jsonText(j, "note");
  (void)jsonText(j, "verifier");
  if (auto it = j.find("status"); it != j.end() && it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    // 0 is disabled, -1 is unverified and every other integer, 1 or 7 alike, is normal. A missing
    // or non-integer status keeps the default, which is normal too.
    u.status = v == 0 ? UserStatus::kDisabled : v == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
  }
  // Only the JSON boolean true makes an administrator; the number 1 or the text "true" does not.
  if (auto it = j.find("is_admin"); it != j.end()) u.is_admin = *it == true;
  return u;
}

OJson UserPayload::toJson() const {
  OJson j = OJson::object();
  j["name"] = s(name);
  j["display_name"] = s(display_name);
  j["avatar"] = s(avatar);
  // The reverse of the mapping in fromJson(), except that every integer read as normal comes back
  // as 1.
  j["status"] = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
  return j;
}

OJson UserPayload::toGroupCacheJson() const { return OJson{{"name", s(name)}, {"display_name", s(display_name)}}; }

// Trimming only decides whether the display name is blank; a name that is used keeps its
// surrounding spaces.
QString UserPayload::displayNameOrName() const { return display_name.trimmed().isEmpty() ? name : display_name; }

PeerPayload PeerPayload::fromJson(const OJson& j) {
  if (!j.is_object()) throw TypeError(std::string("a peer payload is not an object but ") + typeName(j));
  PeerPayload p;
  p.id = jsonText(j, "id");
  if (auto it = j.find("info"); it != j.end() && it->is_object()) p.info = *it;
  p.user_name = jsonText(j, "user_name");
  p.device_group_name = jsonText(j, "device_group_name");
  p.note = jsonText(j, "note");
  // The status and the user are checked for their type but not stored.
  if (auto it = j.find("status"); it != j.end() && !it->is_null() && !it->is_number_integer())
    throw TypeError(std::string("\"status\" is not an integer but ") + typeName(*it));
  (void)jsonText(j, "user");
  return p;
}

QString platformFromOs(const std::optional<QString>& os) {
  if (!os) return {};
  const qsizetype sep = os->indexOf(QLatin1String(" / "));
  const QString first = (sep < 0 ? *os : os->left(sep)).toLower();
  if (first == "windows") return QStringLiteral("Windows");
  if (first == "linux") return QStringLiteral("Linux");
  if (first == "macos") return QStringLiteral("Mac OS");
  if (first == "android") return QStringLiteral("Android");
  // Catches names that merely contain the word: "Arch Linux / 6" has the first part "arch linux",
  // which matches none of the above, yet gives "Linux".
  if (os->toLower().contains(QLatin1String("linux"))) return QStringLiteral("Linux");
  return {};
}

Peer PeerPayload::toPeer() const {
  // An info member that is not text counts as absent here, so odd device details leave a field
  // empty and do not fail the peer.
  auto infoText = [this](const char* key) -> std::optional<QString> {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return q(it->get<std::string>());
  };
  // Going through Peer::fromJson() leaves all members not named here, such as alias, tags and
  // hash, at that reader's defaults. The keys must therefore be the ones it reads.
  OJson j = OJson::object();
  j["id"] = s(id);
  j["loginName"] = s(user_name);
  j["username"] = s(infoText("username").value_or(QString()));
  j["platform"] = s(platformFromOs(infoText("os")));
  j["hostname"] = s(infoText("device_name").value_or(QString()));
  j["device_group_name"] = s(device_group_name);
  j["note"] = s(note);
  return Peer::fromJson(j);
}

OJson LoginRequest::toJson(const QString& deviceInfo) const {
  OJson j = OJson::object();
  if (username) j["username"] = s(*username);
  if (password) j["password"] = s(*password);
  j["id"] = s(id);
  j["uuid"] = s(uuid);
  j["autoLogin"] = autoLogin;
  j["type"] = s(type);
  if (verificationCode) j["verificationCode"] = s(*verificationCode);
  if (tfaCode) j["tfaCode"] = s(*tfaCode);
  if (secret) j["secret"] = s(*secret);
  OJson info = OJson::object();
  try {
    info = parseJson<OJson>(s(deviceInfo));
    if (!info.is_object()) throw TypeError(std::string("not an object but ") + typeName(info));
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to decode get device info: ") + QString::fromUtf8(e.what());
    // The reset is needed because info may already hold a parsed value that is not an object when
    // the check above throws. The request then goes on with empty device information.
    info = OJson::object();
  }
  j["deviceInfo"] = info;
  return j;
}

LoginResponse LoginResponse::fromJson(const OJson& j) {
  if (!j.is_object()) throw TypeError(std::string("a login response is not an object but ") + typeName(j));
  LoginResponse r;
  // Differs from jsonText() in that a missing member stays distinguishable from an empty text.
  auto opt = [&j](const char* key) -> std::optional<QString> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw TypeError(std::string("\"") + key + "\" is not a text but " + typeName(*it));
    return q(it->get<std::string>());
  };
  r.access_token = opt("access_token");
  r.type = opt("type");
  r.tfa_type = opt("tfa_type");
  r.secret = opt("secret");
  if (auto it = j.find("user"); it != j.end() && !it->is_null()) r.user = UserPayload::fromJson(*it);
  return r;
}

// The base class is initialised before the members, so the message is built from err before err is
// moved into error.
RequestException::RequestException(int code, QString err)
    : std::runtime_error(("RequestException, statusCode: " + QString::number(code) + ", error: " + err).toStdString()),
      statusCode(code),
      error(std::move(err)) {}

Peers::Peers(AccountEnv* env, InitPeers getInitPeers, QString loadEvent_, QString name_, QObject* parent)
    : QObject(parent), name(std::move(name_)), loadEvent(std::move(loadEvent_)), getInitPeers_(std::move(getInitPeers)) {
  // The first list is set without a signal, since nobody can be connected to this object yet.
  if (getInitPeers_) peers_ = getInitPeers_();
  if (!env || !env->registerEventHandler) return;
  // The handlers may be called after this list is destroyed; the guarded pointer is null by then
  // and the event is passed over.
  QPointer<Peers> self(this);
  env->registerEventHandler(QStringLiteral("callback_query_onlines"), name, [self](const nlohmann::json& e) {
    if (self) self->handleOnlines(e);
    return Future<void>::ready();
  });
  env->registerEventHandler(loadEvent, name, [self](const nlohmann::json& e) {
    if (self) self->handleLoad(e);
    return Future<void>::ready();
  });
}

namespace {
QStringList splitIds(const std::string& text) {
  // Splitting an empty text would give one empty ID, not an empty list.
  return text.empty() ? QStringList() : q(text).split(QLatin1Char(','));
}

std::string requiredText(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) throw TypeError(std::string("\"") + key + "\" is missing or not a text");
  return it->get<std::string>();
}
}  // namespace

void Peers::handleLoad(const nlohmann::json& e) {
  QList<Peer> next;
  // With a supplier the event's "peers" member is not read, so it may be missing; "ids" is still
  // taken from the event.
  if (getInitPeers_) {
    next = getInitPeers_();
  } else {
    const std::string text = requiredText(e, "peers");
    if (!text.empty()) {
      try {
        OJson list = parseJson<OJson>(text);
        if (!list.is_array()) throw TypeError(std::string("not a list but ") + typeName(list));
        for (const auto& p : list) next.append(Peer::fromJson(p));
      } catch (const std::exception& err) {
        qDebug().noquote() << QStringLiteral("peers(): ") + QString::fromUtf8(err.what());
        // One bad entry discards the peers already read from this text, so listeners get an empty
        // list and not a partial one.
        next.clear();
      }
    }
  }
  // The loaded records carry no online state, so it is carried over by ID and must be collected
  // before peers_ is replaced. A peer new to the list starts offline.
  QHash<QString, bool> online;
  for (const auto& p : peers_) online.insert(p.id, p.online);
  auto ids = e.find("ids");
  ids_ = ids != e.end() && ids->is_string() ? splitIds(ids->get<std::string>()) : QStringList();
  for (auto& p : next) p.online = online.value(p.id, false);
  peers_ = std::move(next);
  event_ = UpdateEvent::load;
  emit changed();
}

void Peers::handleOnlines(const nlohmann::json& e) {
  int count = 0;
  // Counts only flags that really flip, so a reply repeating the known states emits nothing. Every
  // record with a matching ID is marked, duplicates included.
  auto mark = [this, &count](const QStringList& ids, bool on) {
    for (const auto& id : ids)
      for (auto& p : peers_)
        if (p.id == id && p.online != on) {
          p.online = on;
          ++count;
        }
  };
  // Offlines are applied last, so an ID named in both lists ends up offline.
  mark(splitIds(requiredText(e, "onlines")), true);
  mark(splitIds(requiredText(e, "offlines")), false);
  if (count > 0) {
    event_ = UpdateEvent::online;
    emit changed();
  }
}

}  // namespace kestrune
