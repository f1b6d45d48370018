// The floating toolbar over the remote image: a row of menu buttons with a handle under it
// that drags sideways, toggles fullscreen and collapses the row; the row collapses by itself
// 5 s after the pointer entered the image unless pinned.
#pragma once
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "common/helpers.h"
#include "session/toolbar/toolbar_items.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;

class QMenu;

namespace kestrune::toolbar {

// Per-tab toolbar flags, made by the tab window and shared with the page and its toolbar.
class ToolbarState : public QObject {
  Q_OBJECT
 public:
  using ReadOption = std::function<QString(const QString& key)>;
  using WriteOption = std::function<void(const QString& key, const QString& value)>;
  // Reads the pin from the local UI option "remoteMenubarState".
  explicit ToolbarState(ToolbarSession* options, QObject* parent = nullptr);
  // The tab window's form: made with its tab, before the tab has a session.
  ToolbarState(ReadOption getLocalUiOption, WriteOption setLocalUiOption, QObject* parent = nullptr);
  bool pin() const { return pin_; }
  bool show() const { return show_; }
  bool hide() const { return hide_; }
  bool collapse() const { return collapse_; }
  bool initializing() const { return initializing_; }
  // Reads "collapse_toolbar" and "hide-toolbar" once.
  Future<void> init(ToolbarSession* s);
  void switchCollapse(ToolbarSession* s);
  void switchHide(ToolbarSession* s);
  void switchPin();
  void savePin();
  // Collapses without storing it (the auto-collapse).
  void setCollapse(bool on);

 signals:
  void changed();

 private:
  WriteOption setLocalUiOption_;
  bool pin_ = false;
  bool show_ = false;
  bool hide_ = false;
  bool collapse_ = false;
  bool storedCollapse_ = false;  // the session option "collapse_toolbar" as last written or read
  bool initializing_ = false;
};

class RemoteToolbar;

class DraggableShowHide : public QFrame {
  Q_OBJECT
 public:
  DraggableShowHide(RemoteToolbar* toolbar, ToolbarSession* s, ToolbarState* state);
  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }
  QLabel* grip() const { return grip_; }
  QToolButton* fullscreenButton() const { return fullscreen_; }
  QToolButton* collapseButton() const { return collapse_; }
  void dragStart();
  // The copy was released with its left edge at `releasedLeft` (window coordinates).
  void dragEnd(int releasedLeft);
  void refresh();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  RemoteToolbar* toolbar_;
  ToolbarSession* session_;
  ToolbarState* state_;
  QPoint dragStartPosition_;
  QSize handleSize_;
  double dragLeft_ = 0.0;
  double dragRight_ = 1.0;
  QLabel* grip_;
  QToolButton* fullscreen_;
  QToolButton* collapse_;
  QPointer<QLabel> ghost_;
  int pressOffset_ = 0;
};

struct ToolbarHooks {
  // The navigation bar of Android peers.
  std::function<bool()> mobileActionsVisible;
  std::function<void(bool)> setMobileActionsVisible;
  // Opens or hides the chat window at a position (window coordinates).
  std::function<void(QPoint)> toggleChat;
  // The display and keyboard menus (made by their own builders); none: not placed.
  std::function<QWidget*(QWidget* parent)> displayMenu;
  std::function<QWidget*(QWidget* parent)> keyboardMenu;
  QStringList audioInputs;
  QString audioInput;
  std::function<void(QString)> setAudioInput;
};

class RemoteToolbar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kAutoHideMs = 5000;
  RemoteToolbar(ToolbarSession* s, ToolbarState* state, ToolbarHooks hooks = {}, QWidget* parent = nullptr);

  double fractionX() const { return fractionX_; }
  void setFractionX(double x);
  bool dragging() const { return dragging_; }
  void setDragging(bool d);
  bool isCursorOverImage() const { return cursorOverImage_; }
  // The page tells when the local pointer enters or leaves the remote image.
  void onEnterOrLeaveImage(bool enter);
  // While the pointer is locked to the picture the toolbar is not drawn at all.
  void setRelativeMouseMode(bool on);
  bool relativeMouseMode() const { return relativeMouseMode_; }
  // The row's menu that is open now, if any.
  QMenu* openRowMenu() const;
  void triggerAutoHide();
  void debouncerHideProc();
  QTimer& hideTimer() { return hideTimer_; }
  void setFullscreen(bool on) { session_->setFullscreen(on); }

  // Rebuilds the row (the session's state changed).
  void rebuildRow();
  QFrame* row() const { return row_; }
  // Holds the row; scrolls sideways when the page is narrower than the row.
  QScrollArea* rowArea() const { return rowArea_; }
  DraggableShowHide* handle() const { return handle_; }
  ToolbarSession* session() const { return session_; }
  ToolbarState* state() const { return state_; }
  // Names of the controls in the row, left to right (object names).
  QStringList controlNames() const;
  // Reads the stored handle place and starts the state's init.
  void start();

 signals:
  // A menu of the row closed (after its action, if any, ran).
  void menuClosed();
  // What the toolbar draws (row, handle) moved or changed size.
  void areaChanged();

 protected:
  void resizeEvent(QResizeEvent*) override;
  // The window was rebuilt (a new language): the row and the handle take up their texts.
  void changeEvent(QEvent* e) override;

 private:
  void relayout();
  ToolbarSession* session_;
  ToolbarState* state_;
  ToolbarHooks hooks_;
  QTimer hideTimer_;
  double fractionX_ = 0.5;
  bool dragging_ = false;
  bool cursorOverImage_ = false;
  bool relativeMouseMode_ = false;
  bool rebuildPending_ = false;
  QScrollArea* rowArea_;
  QFrame* row_;
  QHBoxLayout* rowLayout_;
  DraggableShowHide* handle_;
};

}  // namespace kestrune::toolbar
