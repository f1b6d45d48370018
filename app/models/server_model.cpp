/*
 * Keeps the window's view of the core's server side: its id, its password and the clients
 * connected to it. A half-second tick polls the status and password options, while connection
 * events change the client list; updateClientState rereads the whole list when the counts differ.
 * clients and tabs_ run in parallel, so an index from indexOf serves both, and an insertion or
 * removal has to touch both. The coroutines hold a QPointer to the model and check it after
 * awaiting, before they use members, since the model may be destroyed meanwhile. The connection
 * window is driven through optional hooks.
 */
#include "models/server_model.h"

#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "kestrune/json_depth.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_env.h"
#include "models/session_ui.h"
#include "runtime/errors.h"

namespace kestrune {

using nlohmann::json;

namespace {

// Null counts as missing, so the typed readers below reject it, and optBool and optText test for
// it first.
const json& member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw TypeError(std::string("missing \"") + key + "\"");
  return *it;
}

bool boolOf(const json& j, const char* key) {
  const json& v = member(j, key);
  if (!v.is_boolean()) throw TypeError(std::string("\"") + key + "\" is not a bool");
  return v.get<bool>();
}

QString textOf(const json& j, const char* key) {
  const json& v = member(j, key);
  if (!v.is_string()) throw TypeError(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(v.get<std::string>());
}

// Missing or null: the fallback; any other type fails.
bool optBool(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? false : boolOf(j, key);
}
QString optText(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? QString() : textOf(j, key);
}

// Options that are on only when "Y" ("stop-service", "allow-…").
bool onlyWhenY(const QString& v) { return v == QLatin1String("Y"); }

}  // namespace

// Only "is_terminal" and "avatar" may be absent or null; any other key that is missing or of the
// wrong type throws, and the callers log that and drop the client.
Client Client::fromJson(const json& j) {
  if (!j.is_object()) throw TypeError("a client is not an object");
  Client c;
  const json& id = member(j, "id");
  if (!id.is_number_integer()) throw TypeError("\"id\" is not an integer");
  c.id = id.get<int>();
  c.authorized = boolOf(j, "authorized");
  c.isFileTransfer = boolOf(j, "is_file_transfer");
  c.isViewCamera = boolOf(j, "is_view_camera");
  c.isTerminal = optBool(j, "is_terminal");
  c.portForward = textOf(j, "port_forward");
  c.name = textOf(j, "name");
  c.avatar = optText(j, "avatar");
  c.peerId = textOf(j, "peer_id");
  c.keyboard = boolOf(j, "keyboard");
  c.clipboard = boolOf(j, "clipboard");
  c.audio = boolOf(j, "audio");
  c.file = boolOf(j, "file");
  c.restart = boolOf(j, "restart");
  c.recording = boolOf(j, "recording");
  c.blockInput = boolOf(j, "block_input");
  c.disconnected = boolOf(j, "disconnected");
  c.fromSwitch = boolOf(j, "from_switch");
  c.inVoiceCall = boolOf(j, "in_voice_call");
  c.incomingVoiceCall = boolOf(j, "incoming_voice_call");
  return c;
}

nlohmann::ordered_json Client::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["authorized"] = authorized;
  j["is_file_transfer"] = isFileTransfer;
  j["is_view_camera"] = isViewCamera;
  j["is_terminal"] = isTerminal;
  j["port_forward"] = portForward.toStdString();
  j["name"] = name.toStdString();
  j["avatar"] = avatar.toStdString();
  j["peer_id"] = peerId.toStdString();
  j["keyboard"] = keyboard;
  j["clipboard"] = clipboard;
  j["audio"] = audio;
  j["file"] = file;
  j["restart"] = restart;
  j["recording"] = recording;
  j["block_input"] = blockInput;
  j["disconnected"] = disconnected;
  j["from_switch"] = fromSwitch;
  j["in_voice_call"] = inVoiceCall;
  j["incoming_voice_call"] = incomingVoiceCall;
  return j;
}

// The order decides when several marks are set: a file transfer that also has a port forward text
// is still a file transfer.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

