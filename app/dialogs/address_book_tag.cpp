/*
 * Draws one tag as a chip and reports clicks on it. The chip holds no selected state of its own:
 * it looks its name up in the shared list at each paint and repaints when that list changes. A
 * click only runs the callback, which can call toggleTag to change the list and so bring about the
 * repaint.
 */
#include "dialogs/address_book_tag.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "common/theme_controller.h"

namespace kestrune {

namespace {
constexpr int kMargin = 3, kPadX = 8, kHeight = 30, kDot = 8;
constexpr int kMaxWidth = 190;
}  // namespace

void toggleTag(ObsList<QString>& list, const QString& tag) {
  if (list.items().contains(tag))
    list.removeOne(tag);
  else
    list.append(tag);
}

AddressBookTag::AddressBookTag(QString name, ObsList<QString>& selected, std::function<void()> onTap,
                               bool showActionMenu, ColorOf colorOf, std::function<QString(const QString&)> translate,
                               QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      selected_(selected),
      onTap_(std::move(onTap)),
      showActionMenu_(showActionMenu),
      colorOf_(std::move(colorOf)),
      tr_(std::move(translate)) {
  setObjectName(QStringLiteral("abTag"));
  setCursor(Qt::PointingHandCursor);
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
  // The list is held by reference and must outlive the chip. Passing this as the context ends the
  // connection together with the chip.
  connect(&selected_, &ObservableBase::changed, this, [this] { update(); });
}

QString AddressBookTag::shownText() const {
  return name_ == kUntaggedTag && tr_ ? tr_(name_) : name_;
}

// For a text 40 pixels wide the hint is 6 + 16 + 14 + 40 + 1 = 77; Untagged has no dot and saves
// the 14. Longer texts stop at 190 and are cut when painted.
QSize AddressBookTag::sizeHint() const {
  const int dot = name_ == kUntaggedTag ? 0 : kDot + 6;
  // One pixel over the advance: a text exactly as wide as its box can still be elided.
  const int w = 2 * kMargin + 2 * kPadX + dot + fontMetrics().horizontalAdvance(shownText()) + 1;
  return {std::min(w, kMaxWidth), kHeight};
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeValues v = ThemeController::values(this);
  const QColor text = v.text.isValid() ? v.text : palette().windowText().color();
  const QColor color = colorOf_ ? colorOf_(name_) : QColor(0xFF0071FF);
  const bool sel = isSelected();
  const QRectF chip = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  p.setPen(sel ? Qt::NoPen : QPen(v.isDark ? QColor(0x44, 0x44, 0x44) : QColor(0xdd, 0xdd, 0xdd), 1));
  p.setBrush(sel ? color : v.background);
  p.drawRoundedRect(chip, 4, 4);
  int x = int(chip.left()) + kPadX;
  if (name_ != kUntaggedTag) {
    p.setPen(Qt::NoPen);
    p.setBrush(sel ? QColor(Qt::white) : color);
    p.drawEllipse(QRectF(x, chip.center().y() - kDot / 2.0, kDot, kDot));
    x += kDot + 6;
  }
  p.setPen(sel ? QColor(Qt::white) : text);
  // At the hinted width of 77 the chip ends at 74 and x is 25, which leaves 74 - 8 - 25 = 41
  // pixels for the 40-pixel text.
  const QRect tr(x, int(chip.top()), int(chip.right()) - kPadX - x, int(chip.height()));
  p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(shownText(), Qt::ElideRight, tr.width()));
}

void AddressBookTag::mousePressEvent(QMouseEvent* e) {
  anchor_ = e->globalPosition().toPoint();
  if (e->button() == Qt::RightButton && offersMenu() && openMenu) openMenu(name_, anchor_);
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* e) {
  // The release comes here even if the pointer has left the chip, so the position test lets the
  // user drag off to call the click back.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

}  // namespace kestrune
