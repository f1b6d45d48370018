/*
 * Keeps the chat conversations of one session object and carries messages between the input line,
 * the bridge and the window host. Typed text goes from handleInputKey through send, which stores
 * it and then hands it to the bridge; arriving text goes through receive, which brings up the chat
 * page and alerts the user before storing it. Both paths meet in insertMessage, and activeKey is
 * the shared state that decides where send delivers. The coroutines check that the model still
 * exists after a suspension before they use it again.
 */
#include "models/chat_model.h"

#include <QDebug>
#include <QHash>
#include <QTimer>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/server_model.h"

namespace kestrune {

// clientModeID is -1, so the initial activeKey, whose id is -2, does not count as outgoing.
bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

// Hashes the direction instead of connId because equality ignores the id: {"p", 5} and {"p", 9}
// are equal and so must hash alike.
size_t qHash(const MessageKey& key, size_t seed) {
  return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231u : 1237u);
}

namespace {

QString meText(KestruneImpl* bridge) { return bridge ? translatedKey(*bridge, QStringLiteral("Me")) : QStringLiteral("Me"); }

}  // namespace

ChatModel::ChatModel(FFI* parent, KestruneImpl* bridge)
    : QObject(parent),
      sessionId(parent ? parent->sessionId : QUuid()),
      localUser{QUuid::createUuid().toString(QUuid::WithoutBraces), meText(bridge)},
      parent_(parent) {}

ChatModel::~ChatModel() = default;

int ChatModel::indexOf(const MessageKey& key) const {
  for (int i = 0; i < messages_.size(); ++i)
    if (messages_[i].first == key) return i;
  return -1;
}

// The pointer refers into messages_, so don't keep it across calls that append or move
// conversations.
const MessageBody* ChatModel::conversation(const MessageKey& key) const {
  const int i = indexOf(key);
  return i < 0 ? nullptr : &messages_[i].second;
}

std::optional<ChatUser> ChatModel::currentUser() const {
  if (const MessageBody* b = conversation(activeKey)) return b->chatUser;
  return std::nullopt;
}

Client* ChatModel::findClient(int64_t connId) const {
  if (!parent_) return nullptr;
  for (Client& c : parent_->serverModel->clients)
    if (c.id == connId) return &c;
  return nullptr;
}

// The message is stored before it is sent, so it stays in the conversation even when the bridge
// throws; the failure is only logged. Text that is blank after trimming is dropped.
void ChatModel::send(ChatMessage message) {
  message.text = message.text.trimmed();
  if (message.text.isEmpty()) return;
  insertMessage(activeKey, message);
  try {
    // An incoming connection is answered by its connId, the own outgoing session by sessionId.
    // Without a parent the message is only stored.
    if (!activeKey.isOut() || !parent_) {
      if (parent_) (void)parent_->bridge().cmSendChat(int32_t(activeKey.connId), message.text);
    } else {
      (void)parent_->bridge().sessionSendChat(sessionId, message.text);
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to send a chat message: " << e.what();
  }
  notify();
  requestChatInputFocus();
}

bool ChatModel::handleInputKey(bool enterDown, bool leftShiftDown) {
  // Only a truly empty document stops here. A line of spaces goes on to send, which drops it, and
  // the input is then cleared.
  if (enterDown && inputText.isEmpty()) return true;
  if (!enterDown || leftShiftDown) return false;
  send(ChatMessage{inputText.toPlainText(), localUser, QDateTime::currentDateTime()});
  inputText.clear();
  return true;
}

void ChatModel::insertMessage(const MessageKey& key, const ChatMessage& message) {
  updateConnIdOfKey(key);
  int i = indexOf(key);
  if (i < 0) {
    // A new conversation takes the first message's author as its chatUser.
    messages_.append({key, MessageBody{message.user, {}}});
    i = int(messages_.size()) - 1;
  }
  messages_[i].second.insert(message);
}

// Rebinds a conversation after a reconnect. With {"p", 5} stored and {"p", 9} passed, the keys are
// equal but the ids differ, so the messages move to a new last entry under 9. The loop must end
// there, since the list has just been reordered.
void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  for (int i = 0; i < messages_.size(); ++i) {
    if (messages_[i].first == key && messages_[i].first.connId != key.connId) {
      // The conversation moves to the end under the new connection id.
      MessageBody body = std::move(messages_[i].second);
      messages_.removeAt(i);
      messages_.append({key, std::move(body)});
      break;
    }
  }
  // Equal keys may still carry different ids, so this assignment gives send the current connId. An
  // empty peerId means no conversation is active yet, and the first key is adopted.
  if (activeKey == key || activeKey.peerId.isEmpty()) activeKey = key;
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  QString name;
  if (parent_) {
    if (key.isOut()) {
      name = parent_->ffiModel->pi.username;
    } else {
      for (const Client& c : parent_->serverModel->clients)
        if (c.peerId == key.peerId) {
          name = c.name;
          break;
        }
    }
  }
  // An empty name never overwrites the stored one, so a peer that can't be looked up keeps its
  // earlier name.
  const int i = indexOf(key);
  if (i < 0)
    messages_.append({key, MessageBody{ChatUser{key.peerId, name}, {}}});
  else if (!name.isEmpty())
    messages_[i].second.chatUser.firstName = name;
  activeKey = key;
  notify();
}

