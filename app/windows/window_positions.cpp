/*
 * Saves and restores window frames through the window hub, the screen list and the options in the
 * core. A save takes a snapshot, turns it into a record and holds it per kind and window until a
 * debounce timer or a flush calls write, which stores it locally and then for each peer the window
 * lists. A restore prefers the peer's record to the local one, has planRestore check it and
 * applies the plan in an order that differs between the main window and sub-windows. A window
 * opened for one screen takes another path, which moves this instance's own window there and makes
 * it fullscreen.
 */
#include "windows/window_positions.h"

#include <QDebug>
#include <QTimer>

#include "windows/windows_core.h"
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

// Log text only: 1280 becomes "1280.0" and 1280.5 stays as it is; a number in exponent form gets
// no suffix.
QString num(double v) {
  QString s = QString::number(v, 'g', 15);
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}
QString sizeText(std::optional<double> w, std::optional<double> h) {
  if (!w || !h) return QStringLiteral("null");
  return QStringLiteral("Size(%1, %2)").arg(num(*w), num(*h));
}
QString offsetText(std::optional<double> x, std::optional<double> y) {
  if (!x || !y) return QStringLiteral("null");
  return QStringLiteral("Offset(%1, %2)").arg(num(*x), num(*y));
}
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

void log(const QString& line) { qInfo().noquote() << line; }

}  // namespace

// Turns the hub's callback into a future. A failed call resolves to none, while a successful call
// with an empty value resolves to that value, so callers can tell the two apart.
Future<std::optional<QVariant>> invokeWindow(const WindowHub& hub, int target, const QString& method,
                                             const QVariant& arg, int from) {
  Promise<std::optional<QVariant>> p;
  hub.invoke(target, method, arg, from, [p](bool ok, const QVariant& value) {
    p.resolve(ok ? std::optional<QVariant>(value) : std::nullopt);
  });
  return p.future();
}

std::optional<QRectF> parseParamScreenRect(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("screen_rect");
  if (it == args.end() || it->is_null()) return std::nullopt;
  // A value that is not an object with four numeric edges also gives none, so the window is then
  // treated as having no screen assigned.
  return rectFromJson(*it);
}

WindowPositions::WindowPositions(const WindowHub& hub, const ScreenInfo& screens, WindowsCore& core,
                                 int ownWindowId, QObject* parent)
    : QObject(parent), hub_(hub), screens_(screens), core_(core), ownWindowId_(ownWindowId) {}

WindowPositions::~WindowPositions() = default;

QString WindowPositions::frameKey(WindowType kind) const {
  return windowFrameKey(kind, core_.isIncomingOnly(), core_.isOutgoingOnly());
}

WindowPositions::SaveState& WindowPositions::stateFor(WindowType kind, int windowId) {
  // One state per saved window: the main window also saves its sub-windows when they close.
  return saves_[{windowTypeIndex(kind), windowId}];
}

bool WindowPositions::savePending(WindowType kind, std::optional<int> windowId) const {
  // The key must match the one saveWindowPosition uses: the main kind is always window 0, whatever
  // id is passed.
  auto it = saves_.find({windowTypeIndex(kind), kind == WindowType::Main ? 0 : windowId.value_or(-1)});
  return it != saves_.end() && it->second.timer && it->second.timer->isActive();
}

Task<void> WindowPositions::saveWindowPosition(WindowType kind, std::optional<int> windowId, bool flush) {
  const bool isMain = kind == WindowType::Main;
  if (!isMain && !windowId) {
    log(QStringLiteral("Error: windowId cannot be null when saving positions for sub window"));
    co_return;
  }
  const int id = isMain ? 0 : *windowId;
  WindowSnapshot snap;
  // The state of the window being saved, which need not be this instance's own.
  snap.fullscreen = hub_.isFullscreen(id);
  // An incoming-only main window is never recorded as maximised, so its real frame is read below
  // unless it is fullscreen.
  snap.maximized = isMain && core_.isIncomingOnly() ? false : hub_.isMaximized(id);
  // Only a normal window needs its frame. If that cannot be read, the save ends here and the
  // earlier record stays untouched.
  if (!snap.fullscreen && !snap.maximized) {
    if (hub_.shell(id)) {
      const QRectF f = hub_.frame(id);
      if (f.isValid()) snap.frame = f;
    }
    if (!snap.frame) {
      log(QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(id));
      co_return;
    }
  }
  // The local record still holds the last normal frame, because saves made while maximised or
  // fullscreen copy it forward.
  const auto preFrame = LastWindowPosition::loadFromString(core_.localUiOption(frameKey(kind)));
  const auto record = buildSaveRecord(snap, preFrame);
  if (!record) co_return;

  SaveState& st = stateFor(kind, id);
  // The comparison is with the last record taken in this run, not with the stored text, so the
  // first save of a window always counts as a change.
  const bool changed = !st.latest || *st.latest != *record;
  const bool pending = st.timer && st.timer->isActive();
  // An unchanged record with a timer still running goes on, since a flush must write it now
  // instead of leaving it to the timer.
  if (!changed && !pending) co_return;
  st.latest = record;
  if (flush) {
    if (st.timer) st.timer->stop();
    co_await write(kind, id);
    co_return;
  }
  // Only a real change restarts the timer, so a series of moves leads to one write after the last;
  // a repeated identical record does not delay it.
  if (changed) {
    if (!st.timer) {
      st.timer = new QTimer(this);
      st.timer->setSingleShot(true);
      // The callback holds just the kind and id. The write looks up the latest record when it
      // runs, so changes made in the meantime are included.
      QObject::connect(st.timer, &QTimer::timeout, this, [this, kind, id] {
        Task<void> t = write(kind, id);
        (void)t;
      });
    }
    st.timer->start(saveDebounceMs);
  }
}

