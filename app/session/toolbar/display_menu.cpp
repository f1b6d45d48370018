/*
 * Fills the display settings popup of a session from values it reads anew for each build.
 * DisplayMenu::buildTask refreshes the screen information, awaits the session's options one after
 * another, and then turns them into entries and fills the popup without a further wait. A
 * generation counter lets a newer build overtake an older one. The entries' callbacks write a
 * choice back to the session, and some start another build. ScreenAdjustor supplies the window
 * fitting, ViewStyleUpdater separately passes view resizes to the canvas and input models, and
 * displayMenuEnv ties the environment they share to the application.
 */
#include "session/toolbar/display_menu.h"

#include "common/setting_controls.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "models/canvas_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/session_view.h"
#include "session/image_view.h"
#include "session/toolbar/custom_quality_dialog.h"
#include "session/toolbar/custom_scale.h"
#include "session/toolbar/display_toggles.h"
#include "session/toolbar/plugin_entries.h"
#include "instance/global_models.h"
#include "session/toolbar/resolutions.h"
#include "instance/app_instance.h"
#include "instance/state_global.h"
#include "kestrune/json_depth.h"

namespace kestrune::toolbar {

using nlohmann::json;

namespace {

QString orEmpty(const std::optional<QString>& v) { return v.value_or(QString()); }

// Turns a failed read into no value after logging it, so that one failing option costs a menu
// build that value and not the whole menu.
template <class T>
Task<std::optional<T>> settled(Future<std::optional<T>> f, const char* what) {
  try {
    co_return co_await f;
  } catch (const std::exception& e) {
    qDebug().noquote() << QString("%1: %2").arg(what, e.what());
    co_return std::nullopt;
  }
}

// The same for calls that return plain text; a failure reads as empty text.
Task<QString> settledText(Future<QString> f, const char* what) {
  try {
    co_return co_await f;
  } catch (const std::exception& e) {
    qDebug().noquote() << QString("%1: %2").arg(what, e.what());
    co_return QString();
  }
}

// Takes edges, not sizes: l = 100 and r = 900 give a width of 800. A missing or non-numeric edge
// throws, which parseScreenInfo catches.
QRectF rectOf(const json& j) {
  auto num = [&](const char* k) { return j.at(k).get<double>(); };
  const double l = num("l"), t = num("t"), r = num("r"), b = num("b");
  return QRectF(QPointF(l, t), QPointF(r, b));
}

}  // namespace

// All or nothing: one bad field discards the whole record, so callers do not see a half-filled
// screen. Empty text means no information and is not logged.
std::optional<AdjustScreen> parseScreenInfo(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  try {
    const json j = parseJson(text.toStdString());
    AdjustScreen s;
    s.frame = rectOf(j.at("frame"));
    s.visibleFrame = rectOf(j.at("visibleFrame"));
    s.scaleFactor = j.at("scaleFactor").get<double>();
    return s;
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to decode screen info " + logQuote(text) + ", " + e.what();
    return std::nullopt;
  }
}

// Finds the window frame at which the remote display fits at canvas scale c. View, display and
// edges are multiplied by s to match the units of w. What w has beyond the view is kept: with w
// 1020 wide, a view of 1000, a display of 1200, no edges and both scales 1, the new width is 1020
// - 1000 + 1200 = 1220.
QRectF adjustedWindowFrame(const QRectF& w, QSizeF view, QSizeF display, double c, double s, const QRectF& a,
                           bool fullscreen) {
  const double left = WindowChrome::leftToEdge(fullscreen), right = WindowChrome::rightToEdge(fullscreen);
  const double top = WindowChrome::topToEdge(fullscreen), bottom = WindowChrome::bottomToEdge(fullscreen);
  const double nw = w.width() - view.width() * s + (display.width() * c + left + right) * s;
  const double nh = w.height() - view.height() * s + (display.height() * c + top + bottom) * s;
  // Grows or shrinks around the old centre: left 100 and width 1020 become left 0 at width 1220.
  double x = w.left() + (w.width() - nw) / 2;
  double y = w.top() + (w.height() - nh) / 2;
  // Then the frame is moved into the area without changing its size: x = 900 with a width of 1200
  // in an area ending at 1920 becomes 720.
  x = std::max(x, a.left());
  y = std::max(y, a.top());
  if (x + nw > a.right()) x = a.right() - nw;
  if (y + nh > a.bottom()) y = a.bottom() - nh;
  return QRectF(x, y, nw, nh);
}

// ---- ScreenAdjustor ----

Future<void> ScreenAdjustor::updateScreen() {
  // Without a way to ask the window, the old information is cleared as well, which makes
  // canBeAdjusted answer false.
  if (!env_->invokeWindow) {
    info_.reset();
    return Future<void>::ready();
  }
  // The coroutine gets its values as parameters because captures would die with the temporary
  // lambda at the first suspension; parameters live in the coroutine's frame. The shared pointer
  // keeps the adjustor alive until the reply is in.
  return [](std::shared_ptr<ScreenAdjustor> self, Future<QVariant> reply, QPointer<FFI> alive) -> Task<void> {
    QVariant v;
    try {
      v = co_await reply;
    } catch (const std::exception& e) {
      qDebug().noquote() << "get_window_info: " << e.what();
    }
    // A failed call leaves v null, which is parsed as empty text and so clears info_ rather than
    // keeping an outdated screen.
    if (!alive) co_return;
    self->info_ = parseScreenInfo(v.isNull() ? QString() : v.toString());
  }(shared_from_this(), env_->invokeWindow(0, "get_window_info", QVariant()), QPointer<FFI>(env_->ffi));
}

// Judges by the info_ of the last updateScreen, so that has to finish first. Requires the original
// view style and a remote count of exactly 1; an unknown count, screen or canvas means no.
bool ScreenAdjustor::canBeAdjusted(const QString& viewStyle) const {
  if (viewStyle != "original") return false;
  if (!env_->registry) return false;
  auto count = RemoteCountState::find(*env_->registry);
  if (!count || count->get() != 1) return false;
  if (!info_ || !env_->canvas) return false;
  const bool fs = env_->isFullscreen && env_->isFullscreen();
  const QRectF area = fs ? info_->frame : info_->visibleFrame;
  const double dw = env_->canvas->getDisplayWidth(), dh = env_->canvas->getDisplayHeight();
  // Strictly greater: with no edges, a display 1920 wide does not qualify on an area 1920 wide.
  return area.width() > WindowChrome::leftToEdge(fs) + dw + WindowChrome::rightToEdge(fs) &&
         area.height() > WindowChrome::topToEdge(fs) + dh + WindowChrome::bottomToEdge(fs);
}

// Uses the screen information already held and reads just the view style anew. A session that goes
// away during the read gives false.
Future<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
  if (!env_->ffi) return Future<bool>::ready(false);
  return [](std::shared_ptr<ScreenAdjustor> self, QPointer<FFI> ffi) -> Task<bool> {
    const QString style = orEmpty(co_await settled(ffi->bridge().sessionGetViewStyle(ffi->sessionId), "view style"));
    if (!ffi) co_return false;
    co_return self->canBeAdjusted(style);
  }(shared_from_this(), QPointer<FFI>(env_->ffi));
}

