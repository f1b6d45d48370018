// The active conversation of a chat model: the messages (grouped by day, in bubbles) and
// the input line. Shown in the floating chat window of a remote window and in the side page
// of the connection manager.
#pragma once
#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/chat_model.h"

class QPlainTextEdit;
class QToolButton;

namespace kestrune {

enum class ChatPageType { mobileMain, desktopCM };

// The rows of one conversation, oldest first, each day opened by a date row.
class ChatMessagesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { KindRole = Qt::UserRole + 1, TimeRole, OwnRole, DateRole };
  enum Kind { dateRow, messageRow };
  using QAbstractListModel::QAbstractListModel;

  // Takes the conversation's messages (newest first); a conversation that only grew by new
  // messages gets them appended, anything else starts afresh.
  void setMessages(const QList<ChatMessage>& newestFirst, const QString& localUserId);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const ChatMessage* messageAt(int row) const;

 private:
  struct Row {
    Kind kind;
    int message;  // index into messages_, oldest first
    QDate date;
  };
  void appendRows(int fromMessage);

  QList<ChatMessage> messages_;  // oldest first
  QList<Row> rows_;
  QString localUserId_;
};

// Bubbles at most 70 % of the view wide, the time under the text; heights are kept per
// width so a long conversation is measured once.
class ChatBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ChatBubbleDelegate(QListView* view);
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void forget() { heights_.clear(); }

 private:
  QRect bubbleRect(const QRect& row, const QString& text, const QString& time, bool own, QRect* textRect) const;
  QListView* view_;
  QFont textFont_, timeFont_, dateFont_;
  mutable QHash<qint64, int> heights_;  // row << 20 | width
};

// The time under a message: the hour without a leading zero and two-digit minutes.
QString chatTimeText(const QDateTime& t);

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  using Translate = std::function<QString(const QString&)>;
  ChatPage(ChatModel* chatModel, std::optional<ChatPageType> type, Translate tr, QWidget* parent = nullptr);
  ~ChatPage() override;

  ChatModel* chatModel() const { return model_; }
  QListView* messageList() const { return list_; }
  QPlainTextEdit* input() const { return input_; }
  bool readOnly() const { return readOnly_; }
  // Follows the model: the active conversation and whether it can be written to.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  bool computeReadOnly() const;
  // The input's fill of the theme in effect where the page stands.
  void applyTheme();
  void sendInput();
  void copySelection();

  QPointer<ChatModel> model_;
  std::optional<ChatPageType> type_;
  Translate tr_;
  QListView* list_;
  ChatMessagesModel* rows_;
  ChatBubbleDelegate* delegate_;
  QPlainTextEdit* input_;
  QToolButton* send_;
  bool readOnly_ = false;
  bool rightShiftDown_ = false;
  std::optional<bool> styledDark_;
  MessageKey shownKey_{QString(), -2};
};

}  // namespace kestrune
