/*
 * Provides controls for the settings pages: image quality and frame rate, trackpad speed, server
 * configuration buttons and a rotating button. The sliders work on whole steps that are converted
 * to real values, while the exact value is kept apart, so a value between two steps is not rounded
 * by merely being shown. User changes go through debouncers to the setter callbacks, and signals
 * are blocked when code moves a slider, so that the move is not taken for user input. The server
 * buttons exchange text with the clipboard and leave checking and storing to importConfig.
 */
#include "common/setting_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "bridge/kestrune_impl.h"
#include "common/helpers.h"
#include "common/msgbox.h"
#include "common/options.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

// Pairs a label with its option key. The keys mix dashes and underscores, so respelling one to
// match its neighbours would make it a different key.
QList<QPair<QString, QString>> otherDefaultSettings() {
  return {
      {"View Mode", "view_only"},
      {"show_monitors_tip", "show_monitors_toolbar"},
      {"Collapse toolbar", "collapse_toolbar"},
      {"Show remote cursor", "show_remote_cursor"},
      {"Follow remote cursor", "follow_remote_cursor"},
      {"Follow remote window focus", "follow_remote_window"},
      {"Zoom cursor", "zoom-cursor"},
      {"Show quality monitor", "show_quality_monitor"},
      {"Mute", "disable_audio"},
      {"Enable file copy and paste", "enable-file-copy-paste"},
      {"Disable clipboard", "disable_clipboard"},
      {"Lock after session end", "lock_after_session_end"},
      {"Privacy mode", "privacy_mode"},
      {"True color (4:4:4)", "i444"},
      {"Reverse mouse wheel", "reverse_mouse_wheel"},
      {"swap-left-right-mouse", "swap-left-right-mouse"},
      {"Show displays as individual windows", "displays_as_individual_windows"},
      {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
      {"Keep terminal sessions on disconnect", "terminal-persistent"},
  };
}

// ---- image quality and frame rate ----

namespace {

// A slider over discrete values from..to in `steps` divisions: its position is the step.
struct Steps {
  double from, to;
  int steps;
  // For kQuality, at(8) is 10 + 90 * 8 / 18 = 50.
  double at(int i) const { return from + (to - from) * i / steps; }
  // Rounds to the nearest step: 52 on kQuality gives 42 * 18 / 90 = 8.4, so step 8. Values outside
  // the range land on the first or last step. Both steps and the distance from..to must be
  // non-zero.
  int index(double v) const { return std::clamp(int(std::lround((v - from) * steps / (to - from))), 0, steps); }
};
// The step counts give even distances: 5 for kQuality, 10 for kQualityMore and 5 for kFps.
// Changing a limit without its count would produce odd values.
constexpr Steps kQuality{10, 100, 18}, kQualityMore{10, 2000, 199}, kFps{5, 120, 23};

QSlider* stepSlider(const Steps& s, double value, bool enabled, const char* name, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QString::fromLatin1(name));
  // The range must be set before the value: a new QSlider ends at 99 and would cut higher steps of
  // kQualityMore.
  slider->setRange(0, s.steps);
  slider->setPageStep(1);
  slider->setValue(s.index(value));
  slider->setEnabled(enabled);
  slider->setMinimumWidth(180);
  return slider;
}

}  // namespace

namespace {
// Values outside their limits start at their defaults.
double startQuality(double v, bool more) { return v < 10 || v > (more ? 2000 : 100) ? kQualityDefault : v; }
// The limits themselves are valid: 5 and 120 are kept, while 4 and 121 start at kFpsDefault.
double startFps(double v) { return v < 5 || v > 120 ? kFpsDefault : v; }
}  // namespace