Future<void> ScreenAdjustor::doAdjustWindow() {
  return [](std::shared_ptr<ScreenAdjustor> self, QPointer<FFI> ffi) -> Task<void> {
    // The screen may have changed since the menu was built, so it is read again before any window
    // call.
    co_await self->updateScreen();
    if (!ffi || !self->info_) co_return;
    // The reference stays valid across the rest of the coroutine because self owns env_.
    const DisplayMenuEnv& env = *self->env_;
    if (env.setFullscreen) env.setFullscreen(false);
    if (!env.windowFrame || !env.setWindowFrame || !env.canvas) co_return;
    const auto frame = env.windowFrame(env.windowId);
    if (!frame) co_return;
    // Asked after leaving full screen above, so that the edges and the area match the state the
    // window reports at this point.
    const bool fs = env.isFullscreen && env.isFullscreen();
    const QSizeF view = env.viewSize ? env.viewSize() : QSizeF();
    const QSizeF display(env.canvas->getDisplayWidth(), env.canvas->getDisplayHeight());
    const QRectF area = fs ? self->info_->frame : self->info_->visibleFrame;
    env.setWindowFrame(env.windowId, adjustedWindowFrame(*frame, view, display, env.canvas->scale(),
                                                         self->info_->scaleFactor, area, fs));
    if (env.setMaximized) env.setMaximized(false);
  }(shared_from_this(), QPointer<FFI>(env_->ffi));
}

