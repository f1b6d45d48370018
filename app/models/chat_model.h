// The text chat and voice-call status of one session object. In a remote window it holds
// the conversation with the session's peer (shown in the floating chat window); in the
// connection manager, one conversation per incoming connection (shown in the side page).
#pragma once
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "runtime/task.h"

namespace kestrune {

class FFI;
class KestruneImpl;
struct Client;

// One conversation: the peer, and the connection id of an incoming connection (or
// clientModeID for the own outgoing session). Keys of one peer and mode are equal whatever
// their connection ids, so a reconnecting peer finds its conversation.
struct MessageKey {
  QString peerId;
  int64_t connId = 0;
  bool isOut() const;
  bool operator==(const MessageKey& o) const { return peerId == o.peerId && isOut() == o.isOut(); }
};
size_t qHash(const MessageKey& key, size_t seed = 0);

struct ChatUser {
  QString id;
  QString firstName;
  bool operator==(const ChatUser&) const = default;
};

struct ChatMessage {
  QString text;
  ChatUser user;
  QDateTime createdAt;  // local time
};

struct MessageBody {
  ChatUser chatUser;
  QList<ChatMessage> messages;  // newest first
  void insert(const ChatMessage& m) { messages.prepend(m); }
  void clear() { messages.clear(); }
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// Whether the page under the floating windows is blocked, and what a pointer going down on
// the blocking layer does (the overlay that holds the floating chat window).
class MiddleBlockState {
 public:
  virtual ~MiddleBlockState() = default;
  Obs<bool> middleBlocked{false};
  std::function<void()> onMiddleBlocked;
  void setMiddleBlocked(bool blocked) { middleBlocked.set(blocked); }
  void addMiddleBlockedListener(QObject* context, std::function<void(bool)> fn) {
    QObject::connect(&middleBlocked, &ObservableBase::changed, context,
                     [this, fn = std::move(fn)] { fn(middleBlocked.get()); });
  }
};

// What the chat model asks of the window that shows it. The remote page serves the client
// mode, the connection-manager window the other; every answer has a harmless default.
class ChatHost {
 public:
  virtual ~ChatHost() = default;
  // The connection-manager process.
  virtual bool isCm() const { return false; }
  virtual Future<void> showCmWindow() { return Future<void>::ready(); }
  // Shows the window and gives it the width with or without the side page, top right.
  virtual Future<void> setCmSidePage(bool shown) {
    (void)shown;
    return Future<void>::ready();
  }
  // The key of the connection manager's selected tab ("" when none).
  virtual QString cmSelectedTabKey() const { return {}; }
  // To the front: this window (withId) or the process's window.
  virtual void windowOnTop(bool withId) { (void)withId; }
  virtual Future<bool> isWindowMinimized() { return Future<bool>::ready(false); }
  // The window's tab controller, when one is registered: the index of the tab with a key
  // (-1 for none), the selected index, and selecting one.
  virtual bool hasTabController() const { return false; }
  virtual int tabIndexOf(const QString& key) const {
    (void)key;
    return -1;
  }
  virtual int selectedTabIndex() const { return -1; }
  virtual void jumpToTab(int index) { (void)index; }
  // One more unread message of a session (its tab's badge).
  virtual void addUnread(const QString& peerId) { (void)peerId; }
  // The floating chat window: inserted above the blocking layer at a point; false when the
  // window has no overlay for it.
  virtual bool insertChatWindow(QPointF at) {
    (void)at;
    return false;
  }
  virtual void removeChatWindow() {}
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int64_t clientModeID = -1;
  static inline const QPointF kChatWindowPos{20, 80};

  // The bridge translates the own name (the parent's services are not set up yet).
  explicit ChatModel(FFI* parent, KestruneImpl* bridge = nullptr);
  ~ChatModel() override;

  // The window's side of things; none: every window step is skipped.
  void setHost(ChatHost* host) { host_ = host; }
  ChatHost* host() const { return host_; }

  const QUuid sessionId;
  const ChatUser localUser;
  MessageKey activeKey{QString(), -2};
  bool inCmWindow = false;
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  bool sidePageBusy() const { return sidePageBusy_; }
  Obs<bool> chatWindowActive{true};
  Obs<VoiceCallStatus> callStatus{VoiceCallStatus::notStarted};
  Obs<int> unreadTotal{0};
  QPointF chatWindowPos = kChatWindowPos;
  bool chatWindowShown() const { return chatWindowShown_; }
  std::shared_ptr<MiddleBlockState> blockState() const { return blockState_; }

  // The input line's text (the chat page edits this document) and its focus, as the page
  // attaches them.
  QTextDocument inputText;
  struct InputFocus {
    QPointer<QObject> owner;
    std::function<bool()> hasFocus;
    std::function<void()> focus;
  };
  void attachInput(InputFocus focus) { input_ = std::move(focus); }
  bool inputHasFocus() const { return input_.owner && input_.hasFocus && input_.hasFocus(); }

  // Conversations, in insertion order.
  const QList<std::pair<MessageKey, MessageBody>>& conversations() const { return messages_; }
  const MessageBody* conversation(const MessageKey& key) const;
  std::optional<ChatUser> currentUser() const;

  void send(ChatMessage message);
  void insertMessage(const MessageKey& key, const ChatMessage& message);
  void updateConnIdOfKey(const MessageKey& key);
  void changeCurrentKey(const MessageKey& key);
  Task<void> receive(int64_t connId, QString text);
  Task<void> showChatPage(MessageKey key);
  Task<void> toggleCMChatPage(MessageKey key);
  Task<void> toggleCMSidePage();
  Task<void> toggleCMFilePage();
  void requestChatInputFocus();
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void showChatWindowOverlay(std::optional<QPointF> at = std::nullopt);
  void hideChatWindowOverlay();
  // A pointer went down on the floating chat window.
  void onChatWindowPointerDown();
  void setOverlayState(std::shared_ptr<MiddleBlockState> state);
  void setChatWindowPosition(QPointF pos);
  void resetClientMode();
  void close();

  // The input line's key handler: true when the key was taken (Enter sends, an empty line
  // swallows it; Shift+Enter with the left Shift, and every other key, pass on).
  bool handleInputKey(bool enterDown, bool leftShiftDown);

  void onVoiceCallWaiting() { callStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { callStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed(const QString& reason) {
    (void)reason;
    callStatus.set(VoiceCallStatus::notStarted);
  }
  void onVoiceCallIncoming() {
    if (inCmWindow) callStatus.set(VoiceCallStatus::incoming);
  }

  // The incoming connection with that id in the owning session's server model; null when
  // none (or the session is gone).
  Client* findClient(int64_t connId) const;

 signals:
  void changed();

 private:
  void notify() { emit changed(); }
  int indexOf(const MessageKey& key) const;

  QPointer<FFI> parent_;
  ChatHost* host_ = nullptr;
  QList<std::pair<MessageKey, MessageBody>> messages_;
  bool isShowCMSidePage_ = false;
  bool sidePageBusy_ = false;
  bool chatWindowShown_ = false;
  std::shared_ptr<MiddleBlockState> blockState_ = std::make_shared<MiddleBlockState>();
  InputFocus input_;
};

}  // namespace kestrune
