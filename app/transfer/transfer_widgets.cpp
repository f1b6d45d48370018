/*
 * Draws tinted SVG assets and the small icon button built on them. The button's icon is a picture
 * already coloured from the palette, so it doesn't follow the palette by itself: repaintIcon makes
 * it anew when the button is shown, enabled or disabled, given another palette or given another
 * icon name. Having an action and being enabled go together through setAction.
 */
#include "transfer/transfer_widgets.h"

#include <QEvent>
#include <QPainter>
#include <QTransform>

#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"

namespace kestrune {

QPixmap tintedPixmap(const QString& name, const QColor& color, int size, int rotation) {
  return assetPixmap(QStringLiteral("assets/%1.svg").arg(name), size, color, rotation);
}

QIcon tintedIcon(const QString& name, const QColor& color, int size, int rotation) {
  return QIcon(tintedPixmap(name, color, size, rotation));
}

SmallIconButton::SmallIconButton(const QString& icon, const QString& tooltip, std::function<void()> action,
                                 QWidget* parent, int rotation)
    : QToolButton(parent), icon_(icon), rotation_(rotation) {
  setToolTip(plainToolTip(tooltip));
  setAutoRaise(true);
  setIconSize(QSize(18, 18));
  setFixedSize(30, 30);
  setCursor(Qt::PointingHandCursor);
  setAction(std::move(action));
  connect(this, &QToolButton::clicked, this, [this] {
    // The action may set the button's next one (Search becomes Clear): a copy runs.
    if (auto action = action_) action();
  });
}

void SmallIconButton::setAction(std::function<void()> action) {
  action_ = std::move(action);
  // An empty function disables the button. A change of state raises EnabledChange, which redraws
  // the icon in the matching colour.
  setEnabled(bool(action_));
}

void SmallIconButton::setIconName(const QString& icon, int rotation) {
  icon_ = icon;
  rotation_ = rotation;
  repaintIcon();
}

void SmallIconButton::repaintIcon() {
  const QColor c = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
  setIcon(tintedIcon(icon_, c, 18, rotation_));
}

void SmallIconButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange || e->type() == QEvent::PaletteChange) repaintIcon();
  QToolButton::changeEvent(e);
}

// A button enabled from the start gets no EnabledChange in its constructor, so this draws its
// first icon.
void SmallIconButton::showEvent(QShowEvent* e) {
  repaintIcon();
  QToolButton::showEvent(e);
}

}  // namespace kestrune
