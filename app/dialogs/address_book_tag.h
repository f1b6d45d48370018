// One address-book tag as a chip: the tag's colour as a dot (the whole chip when the tag is
// selected), the name cut to fit, a click that toggles it, and, when offered, a menu to
// rename, recolour or delete the tag. "Untagged" shows its translated text and no menu.
#pragma once
#include <QColor>
#include <QPoint>
#include <QWidget>
#include <functional>

#include "runtime/observable.h"

namespace kestrune {

inline const QString kUntaggedTag = QStringLiteral("Untagged");

class AddressBookTag : public QWidget {
  Q_OBJECT
 public:
  using ColorOf = std::function<QColor(const QString& tag)>;
  AddressBookTag(QString name, ObsList<QString>& selected, std::function<void()> onTap, bool showActionMenu,
                 ColorOf colorOf, std::function<QString(const QString&)> translate, QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  bool isSelected() const { return selected_.items().contains(name_); }
  bool offersMenu() const { return showActionMenu_ && name_ != kUntaggedTag; }
  QSize sizeHint() const override;
  // The chip's menu opens at a global point.
  std::function<void(const QString& tag, QPoint globalPos)> openMenu;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString shownText() const;
  QString name_;
  ObsList<QString>& selected_;
  std::function<void()> onTap_;
  bool showActionMenu_;
  ColorOf colorOf_;
  std::function<QString(const QString&)> tr_;
  QPoint anchor_;
};

// Toggles the tag in the list.
void toggleTag(ObsList<QString>& list, const QString& tag);

}  // namespace kestrune
