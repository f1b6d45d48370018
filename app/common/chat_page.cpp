/*
 * Shows one conversation as day headings and painted bubbles above an input line. A change signal
 * of the chat model leads to ChatPage::refresh, which passes the newest-first messages to
 * ChatMessagesModel; that turns them round and appends or resets, and its signals scroll the view
 * to the end. ChatBubbleDelegate measures and paints through the same bubbleRect and caches
 * heights by row, so the cache must be dropped on a model reset. Typed text lives in the model's
 * own document and leaves through sendInput or the model's handleInputKey.
 */
#include "common/chat_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "models/ffi.h"
#include "models/server_model.h"

namespace kestrune {

namespace {

constexpr int kPadH = 10, kPadV = 6, kMarginH = 8, kMarginV = 3, kTimeGap = 2, kDateRow = 26;
const QColor kBlueGrey(0x60, 0x7D, 0x8B);

QColor accentOf(const QWidget* w) {
  QColor c = ThemeController::values(w).primary;
  return c.isValid() ? c : QColor(0x00, 0x71, 0xFF);
}

// Messages with equal text, sender and time count as the same one; setMessages uses this to find
// where its old list begins in the new one.
bool sameMessage(const ChatMessage& a, const ChatMessage& b) {
  return a.text == b.text && a.user == b.user && a.createdAt == b.createdAt;
}

}  // namespace

QString chatTimeText(const QDateTime& t) {
  const QTime time = t.time();
  return QStringLiteral("%1:%2").arg(time.hour()).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

void ChatMessagesModel::setMessages(const QList<ChatMessage>& newestFirst, const QString& localUserId) {
  const qsizetype had = messages_.size();
  // The list counts as grown when the message that was newest before now sits right behind the
  // added ones. With 3 messages held and 5 passed in, newestFirst[2] must equal messages_.last().
  // Just this one message is compared, and an unchanged count takes the reset path.
  const bool grew = had > 0 && localUserId == localUserId_ && newestFirst.size() > had &&
                    sameMessage(newestFirst[newestFirst.size() - had], messages_.last());
  if (grew) {
    const qsizetype added = newestFirst.size() - had;
    const int firstRow = int(rows_.size());
    QList<ChatMessage> fresh;
    for (qsizetype i = added - 1; i >= 0; --i) fresh.append(newestFirst[i]);
    // Count the rows the new messages make before telling the view.
    QList<Row> before = rows_;
    const qsizetype oldCount = messages_.size();
    messages_.append(fresh);
    appendRows(int(oldCount));
    QList<Row> made = rows_.mid(firstRow);
    // beginInsertRows needs the exact last row before rows_ changes, and a new day adds a row
    // beyond the message count: two messages on a new day make three rows, so from row 7 the range
    // is 7 to 9. The old rows are put back until the view has been told.
    rows_ = before;
    beginInsertRows(QModelIndex(), firstRow, firstRow + int(made.size()) - 1);
    rows_.append(made);
    endInsertRows();
    return;
  }
  beginResetModel();
  // OwnRole of the old rows depends on this id too, which is why a different local user forces the
  // reset path.
  localUserId_ = localUserId;
  messages_.clear();
  for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it) messages_.append(*it);
  rows_.clear();
  appendRows(0);
  endResetModel();
}

// The day is compared with that of the message before, even when that one was already listed, so
// messages appended on the same day get no second date row. Messages before fromMessage must
// already have their rows.
void ChatMessagesModel::appendRows(int fromMessage) {
  for (int i = fromMessage; i < messages_.size(); ++i) {
    const QDate day = messages_[i].createdAt.date();
    if (i == 0 || messages_[i - 1].createdAt.date() != day) rows_.append(Row{dateRow, i, day});
    rows_.append(Row{messageRow, i, day});
  }
}

int ChatMessagesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Null for a date row or a row out of range. The pointer goes into messages_, so it must not be
// kept beyond the next setMessages.
const ChatMessage* ChatMessagesModel::messageAt(int row) const {
  if (row < 0 || row >= rows_.size() || rows_[row].kind != messageRow) return nullptr;
  return &messages_[rows_[row].message];
}

// Date rows answer just the kind, the date and the display text; the other roles need the message
// that the row points to.
QVariant ChatMessagesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& r = rows_[index.row()];
  if (role == KindRole) return int(r.kind);
  if (role == DateRole) return r.date;
  if (r.kind == dateRow) return role == Qt::DisplayRole ? QVariant(r.date.toString(QStringLiteral("yyyy-MM-dd"))) : QVariant();
  const ChatMessage& m = messages_[r.message];
  switch (role) {
    case Qt::DisplayRole: return m.text;
    case TimeRole: return chatTimeText(m.createdAt);
    case OwnRole: return m.user.id == localUserId_;
    case Qt::UserRole: return m.user.id;
    default: return {};
  }
}

