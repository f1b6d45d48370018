/*
 * Turns the peer tabs' menu items into popup rows and shows them at a point of the window. Each
 * item is first mapped by its kind to a menu entry, and the entry then builds its row widgets.
 * Radio rows and rows with an icon or in red draw their own content, the others use the stock
 * entries. Rows that share a choice observe the same value, which is how the mark moves while a
 * menu stays open.
 */
#include "home/peer_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "windows/menu_entries.h"
#include "windows/popup_menu.h"

namespace kestrune {

namespace {

constexpr QRgb kCommonColor = 0xFF0071FF;
const QColor kRed(0xF9, 0x51, 0x51);

// A radio row's content: the icon or the text, on a tinted background while chosen.
class RadioContent : public QWidget {
 public:
  RadioContent(const PeerMenuItem& item, const MenuTextStyle& style) : style_(style), item_(item) {
    // An icon row is 44 wide; a text row is as wide as its text plus 28, of which painting uses 8
    // on each side.
    setMinimumSize(item_.icon.isEmpty() ? QFontMetrics(style.font(font())).horizontalAdvance(item_.text) + 28 : 44, 20);
    // Repaints when a sibling row changes the shared choice; without this the old row would keep
    // its tint in an open menu.
    if (item_.choice) bind(*item_.choice, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // A shared choice overrides `checked`, which counts just for a row without one.
    const bool chosen = item_.choice ? item_.choice->get() == item_.id : item_.checked;
    if (chosen) {
      QColor tint = QColor::fromRgba(kCommonColor);
      // 0x33 of 0xFF is one fifth opacity, so the text stays readable on the tint.
      tint.setAlpha(0x33);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(tint);
      p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    const QColor c = chosen ? QColor::fromRgba(kCommonColor) : style_.color;
    if (!item_.icon.isEmpty()) {
      // Centres the 20 pixel icon: at the minimum width of 44 it starts at x = 12.
      const QRect box((width() - 20) / 2, (height() - 20) / 2, 20, 20);
      p.drawPixmap(box, assetPixmap(QStringLiteral("assets/%1.svg").arg(item_.icon), 20, c));
      return;
    }
    p.setFont(style_.font(font()));
    p.setPen(c);
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, item_.text);
  }

 private:
  MenuTextStyle style_;
  PeerMenuItem item_;
};

// A button row with an icon at its right end (the favourites stars, the red delete).
QWidget* iconRow(const PeerMenuItem& item, const MenuTextStyle& base) {
  MenuTextStyle style = base;
  if (item.red) style.color = kRed;
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(12);
  auto* text = plainLabel(item.text, w);
  style.applyTo(text);
  l->addWidget(text);
  l->addStretch(1);
  auto* icon = plainLabel(w);
  // The icon takes the row's text colour, so a red item gets a red icon too.
  icon->setPixmap(assetPixmap(QStringLiteral("assets/%1.svg").arg(item.trailingIcon), 16, style.color));
  l->addWidget(icon);
  return w;
}

std::shared_ptr<MenuEntryBase> entryOf(const PeerMenuItem& item, const QMargins& padding) {
  const bool dismiss = !item.keepOpen;
  // A header is built like a button but is forced to be disabled, whatever the item says.
  auto enabled = std::make_shared<Obs<bool>>(item.enabled && item.kind != PeerMenuItem::Kind::header);
  switch (item.kind) {
    case PeerMenuItem::Kind::divider: return std::make_shared<MenuEntryDivider>();
    case PeerMenuItem::Kind::check:
      return MenuEntrySwitch::make(SwitchType::scheckbox, item.text, item.getter, item.setter, padding, dismiss,
                                   enabled);
    case PeerMenuItem::Kind::radio: {
      // The choice is set before the action runs, so the mark has already moved when the action
      // starts. The values are captured as copies because the item list may be gone by the time of
      // the click.
      std::function<void()> act = [choice = item.choice, id = item.id, action = item.action] {
        if (choice) choice->set(id);
        if (action) action();
      };
      return std::make_shared<MenuEntryButton>(
          [item](const MenuTextStyle& style) -> QWidget* { return new RadioContent(item, style); }, std::move(act),
          QMargins(padding.left(), 8, padding.right(), 8), dismiss, std::function<void()>{}, enabled);
    }
    case PeerMenuItem::Kind::header:
    case PeerMenuItem::Kind::button:
      if (item.trailingIcon.isEmpty() && !item.red) {
        auto e = MenuEntryButton::text(item.text, item.action, padding, dismiss);
        // The text factory is not given the enabled state, so it is set on the finished entry.
        e->enabled = enabled;
        return e;
      }
      return std::make_shared<MenuEntryButton>(
          [item](const MenuTextStyle& style) { return iconRow(item, style); }, item.action, padding, dismiss,
          std::function<void()>{}, enabled);
  }
  // Reached just for a kind outside the enum; peerMenuRows skips the null.
  return nullptr;
}

}  // namespace

PeerMenuItem PeerMenuItem::button(QString id, QString text, std::function<void()> action) {
  PeerMenuItem i;
  i.id = std::move(id);
  i.text = std::move(text);
  i.action = std::move(action);
  return i;
}

PeerMenuItem PeerMenuItem::divider() {
  PeerMenuItem i;
  i.kind = Kind::divider;
  i.id = QStringLiteral("divider");
  return i;
}

QList<QWidget*> peerMenuRows(QWidget* context, const QList<PeerMenuItem>& items, const QMargins& padding) {
  MenuConfig conf;
  conf.commonColor = QColor::fromRgba(kCommonColor);
  conf.height = 20;
  conf.dividerHeight = 3;
  QList<QWidget*> rows;
  for (const PeerMenuItem& item : items) {
    auto entry = entryOf(item, padding);
    if (!entry) continue;
    // One entry may build several rows, and each of them carries the item's ID.
    for (QWidget* row : entry->build(context, conf)) {
      row->setProperty("entryId", item.id);
      if (item.kind == PeerMenuItem::Kind::radio && !item.icon.isEmpty()) row->setToolTip(plainToolTip(item.text));
      rows << row;
    }
  }
  return rows;
}

Future<void> showPeerMenu(QWidget* context, const QList<PeerMenuItem>& items, QPoint globalPos,
                          const QMargins& padding) {
  if (!context || items.isEmpty()) return Future<void>::ready();
  QWidget* win = context->window();
  const QPoint p = win->mapFromGlobal(globalPos);
  // The anchor is an empty rectangle at the point, in window coordinates, since the menu is laid
  // out inside the window and not on the screen.
  return showMenu(context, peerMenuRows(context, items, padding), RelativeRect::fromRect(QRectF(p, p), QSizeF(win->size())),
                  8);
}

}  // namespace kestrune