// ---- EdgeThicknessControl ----

EdgeThicknessControl::EdgeThicknessControl(double value, std::function<void(double)> onChanged, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
  setRange(kMin, kMax);
  setSingleStep(1);
  setPageStep(10);
  // Set before the signal is connected, so the starting value is not reported as a change. The
  // slider itself limits it to kMin to kMax.
  setValue(int(std::lround(value)));
  setMinimumWidth(180);
  setFixedHeight(30);
  setAccessibleName(valueText(value));
  connect(this, &QSlider::valueChanged, this, [this, onChanged](int v) {
    setAccessibleName(valueText(v));
    if (onChanged) onChanged(v);
  });
}

QString EdgeThicknessControl::valueText(double v) { return QString::number(std::lround(v)) + "px"; }

// Draws the thumb without a labelBuilder, so the label is worked out linearly from kMin, kMax and
// n and comes back to the slider's value. The margin is 52 / 2 + 2 = 28; at a width of 180 the
// track is 124 long and its middle is at 90.
void EdgeThicknessControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = theme::activeColor;
  QColor faint = primary;
  faint.setAlphaF(0.1);
  RectValueThumbShape thumb;
  thumb.min = kMin;
  thumb.max = kMax;
  thumb.unit = "px";
  const double margin = thumb.width / 2.0 + 2;
  const double n = double(value() - kMin) / (kMax - kMin);
  const double x = margin + n * (width() - 2 * margin);
  const double cy = height() / 2.0;
  p.setPen(Qt::NoPen);
  p.setBrush(faint);
  p.drawRoundedRect(QRectF(margin, cy - 2, width() - 2 * margin, 4), 2, 2);
  p.setBrush(primary);
  p.drawRoundedRect(QRectF(margin, cy - 2, x - margin, 4), 2, 2);
  thumb.paint(p, QPointF(x, cy), n, primary);
}

// ---- option records ----

Future<QList<TRadioMenu>> toolbarViewStyle(const DisplayMenuEnv& env, std::function<void()> rebuild) {
  if (!env.ffi) return Future<QList<TRadioMenu>>::ready({});
  return [](DisplayMenuEnv env, std::function<void()> rebuild) -> Task<QList<TRadioMenu>> {
    QPointer<FFI> ffi(env.ffi);
    const QString v = orEmpty(co_await settled(ffi->bridge().sessionGetViewStyle(ffi->sessionId), "view style"));
    // The session can be destroyed during any wait, so the pointer is tested again before it is
    // used.
    if (!ffi) co_return QList<TRadioMenu>{};
    QPointer<CanvasModel> canvas(env.canvas);
    // Makes the callback of one style. The write is awaited before the canvas recomputes its view,
    // and the optional rebuild comes last so that the menu reads the new style. A failed write
    // stops there and leaves canvas and menu as they were.
    auto change = [ffi, canvas, rebuild](const QString& style, bool rebuildAfter) {
      return [ffi, canvas, rebuild, style, rebuildAfter](std::optional<QString> value) {
        if (!value || !ffi) return;
        [](QPointer<FFI> ffi, QPointer<CanvasModel> canvas, QString value, bool rebuildAfter,
           std::function<void()> rebuild) -> Task<void> {
          try {
            co_await ffi->bridge().sessionSetViewStyle(ffi->sessionId, value);
          } catch (const std::exception& e) {
            qDebug().noquote() << "set view style: " << e.what();
            co_return;
          }
          if (canvas) co_await canvas->updateViewStyle();
          if (rebuildAfter && rebuild) rebuild();
        }(ffi, canvas, *value, rebuildAfter, rebuild);
        (void)style;
      };
    };
    // All three records carry the current style v as the group's value; the one whose own value
    // equals it is the selected one.
    QList<TRadioMenu> out;
    out.append({env.tr("Scale original"), "original", v, change("original", false)});
    out.append({env.tr("Scale adaptive"), "adaptive", v, change("adaptive", false)});
    // Choosing custom keeps the menu open so that the scale controls appear in place.
    const bool stayOpen = v != "custom";
    out.append({env.tr("Scale custom"), "custom", v, change("custom", stayOpen), !stayOpen});
    co_return out;
  }(env, std::move(rebuild));
}