ChatBubbleDelegate::ChatBubbleDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {
  textFont_ = view->font();
  textFont_.setPixelSize(13);
  timeFont_ = view->font();
  timeFont_.setPixelSize(10);
  dateFont_ = timeFont_;
  dateFont_.setPixelSize(11);
}

// Sizes the bubble from the wrapped text or the time, whichever is wider, plus padding. In a row
// 400 wide the text may take 280 - 20 = 260. QRect::right() is left + width - 1, hence the + 1 for
// own messages: a bubble 100 wide starts at 292 and ends at 391, leaving 8 pixels. sizeHint and
// paint both call this, so that the measured height fits what is drawn.
QRect ChatBubbleDelegate::bubbleRect(const QRect& row, const QString& text, const QString& time, bool own,
                                     QRect* textRect) const {
  const int maxBubble = qMax(40, int(row.width() * 0.7));
  const int maxText = maxBubble - 2 * kPadH;
  const QFontMetrics fm(textFont_), tm(timeFont_);
  QRect t = fm.boundingRect(QRect(0, 0, maxText, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
  const int w = qMax(t.width(), tm.horizontalAdvance(time)) + 2 * kPadH;
  const int h = t.height() + kTimeGap + tm.height() + 2 * kPadV;
  const int x = own ? row.right() - kMarginH - w + 1 : row.left() + kMarginH;
  const QRect bubble(x, row.top() + kMarginV, w, h);
  if (textRect) *textRect = QRect(bubble.left() + kPadH, bubble.top() + kPadV, w - 2 * kPadH, t.height());
  return bubble;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int width = view_->viewport()->width();
  if (index.data(ChatMessagesModel::KindRole).toInt() == ChatMessagesModel::dateRow) return QSize(width, kDateRow);
  // The key joins row and width: row 3 at width 400 gives 3 * 1048576 + 400 = 3146128. Between
  // resets rows are only appended, so a cached height keeps belonging to the same message.
  const qint64 key = (qint64(index.row()) << 20) | qint64(width & 0xFFFFF);
  if (auto it = heights_.constFind(key); it != heights_.constEnd()) return QSize(width, *it);
  (void)option;
  // The side does not change the height, so false will do for own, and the row's top and height
  // can be 0.
  const QRect b = bubbleRect(QRect(0, 0, width, 0), index.data().toString(),
                             index.data(ChatMessagesModel::TimeRole).toString(), false, nullptr);
  const int h = b.height() + 2 * kMarginV;
  heights_.insert(key, h);
  return QSize(width, h);
}

void ChatBubbleDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  if (index.data(ChatMessagesModel::KindRole).toInt() == ChatMessagesModel::dateRow) {
    p->setFont(dateFont_);
    QColor c = option.palette.color(QPalette::Text);
    c.setAlphaF(0.55);
    p->setPen(c);
    p->drawText(row, Qt::AlignCenter, index.data().toString());
    p->restore();
    return;
  }
  const QString text = index.data().toString(), time = index.data(ChatMessagesModel::TimeRole).toString();
  // The local user's id decides the side of the row, while a blank sender id decides colour and
  // alignment; the two are tested apart.
  const bool own = index.data(ChatMessagesModel::OwnRole).toBool();
  // A sender without an id is drawn in the accent colour, with its text at the bubble's end.
  const bool blankSender = index.data(Qt::UserRole).toString().trimmed().isEmpty();
  QRect textRect;
  const QRect bubble = bubbleRect(row, text, time, own, &textRect);
  QColor fill = blankSender ? accentOf(view_) : kBlueGrey;
  if (option.state & QStyle::State_Selected) fill = fill.darker(125);
  p->setPen(Qt::NoPen);
  p->setBrush(fill);
  p->drawRoundedRect(bubble, 8, 8);
  const Qt::Alignment align = blankSender ? Qt::AlignRight : Qt::AlignLeft;
  p->setPen(Qt::white);
  p->setFont(textFont_);
  p->drawText(textRect, int(align | Qt::AlignTop) | Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
  p->setFont(timeFont_);
  QColor tc(Qt::white);
  tc.setAlphaF(0.8);
  p->setPen(tc);
  // QRect::bottom() is the text's last pixel row, so the + 1 steps below it before the gap, in
  // line with the height summed up in bubbleRect.
  const QRect timeRect(textRect.left(), textRect.bottom() + 1 + kTimeGap, textRect.width(), QFontMetrics(timeFont_).height());
  p->drawText(timeRect, int(align | Qt::AlignVCenter), time);
  p->restore();
}

ChatPage::ChatPage(ChatModel* chatModel, std::optional<ChatPageType> type, Translate tr, QWidget* parent)
    : QWidget(parent), model_(chatModel), type_(type), tr_(std::move(tr)) {
  setObjectName(QStringLiteral("chatPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("chatMessages"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAttribute(Qt::WA_TranslucentBackground);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  rows_ = new ChatMessagesModel(list_);
  list_->setModel(rows_);
  delegate_ = new ChatBubbleDelegate(list_);
  list_->setItemDelegate(delegate_);
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (list_->selectionModel()->selectedIndexes().isEmpty()) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr_ ? tr_(QStringLiteral("Copy")) : QStringLiteral("Copy")), &QAction::triggered, this,
            [this] { copySelection(); });
    // A scroll area reports the menu position in viewport coordinates, so it is mapped from the
    // viewport and not from the list.
    menu->popup(list_->viewport()->mapToGlobal(at));
  });
  // New messages keep the view at the newest one.
  connect(rows_, &QAbstractItemModel::rowsInserted, list_, [this] { list_->scrollToBottom(); });
  connect(rows_, &QAbstractItemModel::modelReset, list_, [this] {
    // After a reset the row numbers can mean other messages, so the heights cached by row have to
    // go before the view is scrolled.
    delegate_->forget();
    list_->scrollToBottom();
  });
  layout->addWidget(list_, 1);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("chatInputBar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(6);
  input_ = new QPlainTextEdit(bar);
  input_->setObjectName(QStringLiteral("chatInput"));
  if (model_) {
    // The model's text outlives the editor; an editor needs its plain layout.
    QTextDocument* doc = &model_->inputText;
    if (!qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout()))
      doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    input_->setDocument(doc);
  }
  input_->setPlaceholderText(tr_ ? tr_(QStringLiteral("Write a message")) : QStringLiteral("Write a message"));
  input_->setLayoutDirection(Qt::LeftToRight);
  input_->setTabChangesFocus(true);
  QFont f = input_->font();
  f.setPixelSize(14);
  input_->setFont(f);
  input_->setFixedHeight(QFontMetrics(f).lineSpacing() + 18);
  input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  applyTheme();
  input_->installEventFilter(this);
  row->addWidget(input_, 1);
  send_ = new QToolButton(bar);
  send_->setObjectName(QStringLiteral("chatSend"));
  send_->setText(QStringLiteral("\u27A4"));
  send_->setToolTip(plainToolTip(tr_ ? tr_(QStringLiteral("Send")) : QStringLiteral("Send")));
  send_->setAutoRaise(true);
  send_->setCursor(Qt::PointingHandCursor);
  send_->setFocusPolicy(Qt::NoFocus);
  send_->setStyleSheet(QStringLiteral("QToolButton#chatSend { color: %1; font-size: 20px; border: none; }"
                                      " QToolButton#chatSend:disabled { color: #888888; }")
                           .arg(accentOf(this).name()));
  connect(send_, &QToolButton::clicked, this, [this] { sendInput(); });
  row->addWidget(send_);
  layout->addWidget(bar);

  if (model_) {
    // The model may outlive this page, so its callbacks hold a guarded pointer and do nothing once
    // the editor is gone.
    QPointer<QPlainTextEdit> edit(input_);
    model_->attachInput({input_,
                         [edit] { return edit && edit->hasFocus(); },
                         [edit] {
                           if (edit && edit->isEnabled() && edit->isVisible()) edit->setFocus(Qt::OtherFocusReason);
                         }});
    connect(model_, &ChatModel::changed, this, &ChatPage::refresh);
    // The right to write depends on the client and may change without a new message, so the server
    // model triggers refresh too when the chat model belongs to an FFI.
    if (FFI* ffi = qobject_cast<FFI*>(model_->parent()))
      connect(ffi->serverModel, &models::ServerModel::changed, this, &ChatPage::refresh);
  }
  refresh();
}