CustomImageQualityWidget::CustomImageQualityWidget(Setter fpsSetter, Setter qualitySetter, bool showFps,
                                                   bool showMoreQuality, double initialFps, double initialQuality,
                                                   const TranslateFn& tr, QWidget* parent)
    : QWidget(parent),
      fpsSetter_(std::move(fpsSetter)),
      qualitySetter_(std::move(qualitySetter)),
      qualityDebounce_(1000, startQuality(initialQuality, showMoreQuality),
                       [this](const double& v) {
                         // Uses the member, since the constructor parameter has been moved from.
                         // An empty setter makes this a no-op.
                         if (qualitySetter_) qualitySetter_(v);
                       }),
      fpsDebounce_(1000, startFps(initialFps), [this](const double& v) {
        if (fpsSetter_) fpsSetter_(v);
      }) {
  setObjectName(QStringLiteral("customImageQualityWidget"));
  // Taken from the debouncers, whose start values have passed the range check: 150 stays 150 with
  // showMoreQuality, but becomes kQualityDefault without it.
  const double quality = qualityDebounce_.value(), fps = fpsDebounce_.value();
  more_ = quality > 100;
  const auto t = [&tr](const char* k) { return tr ? tr(QString::fromLatin1(k)) : QString::fromLatin1(k); };

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto* qRow = new QHBoxLayout;
  // An empty setter disables the slider, which then only displays the value.
  qualitySlider_ = stepSlider(more_ ? kQualityMore : kQuality, quality, bool(qualitySetter_), "quality", this);
  qualityText_ = plainLabel(this);
  qualityText_->setObjectName(QStringLiteral("qualityText"));
  qualityText_->setMinimumWidth(52);
  qRow->addWidget(qualitySlider_, 1);
  qRow->addWidget(qualityText_);
  qRow->addWidget(plainLabel(t("Bitrate"), this));
  if (showMoreQuality) {
    moreBox_ = new QCheckBox(t("More"), this);
    moreBox_->setObjectName(QStringLiteral("more"));
    // Set before the signal is connected, so building the widget does not run onMoreChanged.
    moreBox_->setChecked(more_);
    moreBox_->setEnabled(bool(qualitySetter_));
    connect(moreBox_, &QCheckBox::toggled, this, [this](bool on) { onMoreChanged(on); });
    qRow->addWidget(moreBox_);
  }
  col->addLayout(qRow);
  // The scale is chosen when the slider moves and not when connecting, because more_ can change in
  // between.
  connect(qualitySlider_, &QSlider::valueChanged, this,
          [this](int i) { setQuality((more_ ? kQualityMore : kQuality).at(i)); });
  if (showFps) {
    auto* fRow = new QHBoxLayout;
    fpsSlider_ = stepSlider(kFps, fps, bool(fpsSetter_), "fps", this);
    fpsText_ = plainLabel(QString::number(std::lround(fps)), this);
    fpsText_->setObjectName(QStringLiteral("fpsText"));
    fpsText_->setMinimumWidth(52);
    fRow->addWidget(fpsSlider_, 1);
    fRow->addWidget(fpsText_);
    fRow->addWidget(plainLabel(t("FPS"), this));
    col->addLayout(fRow);
    connect(fpsSlider_, &QSlider::valueChanged, this, [this](int i) { setFps(kFps.at(i)); });
  }
  // The quality label was created without a text; this fills it.
  showQuality();
}

void CustomImageQualityWidget::showQuality() {
  const Steps& s = more_ ? kQualityMore : kQuality;
  // Without the blocker, moving the slider would feed the rounded step back as a new value. A
  // quality of 53 sits at step 9, which stands for 55; setQuality(55) would then replace the 53
  // that the label should show.
  const QSignalBlocker block(qualitySlider_);
  qualitySlider_->setRange(0, s.steps);
  if (s.at(qualitySlider_->value()) != quality()) qualitySlider_->setValue(s.index(quality()));
  qualityText_->setText(QStringLiteral("%1%").arg(std::lround(quality())));
}

void CustomImageQualityWidget::setQuality(double v) {
  qualityDebounce_.setValue(v);
  showQuality();
}

void CustomImageQualityWidget::setFps(double v) {
  fpsDebounce_.setValue(v);
  // The label exists only when the frame rate row was asked for.
  if (fpsText_) fpsText_->setText(QString::number(std::lround(v)));
}

void CustomImageQualityWidget::onMoreChanged(bool on) {
  // Must be set before showQuality, which picks the scale by it.
  more_ = on;
  double q = quality();
  // The narrow scale ends at 100, so 500 drops to 100 when the box is cleared. Values up to 100
  // survive the change in both directions.
  if (!on && q > 100) q = 100;
  qualityDebounce_.setValue(q);
  showQuality();
}

CustomImageQualityWidget* customImageQualityWidget(CustomImageQualityWidget::Setter fpsSetter,
                                                   CustomImageQualityWidget::Setter qualitySetter, bool showFps,
                                                   bool showMoreQuality, double initialFps, double initialQuality,
                                                   const TranslateFn& tr) {
  return new CustomImageQualityWidget(std::move(fpsSetter), std::move(qualitySetter), showFps, showMoreQuality,
                                      initialFps, initialQuality, tr);
}

