/*
 * Converts window frames between stored JSON text, records and restore plans, without touching a
 * window. On a save, a snapshot goes through buildSaveRecord and then, for kinds with peer frames,
 * through peerRecordFor. On a restore, loadFromString reads the text and planRestore checks the
 * result against the screens. Both directions keep the last normal frame apart from the maximised
 * and fullscreen flags, so a window can return to its old place after leaving those states.
 */
#include "windows/window_position.h"

#include <QDebug>
#include <algorithm>
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

// The value stays a double so that 1280 is dumped as "1280.0"; an absent one becomes null, which
// readNumber turns back into absent.
nlohmann::ordered_json real(const std::optional<double>& v) {
  if (!v) return nullptr;
  return static_cast<double>(*v);
}
nlohmann::ordered_json flag(const std::optional<bool>& v) {
  if (!v) return nullptr;
  return *v;
}

// Stored numbers may be integers too (older or hand-written records).
std::optional<double> readNumber(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw std::runtime_error(std::string("'") + name + "' is not a number");
  return it->get<double>();
}
std::optional<bool> readBool(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw std::runtime_error(std::string("'") + name + "' is not a bool");
  return it->get<bool>();
}

// Both limits are included, so 1 and 6480 pass while 0 or 7000 makes planRestore use the default
// for that side alone.
bool sizeOk(const std::optional<double>& v) {
  return v && *v >= window_position::kMinSize && *v <= window_position::kMaxSize;
}

}  // namespace

nlohmann::ordered_json LastWindowPosition::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["width"] = real(width);
  j["height"] = real(height);
  j["offsetWidth"] = real(offsetWidth);
  j["offsetHeight"] = real(offsetHeight);
  j["isMaximized"] = flag(isMaximized);
  j["isFullscreen"] = flag(isFullscreen);
  return j;
}

