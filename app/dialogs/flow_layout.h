// A layout that places its items in rows, left to right, starting a new row where the
// width runs out (rule chips, tag chips).
#pragma once
#include <QLayout>
#include <QList>

namespace kestrune {

class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> items_;
  int hSpacing_, vSpacing_;
  int placedHeight_ = -1;
};

}  // namespace kestrune