Future<QList<TRadioMenu>> toolbarImageQuality(const DisplayMenuEnv& env) {
  if (!env.ffi) return Future<QList<TRadioMenu>>::ready({});
  return [](DisplayMenuEnv env) -> Task<QList<TRadioMenu>> {
    QPointer<FFI> ffi(env.ffi);
    const QString q =
        orEmpty(co_await settled(ffi->bridge().sessionGetImageQuality(ffi->sessionId), "image quality"));
    if (!ffi) co_return QList<TRadioMenu>{};
    // The write is started but not awaited, so for the custom entry the dialog is requested
    // without waiting for the session to take the value.
    auto set = [ffi, env](bool custom) {
      return [ffi, env, custom](std::optional<QString> value) {
        if (!value || !ffi) return;
        ffi->bridge().sessionSetImageQuality(ffi->sessionId, *value);
        if (!custom) return;
        if (env.customImageQualityDialog)
          env.customImageQualityDialog();
        else
          missingWiring(QStringLiteral("customImageQualityDialog"));
      };
    };
    co_return QList<TRadioMenu>{{env.tr("Good image quality"), "best", q, set(false)},
                                {env.tr("Balanced"), "balanced", q, set(false)},
                                {env.tr("Optimize reaction time"), "low", q, set(false)},
                                {env.tr("Custom"), "custom", q, set(true)}};
  }(env);
}

// Builds the records without callbacks; toolbarCodec adds those. Absent or null flags count as
// false, while any other non-boolean rejects the whole list and fills error.
QList<TRadioMenu> codecRecords(const QString& alternatives, const QString& preference, const QString& autoLabel,
                               QString* error) {
  bool vp8 = false, av1 = false, h264 = false, h265 = false;
  try {
    const json j = parseJson(alternatives.toStdString());
    if (!j.is_object()) throw std::runtime_error("not an object");
    auto flag = [&](const char* k) {
      auto it = j.find(k);
      if (it == j.end() || it->is_null()) return false;
      if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + k + "\" is not a bool");
      return it->get<bool>();
    };
    vp8 = flag("vp8"), av1 = flag("av1"), h264 = flag("h264"), h265 = flag("h265");
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return {};
  }
  // With none of the four there is nothing to choose besides VP9, and the empty list makes the
  // menu leave out the codec entry. Otherwise VP9 is listed without a flag of its own: h264 alone
  // gives Auto, VP9 and H264.
  if (!vp8 && !av1 && !h264 && !h265) return {};
  QList<TRadioMenu> out;
  out.append({autoLabel, "auto", preference});
  if (vp8) out.append({"VP8", "vp8", preference});
  out.append({"VP9", "vp9", preference});
  if (av1) out.append({"AV1", "av1", preference});
  if (h264) out.append({"H264", "h264", preference});
  if (h265) out.append({"H265", "h265", preference});
  return out;
}

Future<QList<TRadioMenu>> toolbarCodec(const DisplayMenuEnv& env) {
  if (!env.ffi) return Future<QList<TRadioMenu>>::ready({});
  return [](DisplayMenuEnv env) -> Task<QList<TRadioMenu>> {
    QPointer<FFI> ffi(env.ffi);
    const QString alternatives =
        co_await settledText(ffi->bridge().sessionAlternativeCodecs(ffi->sessionId), "codec alternatives");
    if (!ffi) co_return QList<TRadioMenu>{};
    const QString p =
        orEmpty(co_await settled(ffi->bridge().sessionGetOption(ffi->sessionId, "codec-preference"), "codec"));
    if (!ffi) co_return QList<TRadioMenu>{};
    QString label = env.tr("Auto");
    const auto& format = ffi->qualityMonitorModel->data.codecFormat;
    // The codec in use is added just while the choice is automatic, as in "Auto (VP9)"; before the
    // quality monitor has a format the label stays plain.
    if (p == "auto" && format && !format->isEmpty()) label += " (" + *format + ")";
    QString error;
    QList<TRadioMenu> out = codecRecords(alternatives, p, label, &error);
    if (!error.isEmpty()) qDebug().noquote() << "Show Codec Preference err=" + error;
    for (auto& r : out)
      r.onChanged = [ffi](std::optional<QString> value) {
        if (!value || !ffi) return;
        [](QPointer<FFI> ffi, QString value) -> Task<void> {
          try {
            // The preference is stored first and the session is then told to change codec; if
            // storing throws, the change is not requested.
            co_await ffi->bridge().sessionPeerOption(ffi->sessionId, "codec-preference", value);
            if (ffi) co_await ffi->bridge().sessionChangePreferCodec(ffi->sessionId);
          } catch (const std::exception& e) {
            qDebug().noquote() << "codec preference: " << e.what();
          }
        }(ffi, *value);
      };
    co_return out;
  }(env);
}