QString LastWindowPosition::toString() const {
  return QString::fromStdString(toJson().dump());
}

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  try {
    const auto j = parseJson(text.toStdString());
    if (j.is_null()) return std::nullopt;
    if (!j.is_object()) throw std::runtime_error("not an object");
    LastWindowPosition p;
    p.width = readNumber(j, "width");
    p.height = readNumber(j, "height");
    p.offsetWidth = readNumber(j, "offsetWidth");
    p.offsetHeight = readNumber(j, "offsetHeight");
    p.isMaximized = readBool(j, "isMaximized");
    p.isFullscreen = readBool(j, "isFullscreen");
    return p;
  } catch (const std::exception& e) {
    qInfo().noquote() << QStringLiteral("Failed to load LastWindowPosition \"%1\" %2")
                             .arg(text, QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// The incoming prefix wins if both flags are set. The prefix is part of the stored key, so
// changing it would orphan the frames already saved.
QString windowFramePrefix(bool incomingOnly, bool outgoingOnly) {
  if (incomingOnly) return QStringLiteral("wm_incoming_");
  if (outgoingOnly) return QStringLiteral("wm_outgoing_");
  return QStringLiteral("wm_");
}

QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly) {
  return windowFramePrefix(incomingOnly, outgoingOnly) + windowTypeName(kind);
}

RestorePlan planRestore(WindowType kind, const LastWindowPosition& record, bool fromPeerRecord,
                        std::optional<int> windowId, std::optional<int> display,
                        const QList<QRectF>& visibleFrames) {
  using namespace window_position;
  std::optional<double> left = record.offsetWidth;
  std::optional<double> top = record.offsetHeight;
  if (hasPeerFrames(kind)) {
    // Cascade so that several windows and displays do not cover each other.
    double shift = 0;
    // A peer's own record is not shifted by window id. With left 100, window 2 and display 1, a
    // local record gives 100 + 60 + 30 = 190, a peer record 100 + 30 = 130.
    if (!fromPeerRecord && windowId) shift += *windowId * kNewWindowOffset;
    if (display) shift += *display * kNewWindowOffset;
    if (left) *left += shift;
    if (top) *top += shift;
  }
  RestorePlan plan;
  plan.size = QSizeF(sizeOk(record.width) ? *record.width : kDefaultWidth,
                     sizeOk(record.height) ? *record.height : kDefaultHeight);
  plan.maximized = record.isMaximized.value_or(false);
  plan.fullscreen = record.isFullscreen.value_or(false);
  // Without both coordinates the plan keeps its size and flags but has no position, which tells
  // the caller to centre the window.
  if (!left || !top) return plan;
  const double w = plan.size.width(), h = plan.size.height();
  if (!visibleFrames.isEmpty()) {
    const QRectF rect(*left, *top, w, h);
    // At least 10 units must overlap in both directions on one single screen. On a screen spanning
    // 0 to 1920, a left edge of 1900 leaves 20 and passes; 1915 leaves 5 and fails.
    const bool visible = std::any_of(visibleFrames.begin(), visibleFrames.end(), [&](const QRectF& s) {
      const double ow = std::min(rect.right(), s.right()) - std::max(rect.left(), s.left());
      const double oh = std::min(rect.bottom(), s.bottom()) - std::max(rect.top(), s.top());
      return ow >= kOverlap && oh >= kOverlap;
    });
    if (visible) plan.position = QPointF(*left, *top);
  } else {
    // With no screens known, fixed bounds stand in: left and top may reach 3830, top may not be
    // negative, and a window 1280 wide may start no further left than -1270.
    const bool off = *left + kOverlap > kFallbackScreen || *top + kOverlap > kFallbackScreen ||
                     *left + w - kOverlap < 0 || *top < 0;
    if (!off) plan.position = QPointF(*left, *top);
  }
  return plan;
}

std::optional<LastWindowPosition> buildSaveRecord(const WindowSnapshot& window,
                                                  const std::optional<LastWindowPosition>& preFrame) {
  LastWindowPosition r;
  // The current frame of such a window covers the screen, so the earlier normal frame is carried
  // over instead. Offsets and sizes are each taken as a pair; with no earlier frame they stay
  // absent and only the flags are saved.
  if (window.fullscreen || window.maximized) {
    if (preFrame && preFrame->offsetWidth && preFrame->offsetHeight) {
      r.offsetWidth = preFrame->offsetWidth;
      r.offsetHeight = preFrame->offsetHeight;
    }
    if (preFrame && preFrame->width && preFrame->height) {
      r.width = preFrame->width;
      r.height = preFrame->height;
    }
  } else {
    if (!window.frame) return std::nullopt;
    r.offsetWidth = window.frame->left();
    r.offsetHeight = window.frame->top();
    r.width = window.frame->width();
    r.height = window.frame->height();
  }
  r.isMaximized = window.maximized;
  r.isFullscreen = window.fullscreen;
  return r;
}

LastWindowPosition peerRecordFor(const LastWindowPosition& latest,
                                 const std::optional<LastWindowPosition>& storedPeer) {
  const bool maximized = latest.isMaximized.value_or(false);
  const bool fullscreen = latest.isFullscreen.value_or(false);
  if (!maximized && !fullscreen) return latest;
  LastWindowPosition r;
  // Each member is chosen on its own, so a stored peer record with a size but no offsets keeps its
  // size and takes the offsets from the latest record.
  auto pick = [&](std::optional<double> LastWindowPosition::*field) {
    if (storedPeer && (*storedPeer).*field) return (*storedPeer).*field;
    return latest.*field;
  };
  r.width = pick(&LastWindowPosition::width);
  r.height = pick(&LastWindowPosition::height);
  r.offsetWidth = pick(&LastWindowPosition::offsetWidth);
  r.offsetHeight = pick(&LastWindowPosition::offsetHeight);
  r.isMaximized = maximized;
  r.isFullscreen = fullscreen;
  return r;
}

QRectF movedToScreenFrame(const QRectF& screen) {
  using namespace window_position;
  // For a screen whose corner is at 1920, 0 this gives a 600 x 400 frame at 1950, 30, inside the
  // screen's top left corner.
  return QRectF(screen.left() + kScreenInset, screen.top() + kScreenInset, kMovedWidth, kMovedHeight);
}

bool alreadyOnScreenFullscreen(bool fullscreen, const QRectF& frame, const QRectF& target) {
  return fullscreen && frame.left() <= target.left() && frame.top() <= target.top() &&
         frame.width() >= target.width() && frame.height() >= target.height();
}

nlohmann::ordered_json rectJson(const QRectF& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["l"] = r.left();
  j["t"] = r.top();
  j["r"] = r.right();
  j["b"] = r.bottom();
  return j;
}

QString rectText(const QRectF& r) { return QString::fromStdString(rectJson(r).dump()); }

std::optional<QRectF> rectFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  // A missing or non-numeric edge voids the whole rectangle, so callers never get a partly filled
  // one.
  auto num = [&](const char* k) -> std::optional<double> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto l = num("l"), t = num("t"), r = num("r"), b = num("b");
  if (!l || !t || !r || !b) return std::nullopt;
  return QRectF(QPointF(*l, *t), QPointF(*r, *b));
}

}  // namespace kestrune
