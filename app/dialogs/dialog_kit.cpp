/*
 * Gives the dialogs their common ground: an environment that ties them to one app instance, and
 * small builders for alerts, columns, title rows, icons and a progress bar. The environment holds
 * callbacks rather than values, so login state and options are looked up when a dialog asks, not
 * when the environment is made. Icons are drawn as vector strokes at the wanted size; the icon
 * label repaints them when the theme changes, and the title row is built on that label.
 */
#include "dialogs/dialog_kit.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "common/dialog_widgets.h"
#include "common/error_toast.h"
#include "common/msgbox.h"
#include "common/options.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "models/user_model.h"
#include "windows/instance_env.h"

namespace kestrune {

// The callbacks keep a plain pointer to `app`, so the instance has to outlive each copy of the
// environment. `core` is set only when the platform side is already bound; a later bind does not
// reach an environment made before it.
DialogsEnv dialogsEnvFor(AppInstance& app) {
  AppInstance* a = &app;
  DialogsEnv env;
  if (app.platformFFI().isBound()) env.core = &app.platformFFI().bind();
  env.dm = &windowDialogManager(app);
  env.isCustomClient = [a] { return a->isCustomClient(); };
  env.isOptionFixed = [a](const QString& key) {
    try {
      return isOptionFixed(*a, key);
    } catch (const std::exception& e) {
      // A failed query counts as "not fixed": the exception is logged and stops here instead of
      // passing through the dialog that asked.
      qWarning().noquote() << QStringLiteral("main_is_option_fixed failed: ") + QString::fromUtf8(e.what());
      return false;
    }
  };
  const DialogEnv de = dialogEnvFor(app);
  env.toast = [de](const QString& text, bool error) {
    if (error)
      showErrorToast(de, text);
    else
      showToast(de, text);
  };
  // Each call makes a fresh backend and adds the two account callbacks to it. Both look up
  // globalFFI and its userModel when they run, as either can be null; userLoggedIn then answers
  // false and logOut does nothing.
  env.serverConfigBackend = [a] {
    ServerConfigBackend b = serverConfigBackendFor(*a);
    b.userLoggedIn = [a] { return a->globalFFI && a->globalFFI->userModel && a->globalFFI->userModel->isLogin(); };
    // Signed out of the server the user signed in to; the dialog does not wait for it.
    b.logOut = [a](const QString& oldApiServer) {
      if (a->globalFFI && a->globalFFI->userModel) (void)a->globalFFI->userModel->logOut(oldApiServer);
    };
    return b;
  };
  return env;
}

// Only builds the dialog: it is neither shown nor given a parent here, so both are left to the
// caller.
CustomAlertDialog* alert(QWidget* title, QWidget* content, QList<QWidget*> actions, std::function<void()> submit,
                         std::function<void()> cancel) {
  AlertSpec a;
  a.title = title;
  a.content = content;
  a.actions = std::move(actions);
  a.onSubmit = std::move(submit);
  a.onCancel = std::move(cancel);
  return new CustomAlertDialog(a);
}

// The new layout belongs to `w`, which should not have one yet, as Qt refuses a second. Spacing
// goes between the items only, with no margin around them.
QVBoxLayout* column(QWidget* w, int spacing) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

// The shapes are laid out on an 18 by 18 grid whatever `size` is; the pixmap holds twice `size` in
// pixels each way.
QIcon dialogIcon(DialogIcon which, const QColor& color, int size) {
  const qreal dpr = 2;
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Scales the pen along with the shapes: at size 22 a 1.6 line comes out about 1.96 wide, so
  // icons keep their proportions.
  p.scale(size / 18.0, size / 18.0);
  QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (which) {
    case DialogIcon::key:
      p.drawEllipse(QRectF(2, 6, 6, 6));
      p.drawLine(QPointF(8, 9), QPointF(16, 9));
      p.drawLine(QPointF(13, 9), QPointF(13, 12));
      p.drawLine(QPointF(15.5, 9), QPointF(15.5, 11.5));
      break;
    case DialogIcon::edit:
      p.drawPolygon(QPolygonF({QPointF(3, 15), QPointF(3.5, 12), QPointF(12, 3.5), QPointF(14.5, 6), QPointF(6, 14.5)}));
      p.drawLine(QPointF(10.5, 5), QPointF(13, 7.5));
      break;
    case DialogIcon::info:
      p.drawEllipse(QRectF(2, 2, 14, 14));
      p.drawLine(QPointF(9, 8), QPointF(9, 12.5));
      // The outline above is drawn with no brush; only the dot is filled, so the brush has to
      // change between them.
      p.setBrush(color);
      p.drawEllipse(QPointF(9, 5.5), 0.6, 0.6);
      break;
    case DialogIcon::warning:
      p.drawPolygon(QPolygonF({QPointF(9, 2), QPointF(16.5, 15.5), QPointF(1.5, 15.5)}));
      p.drawLine(QPointF(9, 7), QPointF(9, 11));
      p.setBrush(color);
      p.drawEllipse(QPointF(9, 13.3), 0.5, 0.5);
      break;
    case DialogIcon::remove:
      p.drawLine(QPointF(3, 4.5), QPointF(15, 4.5));
      p.drawLine(QPointF(7, 4.5), QPointF(7.5, 2.5));
      p.drawLine(QPointF(7.5, 2.5), QPointF(10.5, 2.5));
      p.drawLine(QPointF(10.5, 2.5), QPointF(11, 4.5));
      p.drawPolyline(QPolygonF({QPointF(4.5, 4.5), QPointF(5.5, 15.5), QPointF(12.5, 15.5), QPointF(13.5, 4.5)}));
      break;
    case DialogIcon::addressBook:
      p.drawRoundedRect(QRectF(4, 2, 11, 14), 1.5, 1.5);
      p.drawLine(QPointF(2.5, 5.5), QPointF(5.5, 5.5));
      p.drawLine(QPointF(2.5, 9), QPointF(5.5, 9));
      p.drawLine(QPointF(2.5, 12.5), QPointF(5.5, 12.5));
      p.drawEllipse(QRectF(8.2, 5, 3.6, 3.6));
      p.drawArc(QRectF(7, 9.5, 6, 5), 0, 180 * 16);
      break;
    case DialogIcon::done:
    case DialogIcon::check:
      p.drawPolyline(QPolygonF({QPointF(3.5, 9.5), QPointF(7.5, 13.5), QPointF(14.5, 5)}));
      break;
    case DialogIcon::close:
      p.drawLine(QPointF(4.5, 4.5), QPointF(13.5, 13.5));
      p.drawLine(QPointF(13.5, 4.5), QPointF(4.5, 13.5));
      break;
    case DialogIcon::lock:
      p.drawRoundedRect(QRectF(3.5, 8, 11, 8), 1.5, 1.5);
      p.drawArc(QRectF(5.5, 2.5, 7, 10), 0, 180 * 16);
      break;
    case DialogIcon::folder:
      p.drawPolygon(QPolygonF({QPointF(2, 4), QPointF(7, 4), QPointF(8.5, 6), QPointF(16, 6), QPointF(16, 15),
                               QPointF(2, 15)}));
      break;
    case DialogIcon::openLink:
      p.drawPolyline(QPolygonF({QPointF(8, 3.5), QPointF(3.5, 3.5), QPointF(3.5, 14.5), QPointF(14.5, 14.5),
                                QPointF(14.5, 10)}));
      p.drawLine(QPointF(9, 9), QPointF(15, 3));
      p.drawPolyline(QPolygonF({QPointF(11, 3), QPointF(15, 3), QPointF(15, 7)}));
      break;
    case DialogIcon::screen:
      p.drawRoundedRect(QRectF(2, 3, 14, 9.5), 1, 1);
      p.drawLine(QPointF(6, 15.5), QPointF(12, 15.5));
      p.drawLine(QPointF(9, 12.5), QPointF(9, 15.5));
      break;
  }
  p.end();
  return QIcon(pm);
}

IconLabel::IconLabel(DialogIcon which, int size, const QColor& color, QWidget* parent)
    : QLabel(parent), which_(which), size_(size), color_(color) {
  setTextFormat(Qt::PlainText);
  setFixedSize(size, size);
  draw();
}

// A drawn pixmap does not follow the palette by itself, so it is made anew when the palette or
// style changes.
void IconLabel::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) draw();
}

void IconLabel::draw() {
  // An invalid colour means "use the theme's text colour", read again at each draw; a valid one
  // stays fixed through theme changes.
  setPixmap(dialogIcon(which_, color_.isValid() ? color_ : palette().color(QPalette::WindowText), size_).pixmap(size_, size_));
}

// Centring comes from equal stretches on both sides, with the label at its natural width;
// otherwise the label takes all the room left beside the icon. The row has no parent until the
// caller places it.
QWidget* dialogTitle(const QString& text, std::optional<DialogIcon> icon, const QColor& iconColor, bool centred) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("krDialogTitleRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (centred) layout->addStretch(1);
  if (icon) {
    auto* mark = new IconLabel(*icon, 22, iconColor, row);
    mark->setObjectName(QStringLiteral("krDialogTitleIcon"));
    layout->addWidget(mark);
  }
  auto* label = textLabel(text, 21, row);
  label->setObjectName(QStringLiteral("krDialogTitle"));
  layout->addWidget(label, centred ? 0 : 1);
  if (centred) layout->addStretch(1);
  return row;
}

QProgressBar* linearProgress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("krLinearProgress"));
  // Equal minimum and maximum put the bar in its busy state, which moves without a value to
  // report.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  return bar;
}

}  // namespace kestrune