CustomImageQualityWidget* customImageQualitySetting(AppInstance& app) {
  AppInstance* a = &app;
  // With an unbound core the widget still appears, showing the defaults with its sliders disabled.
  KestruneImpl* core = app.platformFFI().isBound() ? &app.platformFFI().bind() : nullptr;
  const auto read = [core](const char* key, double fallback) {
    if (!core) return fallback;
    bool ok = false;
    const double v = core->mainGetUserDefaultOption(QString::fromLatin1(key)).toDouble(&ok);
    // A stored text that is empty or not a number falls back to the default.
    return ok ? v : fallback;
  };
  const auto setter = [a, core](const char* key) -> CustomImageQualityWidget::Setter {
    const QString k = QString::fromLatin1(key);
    // A fixed option gets an empty setter, which in turn disables its slider.
    if (!core || isOptionFixed(*a, k)) return {};
    return [core, k](double v) { (void)core->mainSetUserDefaultOption(k, decimalText(v)); };
  };
  return customImageQualityWidget(setter("custom-fps"), setter("custom_image_quality"), true, true,
                                  read("custom-fps", kFpsDefault), read("custom_image_quality", kQualityDefault),
                                  [a](const QString& k) { return translate(*a, k); });
}

// ---- trackpad speed ----

namespace {
// In steps of 10 this range makes exactly 100 slider positions, 0 to 99: 10 + 10 * 99 = 1000. The
// slider code relies on that.
constexpr int kTrackpadMin = 10, kTrackpadMax = 1000;
}

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, std::function<void(int)> onDebouncer,
                                         QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      onDebouncer_(std::move(onDebouncer)),
      debouncerSpeed_(1000, value_->value, [this](const int& v) { if (onDebouncer_) onDebouncer_(v); }) {
  // The value object is shared with the creator and must not be null, as the initializers already
  // read it. They do so through the member, which therefore has to be declared before the
  // debouncer.
  setObjectName(QStringLiteral("trackpadSpeed"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("trackpadSpeedSlider"));
  slider_->setRange(0, 99);
  slider_->setPageStep(1);
  slider_->setMinimumWidth(260);
  // Adding 5 rounds to the nearest position: 57 gives 52 / 10 = 5, which stands for 60, and 54
  // gives 49 / 10 = 4, which stands for 50.
  slider_->setValue(std::clamp((value_->value - kTrackpadMin + 5) / 10, 0, 99));
  field_ = new QLineEdit(QString::number(value_->value), this);
  field_->setObjectName(QStringLiteral("trackpadSpeedField"));
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  row->addWidget(slider_, 1);
  row->addWidget(field_);
  row->addWidget(plainLabel(QStringLiteral("%"), this));
  // Connected after the first setValue, so opening the control does not overwrite an exact value
  // with a rounded one.
  connect(slider_, &QSlider::valueChanged, this, [this](int i) { update(kTrackpadMin + 10 * i); });
  connect(field_, &QLineEdit::returnPressed, this, &TrackpadSpeedWidget::submit);
}

void TrackpadSpeedWidget::submit() {
  bool ok = false;
  const int v = field_->text().trimmed().toInt(&ok);
  // Text that is no integer, or too large for an int, leaves the value unchanged and the typed
  // text in place.
  if (ok) update(v);
}

void TrackpadSpeedWidget::update(int speed) {
  // The shared value changes at once and is kept within 10 to 1000; only the callback is delayed
  // by the debouncer.
  value_->value = std::clamp(speed, kTrackpadMin, kTrackpadMax);
  field_->setText(QString::number(value_->value));
  {
    // A typed 57 puts the slider at the position for 60. If its signal got through, it would call
    // update(60) and lose the 57.
    const QSignalBlocker block(slider_);
    slider_->setValue(std::clamp((value_->value - kTrackpadMin + 5) / 10, 0, 99));
  }
  if (onDebouncer_) debouncerSpeed_.setValue(value_->value);
}

// ---- server configuration ----

QList<QWidget*> ServerConfigImportExportWidgets(const ServerConfigFields& fields, const ServerConfigErrors& errors,
                                                const ServerConfigBackend& backend) {
  const auto tr = [&backend](const char* k) {
    return backend.translate ? backend.translate(QString::fromLatin1(k)) : QString::fromLatin1(k);
  };
  // The buttons are created without a parent, so the caller has to place them in a layout or
  // otherwise own them.
  auto* exportButton = new QPushButton;
  exportButton->setObjectName(QStringLiteral("exportServerConfig"));
  exportButton->setText(QStringLiteral("\u21E1"));
  exportButton->setToolTip(plainToolTip(tr("Export Server Config")));
  QObject::connect(exportButton, &QPushButton::clicked, exportButton, [fields, backend, tr] {
    // A field that is null or already destroyed exports as empty. The texts come from the dialog
    // as it stands, whether stored or not.
    const auto text = [](const QPointer<QLineEdit>& e) { return e ? e->text().trimmed() : QString(); };
    ServerConfig config(text(fields.idServer), text(fields.relayServer), text(fields.apiServer), text(fields.key));
    const QString encoded = config.encode();
    qDebug().noquote() << QStringLiteral("ServerConfig export: ") + encoded;
    QApplication::clipboard()->setText(encoded);
    if (backend.toast) backend.toast(tr("Export server configuration successfully"));
  });
  auto* importButton = new QPushButton;
  importButton->setObjectName(QStringLiteral("importServerConfig"));
  importButton->setText(QStringLiteral("\u21E3"));
  importButton->setToolTip(plainToolTip(tr("Import server config")));
  // The captures are copies because a click comes after this function has returned. The Obs
  // targets inside errors must still exist at that time.
  QObject::connect(importButton, &QPushButton::clicked, importButton, [fields, errors, backend] {
    const QString text = QApplication::clipboard()->text();
    (void)importConfig(backend, fields, errors, text);
  });
  return {importButton, exportButton};
}

// ---- rotation ----

AnimatedRotationWidget::AnimatedRotationWidget(std::function<void()> onPressed, std::function<void(bool)> onHover,
                                               QWidget* child, QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)), child_(child),
      spin_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("animatedRotation"));
  setCursor(Qt::PointingHandCursor);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (child_) {
    // The layout still gives the hidden child its size, which paintEvent uses for the picture.
    l->addWidget(child_);
    // Drawn turned by this control; the child itself only gives the picture.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    child_->setAttribute(Qt::WA_DontShowOnScreen);
  }
  spin_->setDuration(200);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // The angle is kept in a member so that paintEvent can draw it and a new click can continue
    // from it.
    angle_ = v.toDouble();
    update();
  });
}