// ---- the menu ----

namespace {

TTextMenu divider() { return TTextMenu{QString(), {}, {}, true}; }

std::shared_ptr<TSubmenu> submenu(const QString& label, QList<TMenuEntry> children) {
  auto s = std::make_shared<TSubmenu>();
  s->child = label;
  s->children = std::move(children);
  return s;
}

// The custom scale row while the style is custom, an empty box otherwise; it grows in over
// 220 ms the first time it appears.
QWidget* customScaleArea(ToolbarSession* session, bool custom, bool animate, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  // The box is returned even when there is nothing to show, at height 0, so the entry takes its
  // place in the menu in either case.
  if (!custom || !session) {
    box->setFixedHeight(0);
    return box;
  }
  auto* controls = new CustomScaleControls(session, box);
  controls->setObjectName("customScale");
  lay->addWidget(controls);
  if (animate) {
    // Takes the full height from the controls, since the box is about to be limited to 0.
    const int h = controls->sizeHint().height();
    box->setMaximumHeight(0);
    auto* t = new QTimer(box);
    auto* clock = new QElapsedTimer;
    clock->start();
    QPointer<QMenu> menu(qobject_cast<QMenu*>(parent));
    QObject::connect(t, &QTimer::timeout, box, [box, t, clock, h, menu] {
      // Progress runs from 0 to 1 and is eased: at 110 ms x is 0.5 and eased 0.75, so a row 40
      // high already has 30.
      const double x = std::min(1.0, clock->elapsed() / 220.0);
      const double eased = 1 - (1 - x) * (1 - x);  // ease-out
      box->setMaximumHeight(int(std::lround(h * eased)));
      // The open popup does not follow its content by itself here, so it is refitted on each tick;
      // menu is null if the parent is not a QMenu.
      refitOpenMenu(menu);
      if (x >= 1) {
        t->stop();
        // Lifts the limit at the end so that the layout alone decides the height again.
        box->setMaximumHeight(QWIDGETSIZE_MAX);
        delete clock;
      }
    });
    t->start(16);
  }
  return box;
}

}  // namespace

DisplayMenu::DisplayMenu(DisplayMenuEnv env, QWidget* parent)
    : IconSubmenuButton(env.session, "assets/display.svg", env.tr("Display Settings"), {}, parent),
      env_(std::make_shared<DisplayMenuEnv>(std::move(env))),
      adjustor_(std::make_shared<ScreenAdjustor>(env_)),
      resolutions_(std::make_shared<ResolutionsMenuState>(env_, adjustor_)) {
  setObjectName("displayMenu");
  // The entries of the last build stay until the new values are in.
  disconnect(popup(), &QMenu::aboutToShow, this, nullptr);
  connect(popup(), &QMenu::aboutToShow, this, [this] { build(); });
  // The overflow decides whether the scroll styles get a callback, so an open menu is built again
  // when it changes. A closed one picks it up the next time it is shown.
  if (env_->canvas)
    connect(&env_->canvas->imageOverflow, &ObservableBase::changed, this, [this] {
      if (popup()->isVisible()) build();
    });
  // Gives the popup entries before it is first opened, since a build finishes later than the call
  // that starts it.
  build();
}

DisplayMenu::~DisplayMenu() { ++generation_; }

Future<void> DisplayMenu::build() { return buildTask(); }

void DisplayMenu::fill(const QList<TMenuEntry>& entries) { fillMenu(popup(), entries, env_->session); }