Task<void> WindowPositions::write(WindowType kind, int windowId) {
  const auto it = saves_.find({windowTypeIndex(kind), windowId});
  if (it == saves_.end() || !it->second.latest) co_return;
  // A copy is taken because a new save may replace the state's record while this coroutine is
  // suspended below.
  const LastWindowPosition latest = *it->second.latest;
  log(QStringLiteral("Saving frame: %1: %2, offset:%3, isMaximized: %4, isFullscreen: %5")
          .arg(windowId)
          .arg(sizeText(latest.width, latest.height), offsetText(latest.offsetWidth, latest.offsetHeight),
               boolText(latest.isMaximized.value_or(false)), boolText(latest.isFullscreen.value_or(false))));
  const QString key = frameKey(kind);
  const QString text = latest.toString();
  co_await core_.setLocalUiOption(key, text);
  if (!hasPeerFrames(kind)) co_return;
  // The window itself knows its peers and answers with their IDs separated by commas. If the call
  // fails, only the local record has been written.
  const auto reply = co_await invokeWindow(hub_, windowId, QStringLiteral("get_remote_list"), QVariant(),
                                           ownWindowId_);
  if (!reply || !reply->canConvert<QString>()) co_return;
  for (const QString& peer : reply->toString().split(QLatin1Char(','))) {
    if (peer.isEmpty()) continue;
    // Each peer's own stored frame is read first, so saving a maximised window with several peers
    // does not give them all the same normal frame.
    const auto stored = LastWindowPosition::loadFromString(core_.peerUiOption(peer, key));
    core_.setPeerUiOption(peer, key, peerRecordFor(latest, stored).toString());
  }
}

// The result is true for the main window and when no record is found. It is false when the
// environment setting turns restoring off, when a sub-window has no id, and after a sub-window was
// restored.
Task<bool> WindowPositions::restoreWindowPosition(WindowType kind, std::optional<int> windowId,
                                                  std::optional<QString> peerId,
                                                  std::optional<int> display) {
  if (!core_.restoreWindowPositionEnv().isEmpty()) co_return false;
  const bool isMain = kind == WindowType::Main;
  if (!isMain && !windowId) {
    log(QStringLiteral("Error: windowId cannot be null when saving positions for sub window"));
    co_return false;
  }
  const QString key = frameKey(kind);
  std::optional<LastWindowPosition> record;
  bool fromPeer = false;
  if (hasPeerFrames(kind) && windowId && peerId) {
    const QString text = core_.peerUiOption(*peerId, key);
    if (!text.isEmpty()) {
      record = LastWindowPosition::loadFromString(text);
      // Any non-empty peer text counts as the peer's record. If it cannot be read, the local
      // record is not tried and the restore ends as if nothing were saved.
      fromPeer = true;
    }
  }
  if (!fromPeer) record = LastWindowPosition::loadFromString(core_.localUiOption(key));
  if (!record) {
    log(QStringLiteral("No window position saved, trying to center the window."));
    co_return true;
  }
  QList<QRectF> visible;
  for (const ScreenFrame& s : screens_.screens()) visible.append(s.visibleFrame);
  // The main window passes no id. Only the visible part of each screen counts for the overlap
  // check.
  const RestorePlan plan = planRestore(kind, *record, fromPeer, isMain ? std::nullopt : windowId, display, visible);
  log(QStringLiteral("restore lpos: %1, offset:%2, isMaximized: %3, isFullscreen: %4")
          .arg(sizeText(plan.size.width(), plan.size.height()),
               plan.position ? offsetText(plan.position->x(), plan.position->y()) : QStringLiteral("null"),
               boolText(plan.maximized), boolText(plan.fullscreen)));

  const int id = isMain ? 0 : *windowId;
  if (!isMain) {
    auto restoreFrame = [&] {
      if (!plan.position)
        hub_.center(id);
      else
        hub_.setFrame(id, QRectF(*plan.position, plan.size));
    };
    // Fullscreen skips the stored frame altogether, whereas a maximised window gets its normal
    // frame first, so that it has one to return to.
    if (plan.fullscreen) {
      co_await delay(window_position::kStateDelayMs, this);
      // The own window prefers the setOwnFullscreen callback when one is set; another window is
      // asked by a call, whose answer is not awaited.
      if (id == ownWindowId_ && setOwnFullscreen)
        setOwnFullscreen(true);
      else if (id == ownWindowId_)
        hub_.setFullscreen(id, true);
      else
        invokeWindow(hub_, id, QStringLiteral("set_fullscreen"), QStringLiteral("true"), ownWindowId_);
    } else if (plan.maximized) {
      restoreFrame();
      co_await delay(window_position::kStateDelayMs, this);
      hub_.setMaximized(id, true);
    } else {
      restoreFrame();
    }
    co_return false;
  }

  const bool incoming = core_.isIncomingOnly(), outgoing = core_.isOutgoingOnly();
  auto restorePosition = [&] {
    // The move keeps the window's current size, so a restored size has to be set before this runs.
    // The plan's fullscreen flag is not applied to the main window.
    if (!plan.position)
      hub_.center(0);
    else
      hub_.setFrame(0, QRectF(*plan.position, hub_.frame(0).size()));
  };
  if (plan.maximized) {
    restorePosition();
    if (!incoming && !outgoing) hub_.setMaximized(0, true);
  } else {
    // An incoming-only main window keeps the size it has and only its position is restored.
    if (!(incoming && !outgoing)) hub_.setSize(0, plan.size);
    restorePosition();
  }
  co_return true;
}