Task<void> ChatModel::receive(int64_t connId, QString text) {
  QPointer<ChatModel> self(this);
  if (!parent_) {
    qDebug().noquote() << "Failed to receive msg, session state is null";
    co_return;
  }
  if (text.isEmpty()) co_return;
  if (host_ && host_->isCm()) {
    co_await host_->showCmWindow();
    if (!self || !parent_) co_return;
  }
  QString peerId;
  if (connId == clientModeID) {
    peerId = parent_->id;
  } else if (const Client* c = findClient(connId)) {
    peerId = c->peerId;
  }
  if (peerId.isEmpty()) {
    qDebug().noquote() << "Failed to receive msg, peerId is null";
    co_return;
  }
  const MessageKey key{peerId, connId};
  // May suspend while the page opens, so the connection is looked up again below instead of
  // reusing the earlier pointer.
  co_await showChatPage(key);
  if (!self || !parent_) co_return;

  ChatUser sender;
  if (connId == clientModeID) {
    sender = ChatUser{peerId, parent_->ffiModel->pi.username};
    if (host_ && host_->hasTabController()) {
      const int index = host_->tabIndexOf(parent_->id);
      const bool notSelected = index >= 0 && index != host_->selectedTabIndex();
      const bool minimized = co_await host_->isWindowMinimized();
      if (!self || !parent_) co_return;
      if (minimized) {
        host_->windowOnTop(true);
        if (notSelected) host_->jumpToTab(index);
      } else if (notSelected) {
        host_->addUnread(parent_->id);
      }
    }
  } else {
    Client* c = findClient(connId);
    if (!c) {
      qDebug().noquote() << "Failed to receive msg, client is null";
      co_return;
    }
    if (host_) host_->windowOnTop(false);
    const QString selected = host_ ? host_->cmSelectedTabKey() : QString();
    // Jumps to the sender's tab unless the user is typing in another one; then only the unread
    // count of the sender goes up.
    if (selected == QString::number(connId) || !inputHasFocus())
      parent_->serverModel->jumpTo(int(connId));
    else
      c->unreadChatMessageCount->set(c->unreadChatMessageCount->get() + 1);
    sender = ChatUser{c->peerId, c->name};
  }
  insertMessage(key, ChatMessage{text, sender, QDateTime::currentDateTime()});
  if (connId == clientModeID || activeKey.peerId.isEmpty()) activeKey = key;
  notify();
}

