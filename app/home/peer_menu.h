// The menus of the peer tabs as entries: buttons, check entries with an asynchronous value,
// headers, radio rows and dividers. They become the window shell's popup-menu entries when
// shown: `showPeerMenu` lays them over the window at a point; `peerMenuPanel` gives the bare
// panel for a menu the caller attaches itself.
#pragma once
#include <QColor>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

#include "runtime/future.h"
#include "runtime/observable.h"

class QWidget;

namespace kestrune {

class PopupMenu;

struct PeerMenuItem {
  enum class Kind { button, check, divider, header, radio };
  Kind kind = Kind::button;
  QString id;    // a stable name (tests find entries by it; the row carries it as "entryId")
  QString text;  // as shown (translated)
  std::function<void()> action;
  // Check entries: read when the menu is built, written on a click (the entry then reads
  // the value again).
  std::function<Future<bool>()> getter;
  std::function<Future<void>(bool)> setter;
  // Radio rows: the chosen one; rows that share `choice` show its value (their id) as
  // chosen, also while the menu stays open.
  bool checked = false;
  std::shared_ptr<Obs<QString>> choice;
  bool enabled = true;
  // Keep the menu open after a click (check entries of the tab menu, the sort rows).
  bool keepOpen = false;
  bool red = false;
  QString trailingIcon;  // asset name drawn at the end of the row
  QString icon;          // asset name drawn instead of the text, which becomes the tooltip (radio rows)

  static PeerMenuItem button(QString id, QString text, std::function<void()> action);
  static PeerMenuItem divider();
};

// The rows' inner spacing: 12 on the left, 3 on the right.
inline const QMargins kPeerMenuPadding{12, 0, 3, 0};

// The popup rows of the items (colour 0xFF0071FF, rows 20 high, dividers 3).
QList<QWidget*> peerMenuRows(QWidget* context, const QList<PeerMenuItem>& items,
                             const QMargins& padding = kPeerMenuPadding);
// Opens the menu at `globalPos` over `context`'s window (elevation 8); completes when it
// closes (at once when there is nothing to show).
Future<void> showPeerMenu(QWidget* context, const QList<PeerMenuItem>& items, QPoint globalPos,
                          const QMargins& padding = kPeerMenuPadding);

}  // namespace kestrune
