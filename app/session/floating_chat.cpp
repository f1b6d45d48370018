/*
 * Builds the floating chat window and connects a session's chat model to the page that shows it.
 * RemoteChat registers itself as the model's host; the model then calls it to insert or remove the
 * window and to query or raise the page's top-level window. DraggableChatWindow hands its base a
 * builder for the title bar and chat page, and reports presses inside it to the model. The page,
 * the model and the window are held by QPointer, because each can be destroyed separately.
 */
#include "session/floating_chat.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/chat_page.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "models/ffi.h"

namespace kestrune {

namespace {

// The chat window's first place when it never had one (it is stored from then on).
DraggableKeyPosition& placed(DraggableKeyPosition& position, QPointF chatInitPos) {
  // Runs while the base class arguments are evaluated, so Draggable already receives a valid
  // position.
  if (position.isInvalid()) position.update(chatInitPos);
  return position;
}

// A speech bubble drawn in the text colour.
class ChatBubbleIcon : public QWidget {
 public:
  explicit ChatBubbleIcon(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::WindowText), 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.addRoundedRect(QRectF(2, 3, 16, 11), 3, 3);
    path.moveTo(6, 14);
    path.lineTo(5, 18);
    path.lineTo(10, 14);
    // Merges the box and its tail, which hangs from y 14 down to 18, into one outline.
    p.drawPath(path.simplified());
  }
};

// The close glyph in a 32-pixel box, red under the pointer.
class CloseIcon : public QToolButton {
 public:
  explicit CloseIcon(QWidget* parent) : QToolButton(parent) {
    setFixedSize(32, 32);
    // Hover makes Qt repaint the button when the pointer enters or leaves, which paintEvent needs
    // to switch colours through underMouse().
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fg = palette().color(QPalette::WindowText);
    if (underMouse()) {
      p.fillRect(rect(), QColor(0xC4, 0x2B, 0x1C));
      fg = Qt::white;
    }
    p.setPen(QPen(fg, 1.4));
    // The floating-point centre of the 32-pixel box is (16, 16), so the strokes run between 11 and
    // 21 on both axes; the integer centre would be (15, 15).
    const QPointF c = QRectF(rect()).center();
    p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
    p.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
  }
};

}  // namespace