// Only ever opens: the toggles are reached just when the page or window is not shown.
Task<void> ChatModel::showChatPage(MessageKey key) {
  if (inCmWindow) {
    if (!isShowCMSidePage_) co_await toggleCMChatPage(key);
  } else if (!chatWindowShown_) {
    toggleChatOverlay();
  }
}

Task<void> ChatModel::toggleCMChatPage(MessageKey key) {
  // The conversation is switched on the global FFI's chat model where there is one, but the side
  // page toggled is this model's own.
  ChatModel* global = this;
  if (parent_ && parent_->ui())
    if (FFI* g = parent_->ui()->globalFFI()) global = g->chatModel;
  if (!(global->activeKey == key)) global->changeCurrentKey(key);
  co_await toggleCMSidePage();
}

Task<void> ChatModel::toggleCMFilePage() { co_await toggleCMSidePage(); }

Task<void> ChatModel::toggleCMSidePage() {
  // A toggle that arrives while the host is still resizing the window is ignored, not queued.
  if (sidePageBusy_) co_return;
  sidePageBusy_ = true;
  QPointer<ChatModel> self(this);
  if (isShowCMSidePage_) {
    isShowCMSidePage_ = false;
    notify();
    if (host_) co_await host_->setCmSidePage(false);
  } else {
    const QString selected = host_ ? host_->cmSelectedTabKey() : QString();
    if (parent_)
      for (Client& c : parent_->serverModel->clients)
        if (QString::number(c.id) == selected) {
          c.unreadChatMessageCount->set(0);
          break;
        }
    requestChatInputFocus();
    if (host_) co_await host_->setCmSidePage(true);
    if (!self) co_return;
    // Set only after the host has widened the window, whereas hiding clears the flag before the
    // window shrinks.
    isShowCMSidePage_ = !isShowCMSidePage_;
    notify();
  }
  if (self) sidePageBusy_ = false;
}

void ChatModel::requestChatInputFocus() {
  QPointer<ChatModel> self(this);
  // The input is looked up when the timer fires, so one attached within these 100 ms still gets
  // the focus.
  QTimer::singleShot(100, this, [self] {
    if (self && self->input_.owner && self->input_.focus) self->input_.focus();
  });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (!chatWindowShown_)
    showChatWindowOverlay(chatInitPos);
  else
    hideChatWindowOverlay();
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> at) {
  if (chatWindowShown_) return;
  chatWindowActive.set(true);
  blockState_->setMiddleBlocked(true);
  if (!host_ || !host_->insertChatWindow(at.value_or(chatWindowPos))) return;
  chatWindowShown_ = true;
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  if (!chatWindowShown_) return;
  blockState_->setMiddleBlocked(false);
  if (host_) host_->removeChatWindow();
  chatWindowShown_ = false;
}

void ChatModel::onChatWindowPointerDown() {
  if (chatWindowActive.get()) return;
  chatWindowActive.set(true);
  blockState_->setMiddleBlocked(true);
}

void ChatModel::setOverlayState(std::shared_ptr<MiddleBlockState> state) {
  // Ignoring null keeps blockState_ always set, which the other methods rely on when they
  // dereference it unchecked.
  if (!state) return;
  blockState_ = std::move(state);
  QPointer<ChatModel> self(this);
  blockState_->addMiddleBlockedListener(this, [self](bool blocked) {
    if (self && !blocked) self->chatWindowActive.set(false);
  });
}

void ChatModel::setChatWindowPosition(QPointF pos) {
  chatWindowPos = pos;
  notify();
}

// Empties the outgoing conversation but keeps its entry and chatUser; incoming conversations are
// untouched.
void ChatModel::resetClientMode() {
  for (auto& [key, body] : messages_)
    if (key.isOut()) body.clear();
}

void ChatModel::close() {
  hideChatWindowOverlay();
  notify();
}

}  // namespace kestrune