// After each wait both the menu and the session are tested, because either can be gone by then.
// Keep that pair after any wait added here, and add it above the generation check.
Task<void> DisplayMenu::buildTask() {
  // Overlapping builds are told apart by this number: if build 5 starts while 4 is waiting, 4
  // finds generation_ at 5 and ends without filling the popup.
  const int gen = ++generation_;
  QPointer<DisplayMenu> self(this);
  QPointer<FFI> ffi(env_->ffi);
  if (!ffi) co_return;
  // Keeps the environment alive across the waits even if the menu is destroyed; env below refers
  // to it.
  auto envHold = env_;
  resolutions_->readLocalResolution();
  // Has to come before canBeAdjusted, which reads the screen information this stores.
  co_await adjustor_->updateScreen();
  if (!self || !ffi) co_return;
  const DisplayMenuEnv& env = *envHold;
  const bool def = ffi->connType == ConnType::defaultConn;
  const QUuid sid = ffi->sessionId;
  auto rebuild = [self] {
    if (self) self->build();
  };

  const QString viewStyle = orEmpty(co_await settled(ffi->bridge().sessionGetViewStyle(sid), "view style"));
  if (!self || !ffi) co_return;
  const QList<TRadioMenu> styles = co_await toolbarViewStyle(env, rebuild);
  if (!self || !ffi) co_return;
  const QString scroll = orEmpty(co_await settled(ffi->bridge().sessionGetScrollStyle(sid), "scroll style"));
  if (!self || !ffi) co_return;
  // A missing or unreadable thickness counts as 100.
  const int thickness =
      (co_await settled(ffi->bridge().sessionGetEdgeScrollEdgeThickness(sid), "edge thickness")).value_or(100);
  if (!self || !ffi) co_return;
  const QList<TRadioMenu> quality = co_await toolbarImageQuality(env);
  if (!self || !ffi) co_return;
  const QList<TRadioMenu> codecs = co_await toolbarCodec(env);
  if (!self || !ffi) co_return;
  QList<TToggleMenu> cursor, toggles;
  if (def) cursor = co_await toolbarCursor(env);
  if (!self || !ffi) co_return;
  toggles = co_await toolbarDisplayToggle(env);
  // From here to fill there is no further wait, so members can be used directly and another build
  // cannot come in between.
  if (!self || !ffi || gen != self->generation_) co_return;

  QList<TMenuEntry> out;
  // 1. Adjust Window.
  if (adjustor_->canBeAdjusted(viewStyle)) {
    // The entry holds its own reference to the adjustor, so it does not depend on the menu when it
    // is clicked.
    std::shared_ptr<ScreenAdjustor> adj = adjustor_;
    out.append(TTextMenu{env.tr("Adjust Window"), [adj] { adj->doAdjustWindow(); }});
    out.append(divider());
  }
  // 2. View style.
  // The custom scale controls belong to the group, which keeps its divider below them.
  for (const auto& r : styles) out.append(r);
  const bool custom = viewStyle == "custom";
  // Grows in just on a change to custom from another known style. On the first build lastStyle_ is
  // empty and the row appears at full height; from "adaptive" to "custom" it is animated.
  // lastStyle_ must therefore be updated after this test.
  const bool animate = custom && lastStyle_ != "custom" && !lastStyle_.isEmpty();
  lastStyle_ = viewStyle;
  ToolbarSession* ts = env.session;
  // The row is made by a factory that gets the menu, so a new widget can be created for each fill
  // with that menu as its parent.
  out.append(TWidgetMenu{[ts, custom, animate](QMenu* menu) { return customScaleArea(ts, custom, animate, menu); }});
  out.append(divider());
  // 3. Scroll style.
  if (viewStyle == "original" || viewStyle == "custom") {
    // While the image does not overflow its view, the scroll entries are listed but get an empty
    // callback.
    const bool overflow = env.canvas && env.canvas->imageOverflow.get();
    QPointer<CanvasModel> canvas(env.canvas);
    // As with the view style, the session is written first, then the canvas updated, then the menu
    // built again; a failed write ends before both.
    auto setScroll = [ffi, canvas, rebuild](std::optional<QString> value) {
      if (!value || !ffi) return;
      [](QPointer<FFI> ffi, QPointer<CanvasModel> canvas, QString value, std::function<void()> rebuild) -> Task<void> {
        try {
          co_await ffi->bridge().sessionSetScrollStyle(ffi->sessionId, value);
        } catch (const std::exception& e) {
          qDebug().noquote() << "set scroll style: " << e.what();
          co_return;
        }
        if (canvas) co_await canvas->updateScrollStyle();
        rebuild();
      }(ffi, canvas, *value, rebuild);
    };
    // Choices that add or remove the thickness slider keep the menu open so that the rebuild shows
    // it in place. Under edge scrolling that holds for all three entries; otherwise ScrollEdge
    // stays open and the other two close.
    const bool edge = scroll == "scrolledge";
    auto entry = [&](const char* label, const char* value, bool closes) {
      TRadioMenu r{env.tr(label), value, scroll, overflow ? std::function<void(std::optional<QString>)>(setScroll)
                                                          : std::function<void(std::optional<QString>)>()};
      r.closeOnActivate = closes;
      out.append(r);
    };
    entry("ScrollAuto", "scrollauto", !edge);
    entry("Scrollbar", "scrollbar", !edge);
    entry("ScrollEdge", "scrolledge", false);
    if (edge) {
      out.append(TWidgetMenu{[ffi, canvas, thickness, rebuild](QMenu* menu) -> QWidget* {
        auto* holder = new QWidget(menu);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(12, 4, 12, 4);
        // Each slider change is written at once. The canvas follows after the session has taken
        // the value, so a failed write leaves the old thickness in use.
        auto* slider = new EdgeThicknessControl(thickness, [ffi, canvas, rebuild](double x) {
          if (!ffi) return;
          const int t = int(std::lround(x));
          [](QPointer<FFI> ffi, QPointer<CanvasModel> canvas, int t) -> Task<void> {
            try {
              co_await ffi->bridge().sessionSetEdgeScrollEdgeThickness(ffi->sessionId, t);
            } catch (const std::exception& e) {
              qDebug().noquote() << "edge thickness: " << e.what();
              co_return;
            }
            if (canvas) canvas->updateEdgeScrollEdgeThickness(t);
          }(ffi, canvas, t);
        }, holder);
        slider->setObjectName("edgeThickness");
        row->addWidget(slider);
        return holder;
      }});
    }
    out.append(divider());
  }
  // 4. Image quality.
  {
    QList<TMenuEntry> children;
    for (const auto& r : quality) children.append(r);
    out.append(submenu(env.tr("Image Quality"), children));
  }
  // 5. Codec.
  if (!codecs.isEmpty()) {
    QList<TMenuEntry> children;
    for (const auto& r : codecs) children.append(r);
    out.append(submenu(env.tr("Codec"), children));
  }
  if (def) {
    // 6. Resolutions, 7. virtual displays.
    resolutions_->setGroupValue();
    // A missing list of entries means no resolution submenu at all, not an empty one.
    if (auto res = resolutions_->entries()) out.append(submenu(env.tr("Resolution"), *res));
    if (showVirtualDisplayMenu(env)) out.append(submenu(env.tr("Virtual display"), virtualDisplayMenuChildren(env)));
    // 8. Cursor toggles.
    if (!cursor.isEmpty()) {
      out.append(divider());
      for (const auto& t : cursor) out.append(t);
    }
  }
  // 9, 10. Display toggles.
  out.append(divider());
  for (const auto& t : toggles) out.append(t);
  // 11. Privacy mode.
  if (def && ffi->ffiModel->keyboard() && ffi->ffiModel->pi.features.privacyMode) {
    const QList<TToggleMenu> privacy = toolbarPrivacyMode(privacyModeState(env), env);
    // A single mode goes straight into the menu, several go into a submenu of their own, and none
    // adds neither entry nor divider.
    if (privacy.size() == 1) {
      out.append(privacy.first());
    } else if (privacy.size() > 1) {
      out.append(divider());
      QList<TMenuEntry> children;
      for (const auto& t : privacy) children.append(t);
      out.append(submenu(env.tr("Privacy mode"), children));
    }
  }
  // 12. Plugin entries.
  if (def && env.pluginEntries)
    for (const auto& e : env.pluginEntries()) out.append(e);

  // The popup is changed just here, and built is emitted afterwards so that listeners find the new
  // entries.
  fill(out);
  ++builds_;
  emit built();
}