DraggableChatWindow::DraggableChatWindow(DraggableKeyPosition& position, QPointF chatInitPos, ChatModel* chatModel,
                                         Translate tr, QWidget* area)
    : Draggable(
          placed(position, chatInitPos), QSizeF(kWidth, kHeight), true, true, chatModel,
          [chatModel, tr](QWidget* parent, std::function<void(QPointF)> onDrag) -> QWidget* {
            auto* frame = new QWidget(parent);
            frame->setObjectName(QStringLiteral("chatWindowFrame"));
            frame->setAttribute(Qt::WA_StyledBackground);
            const ThemeValues tv = ThemeController::values(parent);
            const QColor bg = tv.scaffold.isValid() ? tv.scaffold : parent->palette().color(QPalette::Window);
            const QColor border = tv.dialogBorder.isValid() ? tv.dialogBorder : QColor(0x80, 0x80, 0x80, 0x80);
            // Selecting by object name keeps the border off the child widgets. The border colour
            // is written with its alpha, so the half-transparent grey fallback becomes #80808080.
            frame->setStyleSheet(QStringLiteral("QWidget#chatWindowFrame { background: %1; border: 1px solid %2; }")
                                     .arg(bg.name(), border.name(QColor::HexArgb)));
            auto* column = new QVBoxLayout(frame);
            // One pixel on each side keeps the children from covering the border.
            column->setContentsMargins(1, 1, 1, 1);
            column->setSpacing(0);
            auto* bar = new CustomAppBar(std::move(onDrag), frame);
            bar->setFixedHeight(38);
            bar->setObjectName(QStringLiteral("chatTitleBar"));
            bar->setAttribute(Qt::WA_StyledBackground);
            bar->setStyleSheet(QStringLiteral("QWidget#chatTitleBar { border: none; border-bottom: 1px solid %1; }")
                                   .arg(border.name(QColor::HexArgb)));
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(10, 0, 3, 0);
            row->setSpacing(6);
            auto* titleParts = new QWidget(bar);
            // Presses on the icon or the title pass through to the bar, which handles the
            // dragging.
            titleParts->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* titleRow = new QHBoxLayout(titleParts);
            titleRow->setContentsMargins(0, 0, 0, 0);
            titleRow->setSpacing(6);
            titleRow->addWidget(new ChatBubbleIcon(titleParts));
            auto* label = plainLabel(tr ? tr(QStringLiteral("Chat")) : QStringLiteral("Chat"), titleParts);
            label->setObjectName(QStringLiteral("chatTitle"));
            titleRow->addWidget(label);
            row->addWidget(titleParts);
            row->addStretch(1);
            // Drawn at 40 % while the window does not have the user's attention.
            auto* effect = new QGraphicsOpacityEffect(titleParts);
            titleParts->setGraphicsEffect(effect);
            if (chatModel)
              bind(chatModel->chatWindowActive, effect, [effect, chatModel] {
                effect->setOpacity(chatModel->chatWindowActive.get() ? 1.0 : 0.4);
              });
            auto* close = new CloseIcon(bar);
            close->setObjectName(QStringLiteral("chatClose"));
            close->setToolTip(plainToolTip(tr ? tr(QStringLiteral("Close")) : QStringLiteral("Close")));
            // The model can go before the window does; a click then does nothing.
            QPointer<ChatModel> m(chatModel);
            QObject::connect(close, &QToolButton::clicked, close, [m] {
              if (m) m->hideChatWindowOverlay();
            });
            row->addWidget(close);
            column->addWidget(bar);
            column->addWidget(new ChatPage(chatModel, std::nullopt, tr, frame), 1);
            return frame;
          },
          area),
      model_(chatModel) {
  setObjectName(QStringLiteral("chatWindow"));
  // These lookups rely on the base constructor having already run the builder.
  page_ = findChild<ChatPage*>();
  title_ = findChild<QWidget*>(QStringLiteral("chatTitleBar"));
  // A press anywhere in the window gives it the user's attention again.
  installEventFilter(this);
  // An event filter sees only the events of the object it is installed on, so each descendant
  // needs it as well.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

bool DraggableChatWindow::eventFilter(QObject* watched, QEvent* e) {
  // The press is only noted, not consumed: the base filter still decides what happens to it.
  if (e->type() == QEvent::MouseButtonPress && model_) model_->onChatWindowPointerDown();
  return Draggable::eventFilter(watched, e);
}

// Needs a chat model in ffi. The position is kept by reference, so it must outlive this object.
RemoteChat::RemoteChat(QWidget* page, QWidget* picture, FFI& ffi, DraggableKeyPosition& position,
                       DraggableChatWindow::Translate tr, RemoteChatWindow window)
    : QObject(page),
      page_(page),
      ffi_(&ffi),
      model_(ffi.chatModel),
      position_(position),
      tr_(std::move(tr)),
      hooks_(std::move(window)),
      state_(std::make_shared<BlockableOverlayState>()) {
  layer_ = new BlockingLayer(state_, page);
  // Right above the picture: the toolbar, the floating windows and the dialogs stay usable.
  layer_->lower();
  // Lowered after the layer, the picture ends up beneath it; the reverse order would put the layer
  // under the picture.
  if (picture) picture->lower();
  // A press on the blocked page only un-blocks it.
  std::weak_ptr<BlockableOverlayState> weak = state_;
  state_->onMiddleBlocked = [weak] {
    if (auto s = weak.lock()) s->setMiddleBlocked(false);
  };
  model_->setOverlayState(state_);
  model_->setHost(this);
}

RemoteChat::~RemoteChat() {
  // Another host may have taken over the model by now, and its registration must stay.
  if (model_ && model_->host() == this) model_->setHost(nullptr);
}

Future<bool> RemoteChat::isWindowMinimized() {
  // The window's own hook takes precedence; without it the page's top-level window is asked, and a
  // destroyed page counts as not minimised.
  if (hooks_.isMinimized) return Future<bool>::ready(hooks_.isMinimized());
  return Future<bool>::ready(page_ && page_->window()->isMinimized());
}

void RemoteChat::windowOnTop(bool withId) {
  (void)withId;
  if (hooks_.toFront) return hooks_.toFront();
  if (!page_) return;
  QWidget* w = page_->window();
  // show() alone would leave a minimised window minimised.
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}

bool RemoteChat::insertChatWindow(QPointF at) {
  if (!page_ || !model_) return false;
  if (window_) window_->deleteLater();
  // The stored position is reused, so `at` matters only while that position is still invalid.
  window_ = new DraggableChatWindow(position_, at, model_, tr_, page_);
  window_->raise();
  window_->show();
  return true;
}

void RemoteChat::removeChatWindow() {
  if (!window_) return;
  // Deletion waits for the event loop, so this may be called from a click inside the window.
  // Hiding takes it off the screen at once, and clearing window_ makes a second call do nothing.
  window_->hide();
  window_->deleteLater();
  window_ = nullptr;
}

}  // namespace kestrune
