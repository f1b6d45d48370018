/*
 * Shows the custom quality dialog and carries its values to the session. The route, the peer's
 * version and the stored options are gathered first, and give the limits and the starting values
 * of the sliders. Slider changes and the Close button then go through setCustomValues, which
 * records in one shared CustomValues what has been sent. The session and the dialog manager may
 * vanish during a wait, so they are tested again before further use.
 */
#include "session/toolbar/custom_quality_dialog.h"

#include <QDebug>
#include <QPointer>
#include <QPushButton>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/setting_controls.h"
#include "common/shared_state.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

// What the sliders hold and what reached the session.
struct CustomValues {
  double quality = kQualityDefault, fps = kFpsDefault;
  bool showFps = true;
  bool qualitySent = false, fpsSent = false;
  // The sliders while shown: Close sends a value they have not sent yet.
  QPointer<CustomImageQualityWidget> widget;
};

// An absent value means "not changed", yet one that was never sent is sent too: a first change of
// fps to 30 sends 30 and then the starting quality. Each flag is set before its wait, so an
// overlapping call does not send the starting value again. Fractions are cut off by the conversion
// to int.
Task<void> setCustomValues(QPointer<FFI> ffi, std::shared_ptr<CustomValues> v, std::optional<double> quality,
                           std::optional<double> fps) {
  qInfo().noquote() << QStringLiteral("setCustomValues quality:%1, fps:%2")
                           .arg(quality ? QString::number(*quality) : QStringLiteral("null"),
                                fps ? QString::number(*fps) : QStringLiteral("null"));
  if (!ffi) co_return;
  const QUuid sid = ffi->sessionId;
  if (quality) {
    v->quality = *quality;
    v->qualitySent = true;
    co_await ffi->bridge().sessionSetCustomImageQuality(sid, int(*quality));
  }
  if (fps && ffi) {
    v->fps = *fps;
    v->fpsSent = true;
    co_await ffi->bridge().sessionSetCustomFps(sid, int(*fps));
  }
  if (!v->qualitySent && ffi) {
    v->qualitySent = true;
    co_await ffi->bridge().sessionSetCustomImageQuality(sid, int(v->quality));
  }
  if (v->showFps && !v->fpsSent && ffi) {
    v->fpsSent = true;
    co_await ffi->bridge().sessionSetCustomFps(sid, int(v->fps));
  }
}

void logFailure(const Future<void>& f) {
  if (f.hasError()) qWarning().noquote() << QStringLiteral("setCustomValues failed: ") + QString::fromStdString(f.errorText());
}

}  // namespace

// On a public server the limit is lifted just when direct is present and empty; an unknown route
// counts as limited. Without that limit, a 1.2.1 peer gets the fps slider but not the higher
// quality range.
CustomQualityLimits customQualityLimits(bool publicServer, const std::optional<QString>& direct,
                                        const std::function<bool(const QString&)>& peerOlder) {
  const bool limitedRoute = publicServer && !(direct && direct->isEmpty());
  CustomQualityLimits l;
  l.showFps = !(limitedRoute || peerOlder(QStringLiteral("1.2.0")));
  l.showMoreQuality = !(limitedRoute || peerOlder(QStringLiteral("1.2.2")));
  return l;
}

// A value out of range is replaced by the default, not clamped: 150 is kept when more is allowed
// and otherwise becomes kQualityDefault. The bounds themselves are valid.
double initialCustomQuality(const std::optional<QList<int32_t>>& stored, bool more) {
  const double q = stored && !stored->isEmpty() ? double(stored->first()) : kQualityDefault;
  return q < 10 || q > (more ? 2000 : 100) ? kQualityDefault : q;
}

// Spaces around the number are accepted, so " 60 " gives 60, while "3", "abc" or no value give the
// default.
double initialCustomFps(const std::optional<QString>& stored) {
  bool ok = false;
  const double f = stored ? stored->trimmed().toDouble(&ok) : 0;
  return !ok || f < 5 || f > 120 ? kFpsDefault : f;
}

Future<void> customImageQualityDialog(FFI& ffi, const Registry* registry, OverlayDialogManager& dm) {
  std::optional<QString> direct;
  // A missing entry or the invalid marker leaves direct unset, meaning unknown.
  if (registry)
    if (auto ct = registry->tryFind<ConnectionType>(ConnectionTypeState::tag(ffi.id)))
      if (ct->direct.get() != QLatin1String(ConnectionType::kInvalid)) direct = ct->direct.get();
  return [](QPointer<FFI> ffi, std::optional<QString> direct, QPointer<OverlayDialogManager> mgr) -> Task<void> {
    KestruneImpl& core = ffi->bridge();
    const QString version = ffi->ffiModel->pi.version;
    // Stays false if the question fails, so no route limit is applied then.
    bool publicServer = false;
    try {
      publicServer = co_await core.mainIsUsingPublicServer();
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("main_is_using_public_server failed: ") + QString::fromUtf8(e.what());
    }
    if (!ffi || !mgr) co_return;
    const int64_t peer = core.versionToNumber(version);
    const CustomQualityLimits limits =
        customQualityLimits(publicServer, direct, [&](const QString& v) { return peer < core.versionToNumber(v); });
    // A failed read leaves these empty and the defaults step in; a quality read before the failure
    // is kept.
    std::optional<QList<int32_t>> storedQuality;
    std::optional<QString> storedFps;
    try {
      storedQuality = co_await core.sessionGetCustomImageQuality(ffi->sessionId);
      storedFps = co_await core.sessionGetOption(ffi->sessionId, QStringLiteral("custom-fps"));
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("reading the custom image quality failed: ") + QString::fromUtf8(e.what());
    }
    if (!ffi || !mgr) co_return;
    auto v = std::make_shared<CustomValues>();
    v->quality = initialCustomQuality(storedQuality, limits.showMoreQuality);
    v->fps = initialCustomFps(storedFps);
    v->showFps = limits.showFps;
    const TranslateFn tr = mgr->env().translate;
    auto closed = msgBoxCommon(
        *mgr, QStringLiteral("Custom Image Quality"),
        [ffi, v, limits, tr]() -> QWidget* {
          auto setFps = [ffi, v](double fps) { Future<void>(setCustomValues(ffi, v, std::nullopt, fps)).then(logFailure); };
          auto setQuality = [ffi, v](double q) { Future<void>(setCustomValues(ffi, v, q, std::nullopt)).then(logFailure); };
          v->widget = customImageQualityWidget(setFps, setQuality, limits.showFps, limits.showMoreQuality, v->fps,
                                               v->quality, tr);
          return v->widget.data();
        },
        [ffi, v, mgr, tr]() -> QList<QWidget*> {
          // A change the widget has not reported yet is picked up here. Otherwise both values stay
          // absent, and setCustomValues sends just what never went out. The dialog closes after
          // sending has ended, even if it failed.
          auto* close = dialogButton(QStringLiteral("Close"), [ffi, v, mgr] {
            std::optional<double> quality, fps;
            if (v->widget && v->widget->isPending()) {
              quality = v->widget->quality();
              if (v->showFps) fps = v->widget->fps();
            }
            Future<void>(setCustomValues(ffi, v, quality, fps)).then([mgr](const Future<void>& f) {
              logFailure(f);
              if (mgr) mgr->dismissAll();
            });
          }, tr);
          close->setObjectName(QStringLiteral("Close"));
          return {close};
        });
    try {
      co_await closed;
    } catch (const std::exception&) {
      // There was no layer to show it in.
    }
  }(QPointer<FFI>(&ffi), direct, QPointer<OverlayDialogManager>(&dm));
}

}  // namespace kestrune
