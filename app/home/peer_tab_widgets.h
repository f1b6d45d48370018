// The small controls of the peer tab page: the header's icon buttons, the row of tab icons
// with drag-and-drop, the search bar that opens to a field, and the refresh button that
// keeps turning while its data loads.
#pragma once
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "runtime/observable.h"

class QLineEdit;

namespace kestrune {

struct PeerEnv;
namespace models {
class PeerTabModel;
}

// An icon with a tooltip and a hover background (radius 6).
class HeaderButton : public QWidget {
  Q_OBJECT
 public:
  HeaderButton(QString icon, QString tooltip, std::function<void()> onTap, QWidget* parent = nullptr,
               int iconSize = 18);
  // Runs on the pointer going down, with its global position (menus open there).
  std::function<void(QPoint globalPos)> onTapDown;
  void setIcon(const QString& icon);
  const QString& icon() const { return icon_; }
  // Shows the hover background also while `obs` is false.
  void setHoverableWhenFalse(Obs<bool>* obs);
  void setIconColor(std::optional<QColor> c);
  void setRotation(double turns);
  void click();
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString icon_;
  std::function<void()> onTap_;
  int iconSize_;
  bool hover_ = false;
  QPointer<Obs<bool>> hoverableWhenFalse_;
  std::optional<QColor> color_;
  double turns_ = 0;
};

class PeerTabBar : public QWidget {
  Q_OBJECT
 public:
  PeerTabBar(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
  std::function<void(int index)> onClick;
  std::function<void(QPoint globalPos)> onSecondaryDown;
  // The shown tabs' rectangles, in bar order.
  QRect itemRect(int position) const;
  int itemCount() const;
  // The drop position for a pointer at x: how many item centres lie left of it.
  int dropPosition(int x) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  bool event(QEvent* e) override;

 private:
  int positionAt(QPoint p) const;
  std::shared_ptr<PeerEnv> env_;
  int hover_ = -1;
  int pressed_ = -1;
  QPoint pressPos_;
  bool dragging_ = false;
  int dropAt_ = -1;
};

class PeerSearchBar : public QWidget {
  Q_OBJECT
 public:
  PeerSearchBar(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  QLineEdit* field() const { return field_; }
  void expand();
  void collapse();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  std::shared_ptr<PeerEnv> env_;
  bool expanded_ = false;
  HeaderButton* icon_;
  QWidget* box_;
  QLineEdit* field_;
};

// Turns its icon once per click and, while the loading flag is set, again and again.
class RefreshWidget : public HeaderButton {
  Q_OBJECT
 public:
  RefreshWidget(std::function<void()> onTap, QString icon, Obs<bool>* loading, QWidget* parent = nullptr);
  double turns() const { return turns_; }
  void setLoading(Obs<bool>* loading);

 private:
  void addTurn();
  double turns_ = 0;
  QVariantAnimation anim_;
  QPointer<Obs<bool>> loading_;
  QMetaObject::Connection watch_;
};

}  // namespace kestrune