// ---- ViewStyleUpdater ----

ViewStyleUpdater::ViewStyleUpdater(QWidget* view, CanvasModel* canvas, InputModel* input, QObject* parent)
    : QObject(parent ? parent : view), view_(view), canvas_(canvas), input_(input) {
  if (view) view->installEventFilter(this);
}

// Watches without consuming: returning false lets the view handle its resize as usual.
bool ViewStyleUpdater::eventFilter(QObject* o, QEvent* e) {
  if (o == view_ && e->type() == QEvent::Resize) onConstraints(static_cast<QResizeEvent*>(e)->size());
  return false;
}

// Collects a burst of sizes into one update. last_ is stored before pending_ is tested, so the
// queued run sees the newest size: 800x600, 810x600 and 820x600 in one go give a single update
// with 820x600. Non-finite and repeated sizes are ignored.
void ViewStyleUpdater::onConstraints(QSizeF size) {
  if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return;
  if (last_ && *last_ == size) return;
  last_ = size;
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the work, so a resize caused by the update can queue another run.
    pending_ = false;
    if (!view_ || !last_) return;
    ++updates_;
    const QSizeF size = *last_;
    QPointer<ViewStyleUpdater> self(this);
    if (canvas_) {
      // The input model learns the size after the canvas has finished its view style; without a
      // canvas it is told directly below.
      canvas_->updateViewStyle().future().then(this, [self, size](const Future<void>&) {
        if (self && self->input_) self->input_->updateImageViewSize(size);
      });
    } else if (input_) {
      input_->updateImageViewSize(size);
    }
  });
}

