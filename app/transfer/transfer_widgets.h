// Small pieces the file-transfer views share: tinted icons and the small icon button with its
// tooltip.
#pragma once
#include <QColor>
#include <QIcon>
#include <QString>
#include <QToolButton>
#include <functional>

namespace kestrune {

// The asset "assets/<name>.svg" in the colour, turned by `rotation` degrees.
QPixmap tintedPixmap(const QString& name, const QColor& color, int size, int rotation = 0);
QIcon tintedIcon(const QString& name, const QColor& color, int size = 20, int rotation = 0);

// An icon button with a hover fill; without an action it is drawn disabled.
class SmallIconButton : public QToolButton {
  Q_OBJECT
 public:
  SmallIconButton(const QString& icon, const QString& tooltip, std::function<void()> action, QWidget* parent = nullptr,
                  int rotation = 0);
  void setAction(std::function<void()> action);
  void setIconName(const QString& icon, int rotation = 0);

 protected:
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void repaintIcon();
  QString icon_;
  int rotation_ = 0;
  std::function<void()> action_;
};

}  // namespace kestrune
