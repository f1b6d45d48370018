// The menus of the peer tabs as entries: buttons, check entries with an asynchronous value,
// and dividers. `showPeerMenu` puts them on screen at a global point; the tabs' menus,
// their header menus and the address book's menus all go through it.
#pragma once
#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

#include "runtime/future.h"

class QMenu;
class QWidget;

namespace kestrune {

struct PeerMenuItem {
  enum class Kind { button, check, divider, header, radio };
  Kind kind = Kind::button;
  QString id;    // a stable name (tests find entries by it)
  QString text;  // as shown (translated)
  std::function<void()> action;
  // Check entries: read when the menu is built, written on a click (the entry then reads
  // the value again).
  std::function<Future<bool>()> getter;
  std::function<Future<void>(bool)> setter;
  // Radio rows: the chosen one.
  bool checked = false;
  bool enabled = true;
  // Keep the menu open after a click (check entries of the tab menu, the sort rows).
  bool keepOpen = false;
  bool red = false;
  QString trailingIcon;  // asset name drawn at the end of the row
  QString icon;          // asset name drawn before the text (radio rows)

  static PeerMenuItem button(QString id, QString text, std::function<void()> action);
  static PeerMenuItem divider();
};

// Opens the menu at `globalPos` over `context`'s window; the returned menu lives until it
// closes (null when nothing was shown).
QMenu* showPeerMenu(QWidget* context, const QList<PeerMenuItem>& items, QPoint globalPos);

}  // namespace kestrune
