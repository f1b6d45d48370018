#include "models/ffi_model.h"

#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/image_model.h"
#include "models/session_ui.h"

namespace kestrune {

using nlohmann::json;

namespace {

QString text(const json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

std::optional<int> intText(const json& e, const char* key) {
  bool ok = false;
  int v = text(e, key).toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

}  // namespace

FfiModel::FfiModel(FFI* parent) : QObject(parent), parent_(parent) {}

QString FfiModel::waitingForImageTag() const {
  return parent_ ? parent_->sessionId.toString(QUuid::WithoutBraces) + "-waiting-for-image" : QString();
}

QRect FfiModel::displaysRect() const {
  if (pi.currentDisplay == -1) {
    QRect r;
    for (const auto& d : pi.displays) r = r.united(d.rect());
    return r;
  }
  if (!pi.isValidDisplay(pi.currentDisplay)) return {};
  return pi.displays[pi.currentDisplay].rect();
}

void FfiModel::setRectFrom(QRect before) {
  if (displaysRect() != before) emit displaysRectChanged();
}

Future<void> FfiModel::handleEvent(const json& e) {
  const QString name = text(e, "name");
  if (name == "peer_info") {
    handlePeerInfo(e);
  } else if (name == "msgbox") {
    handleMsgBox(e);
  } else if (name == "connection_ready") {
    secure = text(e, "secure") == "true";
    direct = text(e, "direct") == "true";
    streamType = text(e, "stream_type");
  } else if (name == "permission") {
    for (auto it = e.begin(); it != e.end(); ++it)
      if (it.key() != "name" && it->is_string())
        permissions[QString::fromStdString(it.key())] = it->get<std::string>() == "true";
    emit permissionsChanged();
  } else if (name == "switch_display") {
    handleSwitchDisplay(e);
  } else if (name == "use_texture_render") {
    if (parent_) parent_->imageModel->useTextureRender = text(e, "v") == "Y";
    waitingForFirstImage = true;
    waitingAfterTextureSwitch = true;
    showConnectedWaitingForImage(true);
  } else if (name == "screenshot") {
    if (parent_ && parent_->ui()) parent_->ui()->onScreenshot(text(e, "msg"));
  } else if (name == "cancel_msgbox") {
    if (parent_ && parent_->ui()) parent_->ui()->dismissDialog(text(e, "tag"));
  }
  return Future<void>::ready();
}

void FfiModel::handlePeerInfo(const json& e) {
  lastPeerInfo = nlohmann::ordered_json::object();
  for (auto it = e.begin(); it != e.end(); ++it)
    if (it.key() != "resolutions") lastPeerInfo[it.key()] = *it;
  const QRect before = displaysRect();
  pi.version = text(e, "version");
  pi.username = text(e, "username");
  pi.hostname = text(e, "hostname");
  pi.platform = text(e, "platform");
  pi.sasEnabled = text(e, "sas_enabled") == "true";
  QList<Display> displays;
  try {
    const json list = json::parse(text(e, "displays").toStdString());
    if (list.is_array())
      for (const auto& d : list)
        if (auto disp = displayFromJson(d)) displays.append(*disp);
  } catch (const std::exception& ex) {
    qDebug().noquote() << "Failed to parse displays: " << ex.what();
  }
  pi.displays = displays;
  if (!pi.isSet) {
    // A session attached to one display keeps the display it was given.
    if (!parent_ || !parent_->presetDisplay()) pi.currentDisplay = intText(e, "current_display").value_or(0);
    pi.primaryDisplay = pi.currentDisplay;
  }
  if (pi.currentDisplay != -1 && !pi.isValidDisplay(pi.currentDisplay)) pi.currentDisplay = 0;
  if (!displays.isEmpty()) {
    waitingForFirstImage = true;
    waitingAfterTextureSwitch = false;
  }
  pi.isSet = true;
  emit peerInfoChanged();
  setRectFrom(before);
}

QString FfiModel::cachedPeerDataText() const {
  nlohmann::ordered_json j;
  j["updatePrivacyMode"] = nlohmann::ordered_json::object();
  j["peerInfo"] = lastPeerInfo;
  j["cursorDataList"] = nlohmann::ordered_json::array();
  j["lastCursorId"] = nlohmann::ordered_json::object();
  nlohmann::ordered_json perms = nlohmann::ordered_json::object();
  for (auto it = permissions.begin(); it != permissions.end(); ++it) perms[it.key().toStdString()] = it.value();
  j["permissions"] = perms;
  j["secure"] = secure;
  j["direct"] = direct;
  j["streamType"] = streamType.toStdString();
  return QString::fromStdString(j.dump());
}

bool FfiModel::handleCachedPeerData(const QString& dataText) {
  json j;
  try {
    j = json::parse(dataText.toStdString());
    if (!j.is_object() || !j.value("peerInfo", json::object()).is_object() ||
        !j.value("permissions", json::object()).is_object())
      throw std::runtime_error("not a session data object");
  } catch (const std::exception& ex) {
    qDebug().noquote() << "Failed to parse CachedPeerData: " << ex.what();
    return false;
  }
  QMap<QString, bool> perms;
  const json cachedPerms = j.value("permissions", json::object());
  for (auto& [k, v] : cachedPerms.items())
    if (v.is_boolean()) perms[QString::fromStdString(k)] = v.get<bool>();
  permissions = perms;
  emit permissionsChanged();
  json info = j.value("peerInfo", json::object());
  if (!info.empty()) waitingForFirstImage = true;
  handleMsgBox(json{{"name", "msgbox"}, {"type", "success"}, {"title", "Successful"},
                    {"text", "Connected, waiting for image..."}, {"link", ""}});
  auto b = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
  secure = b("secure");
  direct = b("direct");
  streamType = j.contains("streamType") && j["streamType"].is_string()
                   ? QString::fromStdString(j["streamType"].get<std::string>())
                   : QString();
  if (!info.empty()) handlePeerInfo(info);
  return true;
}

void FfiModel::handleSwitchDisplay(const json& e) {
  auto d = intText(e, "display");
  if (!d || *d < 0 || *d >= pi.displays.size()) return;  // unknown displays are ignored
  const QRect before = displaysRect();
  Display& disp = pi.displays[*d];
  disp.x = text(e, "x").toDouble();
  disp.y = text(e, "y").toDouble();
  disp.width = intText(e, "width").value_or(disp.width);
  disp.height = intText(e, "height").value_or(disp.height);
  disp.cursorEmbedded = text(e, "cursor_embedded") == "1";
  disp.originalWidth = intText(e, "original_width").value_or(-2);
  disp.originalHeight = intText(e, "original_height").value_or(-2);
  if (pi.currentDisplay != -1) pi.currentDisplay = *d;
  emit peerInfoChanged();
  setRectFrom(before);
}

void FfiModel::handleMsgBox(const json& e) {
  const QString type = text(e, "type"), title = text(e, "title"), body = text(e, "text");
  if (body == "Connected, waiting for image...") {
    if (waitingForFirstImage) showConnectedWaitingForImage(false);
    return;  // after the first frame it shows nothing
  }
  if (parent_ && parent_->ui()) parent_->ui()->showMsgBox(type, title, body, text(e, "link"), text(e, "hasRetry") == "true");
}

void FfiModel::showConnectedWaitingForImage(bool fromTextureSwitch) {
  if (!parent_) return;
  FFI* ffi = parent_;
  if (ffi->ui()) ffi->ui()->showWaitingForImage(waitingForImageTag());
  waitingForImageDialogShown = true;
  ffi->bridge().sessionOnWaitingForImageDialogShow(ffi->sessionId);
  cancelWaitingForImageTimer();
  if (fromTextureSwitch) return;
  waitingForImageTimer = new QTimer(this);
  waitingForImageTimer->setSingleShot(true);
  QPointer<FfiModel> self(this);
  connect(waitingForImageTimer, &QTimer::timeout, this, [self] {
    if (!self || !self->parent_) return;
    self->waitingForImageTimer->deleteLater();
    self->waitingForImageTimer = nullptr;
    // No picture came in time: the peer may sit at its log-in screen.
    if (self->waitingForFirstImage && !self->parent_->closed)
      self->parent_->bridge().sessionInputOsPassword(self->parent_->sessionId, QString());
  });
  waitingForImageTimer->start(kOsPasswordDelayMs);
}

void FfiModel::cancelWaitingForImageTimer() {
  if (waitingForImageTimer) {
    waitingForImageTimer->stop();
    waitingForImageTimer->deleteLater();
    waitingForImageTimer = nullptr;
  }
}

void FfiModel::clear() {
  cancelWaitingForImageTimer();
  pi = PeerInfo();
  permissions.clear();
  secure = direct = false;
  streamType.clear();
  waitingForFirstImage = waitingForImageDialogShown = waitingAfterTextureSwitch = false;
  emit peerInfoChanged();
}

}  // namespace kestrune
