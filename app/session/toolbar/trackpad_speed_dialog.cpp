#include "session/toolbar/trackpad_speed_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "models/ffi.h"
#include "models/input_model.h"
#include "runtime/task.h"

namespace kestrune {

Future<void> trackpadSpeedDialog(FFI& ffi, InputModel* input, OverlayDialogManager& dm) {
  const int start = input ? input->trackpadSpeed : 100;
  auto value = std::make_shared<int>(start);
  QPointer<OverlayDialogManager> mgr(&dm);
  auto closed = msgBoxCommon(
      dm, "Trackpad speed",
      [value]() -> QWidget* {
        auto* w = new QWidget;
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        auto* slider = new QSlider(Qt::Horizontal, w);
        slider->setObjectName("trackpadSpeed");
        slider->setRange(kTrackpadSpeedMin, kTrackpadSpeedMax);
        slider->setValue(*value);
        slider->setMinimumWidth(300);
        auto* label = new QLabel(QString("%1%").arg(*value), w);
        label->setMinimumWidth(48);
        QObject::connect(slider, &QSlider::valueChanged, label, [value, label](int v) {
          *value = v;
          label->setText(QString("%1%").arg(v));
        });
        row->addWidget(slider, 1);
        row->addWidget(label);
        return w;
      },
      [mgr]() -> QList<QWidget*> {
        auto* close = dialogButton("Close", [mgr] {
          if (mgr) mgr->dismissAll();
        }, mgr ? mgr->env().translate : TranslateFn());
        close->setObjectName("Close");
        return {close};
      });
  QPointer<FFI> session(&ffi);
  QPointer<InputModel> in(input);
  return [](Future<std::optional<bool>> closed, QPointer<FFI> session, QPointer<InputModel> in, int start,
            std::shared_ptr<int> value, QPointer<OverlayDialogManager> mgr) -> Task<void> {
    try {
      co_await closed;
    } catch (const std::exception&) {
      co_return;  // there was no layer to show it in
    }
    if (mgr) mgr->dismissAll();
    const int v = *value;
    if (!session || v == start || v < kTrackpadSpeedMin || v > kTrackpadSpeedMax) co_return;
    co_await session->bridge().sessionSetTrackpadSpeed(session->sessionId, v);
    if (in) co_await in->updateTrackpadSpeed();
  }(closed, session, in, start, value, mgr);
}

}  // namespace kestrune