QString getLoginDialogTag(int id) { return QStringLiteral("LOGIN") + QString::number(id); }

namespace models {

void ClientTabList::add(const Client& client) {
  // The client id is the key, so adding a client again only selects its tab and keeps the first
  // name.
  const QString key = QString::number(client.id);
  for (int i = 0; i < tabs.size(); ++i)
    if (tabs[i].key == key) {
      selected = i;
      return;
    }
  tabs.append({key, client.name});
  selected = int(tabs.size()) - 1;
}

void ClientTabList::remove(int index) {
  if (index < 0 || index >= tabs.size()) return;
  tabs.removeAt(index);
  // Keeps the selection in range: with three tabs and the last selected, removing one moves it
  // from 2 to 1; an empty list gives 0.
  if (selected >= tabs.size()) selected = std::max(0, int(tabs.size()) - 1);
}

ServerModel::ServerModel(FFI* parent, KestruneImpl* bridge) : QObject(parent), parent_(parent) {
  const QString generating =
      bridge ? translatedKey(*bridge, QStringLiteral("Generating ...")) : QStringLiteral("Generating ...");
  // Placeholders until fetchID and updatePasswordModel bring the real texts.
  serverId.set(generating);
  serverPasswd.set(generating);
}

// The raw text is kept as the core gave it, so updatePasswordModel can compare it with the next
// read; the default is applied only here. An empty or unknown method counts as both passwords.
QString ServerModel::verificationMethod() const {
  for (const char* m : {"use-temporary-password", "use-permanent-password", "use-both-passwords"})
    if (rawVerificationMethod == QLatin1String(m)) return rawVerificationMethod;
  return QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const {
  for (const char* l : {"6", "8", "10"})
    if (rawTemporaryPasswordLength == QLatin1String(l)) return rawTemporaryPasswordLength;
  return QStringLiteral("6");
}

void ServerModel::setCmWindow(CmWindowHooks hooks) {
  isCm_ = true;
  cm_ = std::move(hooks);
}

void ServerModel::nextTurn(std::function<void()> fn) {
  // Passing this as the context drops the call if the model is destroyed first.
  QTimer::singleShot(0, this, std::move(fn));
}

void ServerModel::startTicking() {
  if (timer_ || !parent_) return;
  QPointer<ServerModel> self(this);
  // The first tick need not wait for the timer: it runs as soon as the core answers that its
  // options are synced. A false or failed answer leaves the start to the timer.
  nextTurn([self] {
    if (!self || !self->parent_) return;
    try {
      self->parent_->bridge().optionSynced().then(self, [self](const Future<bool>& f) {
        if (self && f.hasValue() && f.get()) (void)self->tick();
      });
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("optionSynced failed: ") + QString::fromUtf8(e.what());
    }
  });
  timer_ = new QTimer(this);
  timer_->setInterval(500);
  connect(timer_, &QTimer::timeout, this, [this] {
    tick().future().then([](const Future<void>& f) {
      if (f.hasError()) qDebug().noquote() << QStringLiteral("server model tick: ") + QString::fromStdString(f.errorText());
    });
  });
  timer_->start();
}

Task<void> ServerModel::tick() {
  QPointer<ServerModel> self(this);
  if (!parent_) co_return;
  KestruneImpl& b = parent_->bridge();
  const QString statusText = co_await b.mainGetConnectStatus();
  if (!self) co_return;
  const json status = parseJsonOrDiscarded(statusText.toStdString());
  auto num = status.is_object() ? status.find("status_num") : status.end();
  // Not an object with an integer "status_num": this tick ends here.
  if (!status.is_object() || num == status.end() || !num->is_number_integer()) co_return;
  if (num->get<int>() != connectStatus) {
    connectStatus = num->get<int>();
    notify();
  }
  if (isCm_) {
    // An answer here is treated as a differing count: the whole list is read afresh, and this tick
    // neither resets nor advances the empty counter.
    const std::optional<QString> mismatch = co_await b.cmCheckClientsLength(uint64_t(clients.size()));
    if (!self) co_return;
    if (mismatch) {
      qDebug().noquote() << "clients not match!";
      (void)updateClientState();
    } else if (!clients.isEmpty()) {
      zeroClientLengthCounter = 0;
      if (!hideCm && cm_.show) cm_.show();
    } else {
      if (cm_.hide) cm_.hide();
      // The window closes on the 13th empty tick in a row, once.
      if (zeroClientLengthCounter++ == 12 && cm_.close) cm_.close();
    }
  }
  co_await updatePasswordModel();
}

Task<void> ServerModel::updatePasswordModel() {
  QPointer<ServerModel> self(this);
  if (!parent_) co_return;
  KestruneImpl& b = parent_->bridge();
  const QString temporaryPassword = co_await b.mainGetTemporaryPassword();
  const QString method = co_await b.mainGetOption(QStringLiteral("verification-method"));
  const QString length = co_await b.mainGetOption(QStringLiteral("temporary-password-length"));
  const QString approve = co_await b.mainGetOption(QStringLiteral("approve-mode"));
  const bool numeric = onlyWhenY(co_await b.mainGetOption(QStringLiteral("allow-numeric-one-time-password")));
  // The reads above use only b and locals, so the check comes here, before the first member is
  // touched.
  if (!self) co_return;
  bool changed = false;
  if (approve != approveMode) {
    approveMode = approve;
    changed = true;
  }
  const bool stopped = onlyWhenY(co_await b.mainGetOption(QStringLiteral("stop-service")));
  if (!self) co_return;
  const QString before = serverPasswd.get();
  // A stopped service, permanent passwords only or approval by click show "-" in place of the
  // password. The approve mode was updated above, so a new one counts at once. An empty temporary
  // password does not overwrite the shown one.
  if (stopped || method == QLatin1String("use-permanent-password") || approveMode == QLatin1String("click")) {
    serverPasswd.set(QStringLiteral("-"));
  } else if (serverPasswd.get() != temporaryPassword && !temporaryPassword.isEmpty()) {
    serverPasswd.set(temporaryPassword);
  }
  if (serverPasswd.get() != before) changed = true;
  if (method != rawVerificationMethod) {
    rawVerificationMethod = method;
    changed = true;
  }
  // From "6" to "8" asks for a new password; from empty to "6" does not. The request is not
  // awaited, so the new password is shown by a later read.
  if (length != rawTemporaryPasswordLength) {
    // Not on the first read: a new length asks for a new password once.
    if (!rawTemporaryPasswordLength.isEmpty()) (void)b.mainUpdateTemporaryPassword();
    rawTemporaryPasswordLength = length;
    changed = true;
  }
  // Both branches end in a single notify, however many values changed.
  if (numeric != allowNumericOneTimePassword) {
    allowNumericOneTimePassword = numeric;
    notify();
  } else if (changed) {
    notify();
  }
}

Task<void> ServerModel::fetchID() {
  QPointer<ServerModel> self(this);
  if (!parent_) co_return;
  const QString id = co_await parent_->bridge().mainGetMyId();
  if (!self) co_return;
  // Spaces do not count as a difference: "123 456 789" equals "123456789", so the id is not set
  // again and readers are not told.
  const auto bare = [](QString s) { return s.remove(QLatin1Char(' ')); };
  if (bare(id) != bare(serverId.get())) {
    serverId.set(id);
    notify();
  }
}

// This setter and the ones below only write the option; the model's own fields follow when
// updatePasswordModel next reads it. They use parent_ unchecked, so it must be set.
Future<void> ServerModel::setVerificationMethod(const QString& method) {
  return parent_->bridge().mainSetOption(QStringLiteral("verification-method"), method);
}
Future<void> ServerModel::setTemporaryPasswordLength(const QString& length) {
  return parent_->bridge().mainSetOption(QStringLiteral("temporary-password-length"), length);
}
Future<void> ServerModel::setApproveMode(const QString& mode) {
  return parent_->bridge().mainSetOption(QStringLiteral("approve-mode"), mode);
}
Future<void> ServerModel::switchAllowNumericOneTimePassword() {
  // On is "Y"; off is the default, the empty text.
  return parent_->bridge().mainSetOption(QStringLiteral("allow-numeric-one-time-password"),
                                         allowNumericOneTimePassword ? QString() : QStringLiteral("Y"));
}

Task<void> ServerModel::startService() {
  QPointer<ServerModel> self(this);
  notify();
  if (!parent_) co_return;
  // The listener is in place before the service starts, and the clients are read once the start
  // has finished.
  parent_->ffiModel->updateEventListener(parent_->sessionId, QString());
  co_await parent_->bridge().mainStartService();
  if (self) (void)updateClientState();
}

Task<void> ServerModel::updateClientState() {
  QPointer<ServerModel> self(this);
  if (!parent_) co_return;
  // The answer and the connection events travel apart: a list read before an event that
  // arrived first would drop that client, so the list is read again.
  QString text;
  // clientEvents_ moves with connection and removal events: if it was 3 before the request and 4
  // after, the answer may predate the event and is read again. After five tries the last answer is
  // used as it is.
  for (int tries = 0; tries < 5; ++tries) {
    const int seen = clientEvents_;
    text = co_await parent_->bridge().cmGetClientsState();
    if (!self) co_return;
    if (seen == clientEvents_) break;
  }
  json list;
  try {
    // Parsed before anything is cleared, so an unreadable list leaves the clients and tabs as they
    // were.
    list = parseJson(text.toStdString());
    if (!list.is_array()) throw TypeError("not a list");
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to decode clientsJson: '%1', error %2").arg(text, QString::fromUtf8(e.what()));
    co_return;
  }
  const auto before = clients.size();
  clients.clear();
  tabs_->clear();
  for (const json& element : list) {
    try {
      // Decoding comes before both additions, so a bad client is left out of both lists and the
      // others still load.
      Client c = Client::fromJson(element);
      clients.append(c);
      addTab(c);
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("Failed to decode clientJson '%1', error %2")
                                .arg(QString::fromStdString(element.dump()), QString::fromUtf8(e.what()));
    }
  }
  if (isCm_) {
    if (clients.isEmpty()) {
      if (cm_.hide) cm_.hide();
    } else if (!hideCm && cm_.show) {
      cm_.show();
    }
  }
  if (clients.size() != before) notify();
}

void ServerModel::addTab(const Client& client) {
  tabs_->add(client);
  QPointer<ServerModel> self(this);
  // Runs after the caller has finished its changes; hideCm is read then, not now.
  nextTurn([self] {
    if (self && !self->hideCm && self->cm_.toFront) self->cm_.toFront();
  });
  if (client.authorized) {
    // A timer still pending from an earlier client keeps running; only this one is referenced.
    auto fire = [self] {
      // The callback holds only the QPointer, because the model may be gone after three seconds.
      // hideCm is read when it fires.
      if (!self) return;
      if (!self->hideCm && self->cm_.minimize) self->cm_.minimize();
      self->cmHiddenTimer.reset();
    };
    if (parent_) {
      cmHiddenTimer = parent_->clock().singleShot(3000, fire);
    } else {
      cmHiddenTimer = SystemClock().singleShot(3000, fire);
    }
  }
  if (parent_) parent_->chatModel->updateConnIdOfKey(MessageKey{client.peerId, client.id});
}

void ServerModel::cancelCmHiddenTimer() {
  if (cmHiddenTimer) cmHiddenTimer->cancel();
  cmHiddenTimer.reset();
}

int ServerModel::indexOf(int connId) const {
  for (int i = 0; i < clients.size(); ++i)
    if (clients[i].id == connId) return i;
  return -1;
}

void ServerModel::addConnection(const json& event) {
  // Counted before decoding, so that a list request under way is repeated even when this event
  // fails to decode.
  ++clientEvents_;
  try {
    const QString text = textOf(event, "client");
    Client client = Client::fromJson(parseJson(text.toStdString()));
    const int at = indexOf(client.id);
    if (client.authorized) {
      if (parent_ && parent_->ui()) parent_->ui()->dismissDialog(getLoginDialogTag(client.id));
      // A client already listed gets only the flag; its other fields keep their values.
      if (at >= 0)
        clients[at].authorized = true;
      else
        clients.append(client);
    } else {
      // A repeated login request changes nothing: no second tab and no notice.
      if (at >= 0) return;
      clients.append(client);
    }
    addTab(client);
    // A new connection of a peer replaces the peer's first ended one.
    for (int i = 0; i < clients.size(); ++i)
      if (clients[i].disconnected && clients[i].peerId == client.peerId) {
        // With ended client 4 and new client 7 of one peer, both are listed at first, then 4 goes
        // and 7 stays. Both lists lose the same index, which keeps them parallel.
        clients.removeAt(i);
        tabs_->remove(i);
        break;
      }
    if (isCm_ && !hideCm && cm_.show) cm_.show();
    notify();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to call loginRequest,error:") + QString::fromUtf8(e.what());
  }
}

void ServerModel::onClientRemove(const json& event) {
  ++clientEvents_;
  try {
    bool ok = false;
    const QString idText = textOf(event, "id");
    const int id = idText.toInt(&ok);
    if (!ok) throw TypeError("\"id\" is not a number: " + idText.toStdString());
    const QString close = textOf(event, "close");
    const int at = indexOf(id);
    // "true" takes the client away; any other text keeps it listed as ended, until addConnection
    // replaces it or it is removed. An unknown id changes no client.
    if (at >= 0) {
      if (close == QLatin1String("true")) {
        clients.removeAt(at);
        tabs_->remove(at);
      } else {
        clients[at].disconnected = true;
      }
      if (parent_ && parent_->ui()) parent_->ui()->dismissDialog(getLoginDialogTag(id));
    }
    if (isCm_ && clients.isEmpty() && cm_.hide) cm_.hide();
    notify();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("onClientRemove failed,error:") + QString::fromUtf8(e.what());
  }
}

void ServerModel::updateVoiceCallState(const json& event) {
  try {
    Client client = Client::fromJson(parseJson(textOf(event, "client").toStdString()));
    const int at = indexOf(client.id);
    if (at < 0) return;
    // Only the two call flags are taken over, so the other fields of the event's client do not
    // overwrite the listed ones.
    clients[at].inVoiceCall = client.inVoiceCall;
    clients[at].incomingVoiceCall = client.incomingVoiceCall;
    if (client.incomingVoiceCall) {
      QPointer<ServerModel> self(this);
      nextTurn([self] {
        if (self && self->cm_.toFront) self->cm_.toFront();
      });
    }
    notify();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("updateVoiceCallState failed: ") + QString::fromUtf8(e.what());
  }
}

void ServerModel::sendLoginResponse(const Client& client, bool res) {
  // The answer is sent without waiting, and the local list is updated at once, not on a reply from
  // the core.
  if (parent_) (void)parent_->bridge().cmLoginRes(client.id, res);
  const int at = indexOf(client.id);
  if (res) {
    if (at >= 0) clients[at].authorized = true;
    notify();
  } else if (at >= 0) {
    tabs_->remove(at);
    clients.removeAt(at);
  }
}

Task<void> ServerModel::closeAll() {
  QPointer<ServerModel> self(this);
  if (!parent_) co_return;
  QList<Future<void>> pending;
  // All closes are started before the first is awaited. The loop after this works on the futures,
  // not on clients, which may change meanwhile.
  for (const Client& c : clients) pending.append(parent_->bridge().cmCloseConnection(c.id));
  for (const Future<void>& f : pending) {
    try {
      // Awaiting a failed future throws here; catching it inside the loop lets the remaining ones
      // be awaited.
      co_await f;
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("cmCloseConnection failed: ") + QString::fromUtf8(e.what());
    }
  }
  if (!self) co_return;
  clients.clear();
  tabs_->clear();
}

// An id that is not listed is passed on as -1.
void ServerModel::jumpTo(int connId) { tabs_->jumpTo(indexOf(connId)); }

void ServerModel::setShowElevation(bool show) {
  if (showElevation == show) return;
  showElevation = show;
  notify();
}

}  // namespace models
}  // namespace kestrune
