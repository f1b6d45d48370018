// Floating boxes over a page: `Draggable`, a box of fixed size moved by a drag handle and
// kept on its area, whose position is stored per user; `CustomAppBar`, the drag handle; and
// the blocking layer that keeps the page under them from the pointer while a floating
// window has the user's attention.
#pragma once
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/mobile_actions.h"
#include "common/overlay.h"
#include "models/chat_model.h"

namespace kestrune {

// The overlay of a session page: its key (where the session's dialogs go) and whether the
// page under the floating windows is blocked.
class BlockableOverlayState : public OverlayKeyState, public MiddleBlockState {};

// Covers its parent (the page) above the picture and below the floating windows; while the
// state is blocked it takes every pointer event, so the page gets none, and a press runs
// the state's on-middle-blocked routine.
class BlockingLayer : public QWidget {
  Q_OBJECT
 public:
  BlockingLayer(std::shared_ptr<BlockableOverlayState> state, QWidget* page);
  BlockableOverlayState& state() const { return *state_; }
  void setState(std::shared_ptr<BlockableOverlayState> state);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void follow();
  std::shared_ptr<BlockableOverlayState> state_;
  QMetaObject::Connection watch_;
};

// The drag handle of a floating window: drags over it move the window by their delta.
class CustomAppBar : public QWidget {
  Q_OBJECT
 public:
  CustomAppBar(std::function<void(QPointF delta)> onDragUpdate, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::function<void(QPointF)> onDragUpdate_;
  QPointF last_;
  bool dragging_ = false;
};

// A box of fixed size at its stored position on the parent's area. With the screen check
// it is pulled back onto the area (28 pixels kept free at the bottom) on every build.
class Draggable : public QWidget {
  Q_OBJECT
 public:
  // builder: the content, given the drag handler to attach to the part the user drags.
  using Builder = std::function<QWidget*(QWidget* parent, std::function<void(QPointF)> onDragUpdate)>;
  Draggable(DraggableKeyPosition& position, QSizeF size, bool checkKeyboard, bool checkScreenSize, ChatModel* chatModel,
            Builder builder, QWidget* area);

  DraggableKeyPosition& position() const { return position_; }
  QSizeF boxSize() const { return size_; }
  // Places the box again (the area changed size, or the position did).
  void rebuild();
  // Moves the box by a drag's delta, stopping at the area's edges.
  void onDragUpdate(QPointF delta);
  // The on-screen keyboard's bottom inset (always 0 on the desktop).
  void setBottomInset(double inset);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QSizeF areaSize() const;
  void applyKeyboardInset();

  DraggableKeyPosition& position_;
  QSizeF size_;
  bool checkKeyboard_, checkScreenSize_;
  QPointer<ChatModel> chatModel_;
  double bottomInset_ = 0;
  bool lastKeyboardVisible_ = false;
  double savedY_ = 0;
  double lastInset_ = 0;
};

}  // namespace kestrune
