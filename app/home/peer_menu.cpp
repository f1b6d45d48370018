#include "home/peer_menu.h"

#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include "common/theme_controller.h"
#include "common/view_helpers.h"

namespace kestrune {

namespace {

// Entries that keep the menu open take the click themselves, so the menu does not close.
class KeepOpenFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonRelease) return false;
    auto* menu = qobject_cast<QMenu*>(o);
    QAction* a = menu ? menu->actionAt(static_cast<QMouseEvent*>(e)->position().toPoint()) : nullptr;
    if (!a || !a->isEnabled() || !a->property("keepOpen").toBool()) return false;
    a->trigger();
    return true;
  }
};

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

QMenu* showPeerMenu(QWidget* context, const QList<PeerMenuItem>& items, QPoint globalPos) {
  if (items.isEmpty()) return nullptr;
  auto* menu = new QMenu(context);
  menu->setObjectName(QStringLiteral("peerMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QColor red(0xF9, 0x51, 0x51);
  const QColor text = ThemeController::values(context).text.isValid() ? ThemeController::values(context).text
                                                                       : context->palette().windowText().color();
  for (const PeerMenuItem& item : items) {
    if (item.kind == PeerMenuItem::Kind::divider) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(item.text);
    a->setObjectName(item.id);
    a->setEnabled(item.enabled && item.kind != PeerMenuItem::Kind::header);
    if (!item.icon.isEmpty()) a->setIcon(QIcon(assetPixmap(QStringLiteral("assets/%1.svg").arg(item.icon), 18, text)));
    if (!item.trailingIcon.isEmpty())
      a->setIcon(QIcon(assetPixmap(QStringLiteral("assets/%1.svg").arg(item.trailingIcon), 16, item.red ? red : text)));
    if (item.kind == PeerMenuItem::Kind::radio) {
      a->setCheckable(true);
      a->setChecked(item.checked);
    }
    if (item.kind == PeerMenuItem::Kind::check) {
      a->setCheckable(true);
      a->setChecked(false);
      QPointer<QAction> guard(a);
      if (item.getter)
        item.getter().then(menu, [guard](const Future<bool>& f) {
          if (guard && f.hasValue()) guard->setChecked(f.get());
        });
      auto getter = item.getter;
      auto setter = item.setter;
      QObject::connect(a, &QAction::triggered, menu, [guard, getter, setter](bool on) {
        if (!setter) return;
        setter(on).then([guard, getter](const Future<void>&) {
          // Shows what the option holds afterwards.
          if (guard && getter)
            getter().then(guard, [guard](const Future<bool>& f) {
              if (guard && f.hasValue()) guard->setChecked(f.get());
            });
        });
      });
    } else if (item.action) {
      auto action = item.action;
      QObject::connect(a, &QAction::triggered, menu, [action] { action(); });
    }
    if (item.keepOpen) a->setProperty("keepOpen", true);
  }
  menu->installEventFilter(new KeepOpenFilter(menu));
  menu->popup(globalPos);
  return menu;
}

}  // namespace kestrune
