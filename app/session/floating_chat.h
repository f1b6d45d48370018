// The chat of a remote or camera page: the floating chat window over the picture, the
// blocking layer under it, and what the session's chat model asks of the page's window.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/draggable.h"
#include "models/chat_model.h"

class QLabel;

namespace kestrune {

class FFI;
class Registry;
class ChatPage;

// The floating chat window: a 250 x 350 box with a title bar to drag it by and the chat page.
class DraggableChatWindow : public Draggable {
  Q_OBJECT
 public:
  static constexpr double kWidth = 250, kHeight = 350;
  using Translate = std::function<QString(const QString&)>;
  // Places itself at chatInitPos first when the position was never set.
  DraggableChatWindow(DraggableKeyPosition& position, QPointF chatInitPos, ChatModel* chatModel, Translate tr,
                      QWidget* area);
  ChatPage* chatPage() const { return page_; }
  QWidget* titleBar() const { return title_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPointer<ChatModel> model_;
  ChatPage* page_ = nullptr;
  QWidget* title_ = nullptr;
};

// What the page's window offers the chat: its tabs and its window.
struct RemoteChatWindow {
  std::function<bool()> hasTabs;
  std::function<int(const QString& key)> tabIndexOf;
  std::function<int()> selectedTab;
  std::function<void(int index)> jumpToTab;
  std::function<bool()> isMinimized;
  std::function<void()> toFront;
  std::function<void(const QString& peerId)> addUnread;
};

class RemoteChat : public QObject, public ChatHost {
  Q_OBJECT
 public:
  // The blocking layer is made over `page` above `picture`; the chat window above it.
  RemoteChat(QWidget* page, QWidget* picture, FFI& ffi, DraggableKeyPosition& position,
             DraggableChatWindow::Translate tr, RemoteChatWindow window);
  ~RemoteChat() override;

  BlockingLayer* blockingLayer() const { return layer_; }
  DraggableChatWindow* chatWindow() const { return window_.data(); }
  std::shared_ptr<BlockableOverlayState> state() const { return state_; }
  // The window's tab, minimise and front hooks (the window sets them once it knows itself).
  RemoteChatWindow& windowHooks() { return hooks_; }

  bool hasTabController() const override { return hooks_.hasTabs && hooks_.hasTabs(); }
  int tabIndexOf(const QString& key) const override { return hooks_.tabIndexOf ? hooks_.tabIndexOf(key) : -1; }
  int selectedTabIndex() const override { return hooks_.selectedTab ? hooks_.selectedTab() : -1; }
  void jumpToTab(int index) override {
    if (hooks_.jumpToTab) hooks_.jumpToTab(index);
  }
  Future<bool> isWindowMinimized() override;
  void windowOnTop(bool withId) override;
  void addUnread(const QString& peerId) override {
    if (hooks_.addUnread) hooks_.addUnread(peerId);
  }
  bool insertChatWindow(QPointF at) override;
  void removeChatWindow() override;

 private:
  QPointer<QWidget> page_;
  QPointer<FFI> ffi_;
  QPointer<ChatModel> model_;
  DraggableKeyPosition& position_;
  DraggableChatWindow::Translate tr_;
  RemoteChatWindow hooks_;
  std::shared_ptr<BlockableOverlayState> state_;
  BlockingLayer* layer_;
  QPointer<DraggableChatWindow> window_;
};

}  // namespace kestrune