ChatPage::~ChatPage() = default;

void ChatPage::applyTheme() {
  const bool dark = ThemeController::isDarkAt(this);
  // styledDark_ starts empty, so the first call styles the input in either mode; later calls do so
  // only when the mode has changed.
  if (styledDark_ == dark) return;
  styledDark_ = dark;
  const ThemeValues tv = ThemeValues::of(dark);
  const QColor fill = tv.textFieldFill.isValid() ? tv.textFieldFill : palette().color(QPalette::AlternateBase);
  input_->setStyleSheet(QStringLiteral("QPlainTextEdit#chatInput { background: %1; border: none; border-radius: 8px;"
                                       " padding: 2px 4px; }")
                            .arg(fill.name(QColor::HexArgb)));
}

void ChatPage::changeEvent(QEvent* e) {
  // A theme switch reaches the page as a palette change; so does its move into a window.
  if (e->type() == QEvent::PaletteChange) applyTheme();
  QWidget::changeEvent(e);
}

// Without a model or a type the page is writable. For desktopCM only a client that is found and
// disconnected blocks writing, so a missing client does not; for the other type a key with
// isOut(), a missing client or a missing current user is each enough.
bool ChatPage::computeReadOnly() const {
  if (!model_ || !type_) return false;
  const MessageKey& key = model_->activeKey;
  if (*type_ == ChatPageType::desktopCM) {
    const Client* c = model_->findClient(key.connId);
    return c && c->disconnected;
  }
  return key.isOut() || !model_->findClient(key.connId) || !model_->currentUser();
}