Task<void> WindowPositions::setNewConnectWindowFrame(int windowId, QString peerId, int tabsBefore,
                                                     WindowType kind, std::optional<int> display,
                                                     std::optional<QRectF> screenRect) {
  // A given screen wins over any stored frame. Otherwise only the first tab restores one, so
  // adding a tab to a window in use does not move it.
  if (screenRect) {
    co_await tryMoveToScreenAndSetFullscreen(screenRect);
  } else if (tabsBefore == 0) {
    co_await restoreWindowPosition(kind, windowId, peerId, display);
  }
}

Task<void> WindowPositions::tryMoveToScreenAndSetFullscreen(std::optional<QRectF> rect) {
  if (!rect) co_return;
  const int id = ownWindowId_;
  const QRectF frame = hub_.frame(id);
  const QRectF target = movedToScreenFrame(*rect);
  if (alreadyOnScreenFullscreen(hub_.isFullscreen(id), frame, target)) co_return;
  // The window is moved onto the screen first and given time to settle, so that fullscreen is
  // entered there and not on the screen it came from.
  hub_.setFrame(id, target);
  co_await delay(window_position::kStateDelayMs, this);
  if (setOwnFullscreen)
    setOwnFullscreen(true);
  else
    hub_.setFullscreen(id, true);
}

QList<QRectF> WindowPositions::screenListNotWayland() {
  QList<QRectF> out;
  const QString text = core_.displays();
  if (text.isEmpty()) return out;
  try {
    const auto j = parseJson(text.toStdString());
    if (!j.is_array()) throw std::runtime_error("not a list");
    for (const auto& d : j) {
      const double x = d.at("x").get<double>(), y = d.at("y").get<double>();
      const double w = d.at("w").get<double>(), h = d.at("h").get<double>();
      // Displays come as origin and size, so x 1920 with w 1280 gives a right edge of 3200. A bad
      // entry throws, and the displays read before it are kept.
      out.append(QRectF(QPointF(x, y), QPointF(x + w, y + h)));
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to parse displays: ") + QString::fromUtf8(e.what()));
  }
  return out;
}

Task<QList<QRectF>> WindowPositions::screenListWayland() {
  QList<QRectF> out;
  if (ownWindowId_ == 0) {
    for (const ScreenFrame& s : screens_.screens()) out.append(s.frame);
    co_return out;
  }
  // A sub-window asks the main window for the list. A failed call is parsed as empty text, which
  // ends in the log line below and an empty list.
  const auto reply = co_await invokeWindow(hub_, 0, QStringLiteral("get_screen_list"), QString(), ownWindowId_);
  try {
    const auto j = parseJson(reply ? reply->toString().toStdString() : std::string());
    if (!j.is_array()) throw std::runtime_error("not a list");
    for (const auto& s : j) {
      const auto r = rectFromJson(s.at("frame"));
      if (!r) throw std::runtime_error("bad frame");
      out.append(*r);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to parse screenList: ") + QString::fromUtf8(e.what()));
  }
  co_return out;
}

Task<QList<QRectF>> WindowPositions::getScreenRectList() {
  // On Wayland the list comes from the screen info held by the main window, elsewhere from the
  // core's display text.
  if (core_.currentIsWayland()) co_return co_await screenListWayland();
  co_return screenListNotWayland();
}

}  // namespace kestrune