void AnimatedRotationWidget::enterEvent(QEnterEvent* e) {
  if (onHover_) onHover_(true);
  QWidget::enterEvent(e);
}
void AnimatedRotationWidget::leaveEvent(QEvent* e) {
  if (onHover_) onHover_(false);
  QWidget::leaveEvent(e);
}
void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* e) {
  // A press that is dragged off the control and released outside does not count as a click.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  QPointer<AnimatedRotationWidget> self(this);
  // A hidden control skips the animation, but onPressed_ below still runs.
  if (isVisible()) {
    ++turns_;
    spin_->stop();
    // Starts from the current angle, so a second click during a turn does not jump: at 200 degrees
    // it runs on from 200 to 720.
    spin_->setStartValue(angle_);
    spin_->setEndValue(360.0 * turns_);
    spin_->start();
  }
  if (onPressed_) onPressed_();
}
void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  if (!child_) return;
  // The child's picture without its window background: only the glyph turns, on our own.
  const qreal dpr = devicePixelRatioF();
  // Made in device pixels to stay sharp on scaled screens: a 24 by 24 child at ratio 2 needs 48 by
  // 48. Setting the ratio on the pixmap lets the child draw in its usual coordinates.
  QPixmap pm(child_->size() * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  child_->render(&pm, QPoint(), QRegion(), QWidget::DrawChildren);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The origin moves to the centre first, so that the rotation turns about the middle and not
  // about the top left corner.
  p.translate(width() / 2.0, height() / 2.0);
  // The angle grows by 360 with each click; the remainder keeps the drawn one within a single
  // turn, so 720 draws as 0.
  p.rotate(std::fmod(angle_, 360.0));
  // Half the logical size is taken off to centre the picture: 48 pixels at ratio 2 start at -12.
  p.drawPixmap(QPointF(-pm.width() / pm.devicePixelRatio() / 2.0, -pm.height() / pm.devicePixelRatio() / 2.0), pm);
}

}  // namespace kestrune