// ---- custom image quality ----

// ---- the application's environment ----

DisplayMenuEnv displayMenuEnv(AppInstance& app, RemotePage& page, ToolbarSession* session) {
  // The callbacks below hold the application as a plain pointer, so it has to outlive the
  // environment. The page is held through a QPointer, because it can close while a callback is
  // still stored.
  AppInstance* a = &app;
  DisplayMenuEnv env;
  env.ffi = &page.ffi();
  env.session = session;
  // Null when the page has no session view; the users of canvas test for that.
  env.canvas = page.sessionView() ? page.sessionView()->canvas : nullptr;
  env.registry = &app.registry();
  env.translate = [a](const QString& k) { return kestrune::translate(*a, k); };
  env.invokeWindow = page.ffi().services().invokeWindow;
  env.windowId = app.windowId();
  env.windowFrame = [a](int id) -> std::optional<QRectF> { return a->host().windowHub().frame(id); };
  env.setWindowFrame = [a](int id, const QRectF& f) { a->host().windowHub().setFrame(id, f); };
  QPointer<RemotePage> pg(&page);
  // The whole window's content: the edges added to the display include the tab bar.
  env.viewSize = [pg]() -> QSizeF { return pg ? QSizeF(pg->window()->size()) : QSizeF(); };
  env.isFullscreen = [a] { return a->stateGlobal().fullscreen.get(); };
  env.setFullscreen = [session](bool on) {
    if (session) session->setFullscreen(on);
  };
  env.setMaximized = [a](bool on) { a->stateGlobal().setMaximized(on); };
  env.screenRects = [a] {
    QList<QRect> out;
    for (const auto& s : a->host().screenInfo().screens()) out.append(s.frame.toRect());
    return out;
  };
  env.currentScreenFrame = [a]() -> std::optional<QRectF> {
    const auto s = a->host().screenInfo().screenOfWindow(a->windowId());
    // A scale factor of 0 or less is taken to mean that no screen was found for the window.
    if (s.scaleFactor <= 0) return std::nullopt;
    return s.frame;
  };
  env.msgBox = [pg](const QString& type, const QString& title, const QString& text, const QString& link) {
    if (!pg || !pg->ffi().ui()) return;
    MsgBoxRequest r;
    r.sessionId = pg->ffi().sessionId;
    r.type = type;
    r.title = title;
    r.text = text;
    r.link = link;
    pg->ffi().ui()->msgBox(r);
  };
  env.customImageQualityDialog = [a, pg] {
    // The returned future is dropped on purpose: nothing here waits for the dialog to close.
    if (pg) (void)customImageQualityDialog(pg->ffi(), &a->registry(), pg->dialogs().dialogManager());
  };
  // Copied, so that the plugin entries can be listed without reaching for the page.
  const QString peer = page.peerId();
  env.pluginEntries = [a, peer]() -> QList<TMenuEntry> {
    if (!a->globalModels) return {};
    return pluginMenuEntries(a->globalModels->plugins, peer);
  };
  env.lastResolution = [a](const QString& peer, int d) { return a->stateGlobal().getLastResolutionGroupValue(peer, d); };
  env.setLastResolution = [a](const QString& peer, int d, std::optional<QString> v) {
    a->stateGlobal().setLastResolutionGroupValue(peer, d, std::move(v));
  };
  return env;
}

}  // namespace kestrune::toolbar