void ChatPage::refresh() {
  if (!model_) return;
  const MessageBody* body = model_->conversation(model_->activeKey);
  const QList<ChatMessage> none;
  // Another conversation starts the list afresh.
  if (!(shownKey_ == model_->activeKey) || shownKey_.connId != model_->activeKey.connId) {
    shownKey_ = model_->activeKey;
    // Emptying first makes the next setMessages take the reset path. Otherwise a longer
    // conversation that happens to hold an equal message in the right place would be appended to
    // the old one.
    rows_->setMessages({}, QString());
  }
  rows_->setMessages(body ? body->messages : none, model_->localUser.id);
  readOnly_ = computeReadOnly();
  input_->setReadOnly(readOnly_);
  input_->setEnabled(!readOnly_);
  send_->setEnabled(!readOnly_);
}

void ChatPage::sendInput() {
  if (!model_ || readOnly_) return;
  // The text has to be read before the document is cleared; the editor shows that same document,
  // so clearing it empties the input line as well.
  model_->send(ChatMessage{model_->inputText.toPlainText(), model_->localUser, QDateTime::currentDateTime()});
  model_->inputText.clear();
}

void ChatPage::copySelection() {
  // selectedIndexes() promises no order, so the rows are sorted to copy the texts oldest first.
  // Date rows give null from messageAt and are left out.
  QModelIndexList picked = list_->selectionModel()->selectedIndexes();
  std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList texts;
  for (const QModelIndex& i : picked)
    if (const ChatMessage* m = rows_->messageAt(i.row())) texts << m->text;
  if (!texts.isEmpty()) QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
}

bool ChatPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == input_ && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Only the left Shift makes Enter a line break (62: the right Shift on X11).
    if (k->key() == Qt::Key_Shift) rightShiftDown_ = e->type() == QEvent::KeyPress && k->nativeScanCode() == 62;
    // The model gets the key first; when it declines, left Shift inserts a break here and a Return
    // without it goes on to the editor. In read-only mode the model is not asked.
    if (e->type() == QEvent::KeyPress && k->key() == Qt::Key_Return && model_ && !readOnly_) {
      const bool leftShift = (k->modifiers() & Qt::ShiftModifier) && !rightShiftDown_;
      if (model_->handleInputKey(true, leftShift)) return true;
      // A plain line break (the editor's own would be a line separator).
      if (leftShift) {
        input_->textCursor().insertText(QStringLiteral("\n"));
        return true;
      }
    }
  }
  if ((watched == list_ || watched == list_->viewport()) && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->matches(QKeySequence::Copy)) {
      copySelection();
      return true;
    }
  }
  // Heights are cached per width, so those of the old width would only pile up. The event still
  // goes on to the view.
  if (watched == list_->viewport() && e->type() == QEvent::Resize) delegate_->forget();
  return QWidget::eventFilter(watched, e);
}

}  // namespace kestrune
