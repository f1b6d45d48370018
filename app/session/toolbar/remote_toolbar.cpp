/*
 * Shows a session's toolbar as a row of menu buttons, with a small handle below it for dragging,
 * collapsing and fullscreen. ToolbarState holds the shown, collapsed, hidden and pinned flags; on
 * its changed() signal RemoteToolbar rebuilds the row and refreshes the handle, and relayout()
 * derives visibility, position and mask from the flags. start() reads the stored position and then
 * has the state load its flags; until they have been loaded once, nothing is drawn. A single-shot
 * timer collapses an unpinned bar while the pointer is over the picture.
 */
#include "session/toolbar/remote_toolbar.h"

#include <algorithm>

#include <QApplication>

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <charconv>
#include <nlohmann/json.hpp>

#include "session/toolbar/toolbar_menus.h"
#include "kestrune/json_depth.h"
#include "common/plain_text.h"

namespace kestrune::toolbar {

namespace {
// A text read as a number; none when it is not one.
std::optional<double> readNumber(const QString& text) {
  // Surrounding blanks are dropped and the number is read in the C locale: " 0.5 " gives 0.5,
  // while "0,5" and an empty text give none.
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return v;
}
}  // namespace

// Only the plain `options` pointer is captured, so the session must outlive this state.
ToolbarState::ToolbarState(ToolbarSession* options, QObject* parent)
    : ToolbarState([options](const QString& k) { return options->localUiOption(k); },
                   [options](const QString& k, const QString& v) { options->setLocalUiOption(k, v); }, parent) {}

// Only the pin flag comes from the stored JSON. An empty text, a JSON null or a missing "pin"
// keeps the flag's initial value, while unreadable JSON or a wrong type, such as {"pin":"yes"}, is
// logged and unpins the bar.
ToolbarState::ToolbarState(ReadOption getLocalUiOption, WriteOption setLocalUiOption, QObject* parent)
    : QObject(parent), setLocalUiOption_(std::move(setLocalUiOption)) {
  const QString text = getLocalUiOption ? getLocalUiOption("remoteMenubarState") : QString();
  if (text.isEmpty()) return;
  try {
    const auto j = parseJson(text.toStdString());
    if (j.is_null()) return;
    if (!j.is_object()) throw std::runtime_error("not an object: " + j.dump());
    const auto it = j.find("pin");
    if (it == j.end() || it->is_null()) return;
    if (!it->is_boolean()) throw std::runtime_error("\"pin\" is not a bool: " + it->dump());
    pin_ = it->get<bool>();
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to decode toolbar state " + QString::fromUtf8(e.what());
    pin_ = false;
  }
}

// Loads the flags once. A call during or after loading returns a ready future, so during loading a
// ready result does not mean the flags are there yet.
Future<void> ToolbarState::init(ToolbarSession* s) {
  if (show_ || initializing_) return Future<void>::ready();
  initializing_ = true;
  Promise<void> done;
  // Both requests are started before either is awaited, so they do not queue behind each other.
  auto collapse = s->getToggleOption("collapse_toolbar");
  auto hide = s->getToggleOption("hide-toolbar");
  QPointer<ToolbarState> self(this);
  collapse.then(this, [self, hide, done](const Future<std::optional<bool>>& c) {
    hide.then(self, [self, c, done](const Future<std::optional<bool>>& h) {
      self->initializing_ = false;
      // A failure of either still shows the toolbar, with the flags it already had, and only the
      // caller learns of the error.
      if (c.hasError() || h.hasError()) {
        self->show_ = true;
        emit self->changed();
        done.reject(c.hasError() ? c.error() : h.error());
        return;
      }
      // An option without a value counts as false. The stored copy is set along with the shown
      // one, as switchCollapse compares the two.
      self->collapse_ = self->storedCollapse_ = c.get().value_or(false);
      self->hide_ = h.get().value_or(false);
      self->show_ = true;
      emit self->changed();
      done.resolve();
    });
  });
  return done.future();
}

void ToolbarState::switchCollapse(ToolbarSession* s) {
  collapse_ = !collapse_;
  // A toolbar that collapsed itself never wrote that: the session keeps what is now shown.
  if (storedCollapse_ != collapse_) {
    // The session option can only be flipped, not set, so it must be touched only when it differs
    // from what is shown. Example: stored false, the timer collapses the bar, the user expands it:
    // collapse_ is false again and nothing is sent.
    s->toggleOption("collapse_toolbar");
    storedCollapse_ = collapse_;
  }
  emit changed();
}

// No stored copy is needed here, since hide_ changes only together with the option or when init
// reads it.
void ToolbarState::switchHide(ToolbarSession* s) {
  s->toggleOption("hide-toolbar");
  hide_ = !hide_;
  emit changed();
}

void ToolbarState::switchPin() {
  pin_ = !pin_;
  savePin();
  emit changed();
}

// The whole text is replaced, so "pin" is the only key that survives a save.
void ToolbarState::savePin() {
  nlohmann::ordered_json j{{"pin", pin_}};
  if (setLocalUiOption_) setLocalUiOption_("remoteMenubarState", QString::fromStdString(j.dump()));
}

// Used by the auto-hide. storedCollapse_ is left alone on purpose: it keeps telling what the
// session has, which switchCollapse relies on.
void ToolbarState::setCollapse(bool on) {
  if (collapse_ == on) return;
  collapse_ = on;
  emit changed();
}

namespace {
QToolButton* flatButton(QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setIconSize(QSize(20, 20));
  b->setFixedSize(22, 20);
  b->setStyleSheet("QToolButton{border:none;padding:0;}QToolButton:hover{background:rgba(44,140,255,38);}");
  return b;
}
}  // namespace

DraggableShowHide::DraggableShowHide(RemoteToolbar* toolbar, ToolbarSession* s, ToolbarState* state)
    : QFrame(toolbar), toolbar_(toolbar), session_(s), state_(state) {
  setObjectName("krHandle");
  setStyleSheet(QStringLiteral("#krHandle{background:%1;border:1px solid %2;border-top:none;"
                               "border-bottom-left-radius:5px;border-bottom-right-radius:5px;}")
                    .arg(theme::menuBarBackground.name(), theme::borderColor.name()));
  setFixedHeight(20);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(4, 0, 4, 0);
  l->setSpacing(2);
  grip_ = plainLabel(this);
  grip_->setPixmap(toolbarIcon("assets/drag.svg", QColor(0xFF9E9E9E), 20).pixmap(20, 20));
  grip_->setCursor(Qt::SizeHorCursor);
  // Only the grip is watched, so the two buttons keep their normal clicks.
  grip_->installEventFilter(this);
  fullscreen_ = flatButton(this);
  collapse_ = flatButton(this);
  l->addWidget(grip_);
  l->addWidget(fullscreen_);
  l->addWidget(collapse_);
  connect(fullscreen_, &QToolButton::clicked, this, [this] {
    toolbar_->setFullscreen(!session_->fullscreen());
    refresh();
  });
  connect(collapse_, &QToolButton::clicked, this, [this] { state_->switchCollapse(session_); });
  // The limits: unreadable texts are replaced by the defaults.
  auto limit = [this](const QString& key, double def, const QString& defText) {
    // For example, a stored "abc" is overwritten with the default text, and later reads find a
    // valid number.
    if (auto v = readNumber(session_->localOption(key))) return *v;
    session_->setLocalOption(key, defText);
    return def;
  };
  dragLeft_ = limit("remote-menubar-drag-left", 0.0, "0.0");
  dragRight_ = limit("remote-menubar-drag-right", 1.0, "1.0");
  refresh();
}

// Besides renewing icons and tooltips, this restarts the auto-hide countdown while the bar is
// expanded and not being dragged, so each state change gives the user the full delay again.
void DraggableShowHide::refresh() {
  const bool fs = session_->fullscreen();
  fullscreen_->setToolTip(plainToolTip(session_->translate(fs ? "Exit Fullscreen" : "Fullscreen")));
  fullscreen_->setIcon(toolbarIcon(fs ? "assets/fullscreen_exit.svg" : "assets/fullscreen.svg", Qt::white, 20));
  const bool c = state_->collapse();
  collapse_->setToolTip(plainToolTip(session_->translate(c ? "Show Toolbar" : "Hide Toolbar")));
  collapse_->setIcon(toolbarIcon(c ? "assets/chevron_down.svg" : "assets/chevron_up.svg", Qt::white, 20));
  if (!c && !toolbar_->dragging()) toolbar_->triggerAutoHide();
}

// Place and size are taken before setDragging(true), because that call hides the handle. They are
// in window coordinates, as is the copy that follows the pointer.
void DraggableShowHide::dragStart() {
  if (width() > 0 && isVisible()) {
    dragStartPosition_ = mapTo(window(), QPoint(0, 0));
    handleSize_ = size();
  }
  toolbar_->setDragging(true);
}

// Turns the distance moved into a change of the fraction. Example: a window 1000 wide and a handle
// 100 wide leave a span of 900; from fraction 0.5, a move from 450 to 630 adds 180/900 and gives
// 0.7. Without a positive span the fraction stays, apart from the limits.
void DraggableShowHide::dragEnd(int releasedLeft) {
  const int span = window()->width() - handleSize_.width();
  double fx = toolbar_->fractionX();
  if (span > 0) fx += double(releasedLeft - dragStartPosition_.x()) / span;
  if (dragLeft_ > fx) fx = dragLeft_;
  if (dragRight_ < fx) fx = dragRight_;
  session_->setPeerOption("remote-menubar-drag-x", decimalText(fx));
  // The new fraction is set while the handle is still hidden, so it reappears already in its new
  // place.
  toolbar_->setFractionX(fx);
  toolbar_->setDragging(false);
}

bool DraggableShowHide::eventFilter(QObject* o, QEvent* e) {
  if (o != grip_) return false;
  auto* me = static_cast<QMouseEvent*>(e);
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      if (me->button() != Qt::LeftButton) return false;
      // The distance from the handle's left edge to the pointer; subtracting it on each move keeps
      // the grabbed point under the pointer.
      pressOffset_ = grip_->mapTo(this, me->position().toPoint()).x();
      dragStart();
      // A copy of the handle follows the pointer sideways only.
      ghost_ = plainLabel(window());
      // dragStart has hidden the handle by now, but grab() renders a hidden widget too.
      ghost_->setPixmap(grab());
      ghost_->setGeometry(QRect(dragStartPosition_, handleSize_));
      ghost_->show();
      ghost_->raise();
      return true;
    case QEvent::MouseMove:
      if (ghost_) {
        const int x = grip_->mapTo(window(), me->position().toPoint()).x() - pressOffset_;
        ghost_->move(x, dragStartPosition_.y());
      }
      return true;
    case QEvent::MouseButtonRelease:
      // A release that ends no drag, or comes from another button, is passed on.
      if (me->button() != Qt::LeftButton || !toolbar_->dragging()) return false;
      {
        const int x = grip_->mapTo(window(), me->position().toPoint()).x() - pressOffset_;
        if (ghost_) ghost_->deleteLater();
        dragEnd(x);
      }
      return true;
    default:
      return false;
  }
}

// The row is created without a parent and belongs to the scroll area after setWidget. Order
// matters: the timer is configured before the handle, whose constructor already starts it through
// refresh(), and the handle exists before rebuildRow(), whose relayout() uses it.
RemoteToolbar::RemoteToolbar(ToolbarSession* s, ToolbarState* state, ToolbarHooks hooks, QWidget* parent)
    : QWidget(parent), session_(s), state_(state), hooks_(std::move(hooks)), rowArea_(new QScrollArea(this)), row_(new QFrame) {
  rowArea_->setFrameShape(QFrame::NoFrame);
  rowArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rowArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  rowArea_->setStyleSheet("QScrollArea{background:transparent;}");
  rowArea_->viewport()->setAutoFillBackground(false);
  hideTimer_.setSingleShot(true);
  hideTimer_.setInterval(kAutoHideMs);
  connect(&hideTimer_, &QTimer::timeout, this, &RemoteToolbar::debouncerHideProc);
  row_->setObjectName("krToolbarRow");
  row_->setStyleSheet(QStringLiteral("#krToolbarRow{background:%1;border:1px solid %2;border-radius:4px;}")
                          .arg(theme::menuBarBackground.name(), theme::borderColor.name()));
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(4, 0, 4, 0);
  rowLayout_->setSpacing(0);
  rowArea_->setWidget(row_);
  handle_ = new DraggableShowHide(this, s, state);
  connect(state_, &ToolbarState::changed, this, [this] {
    rebuildRow();
    handle_->refresh();
  });
  rebuildRow();
}

// Waits for the event loop before asking for options. The position is applied before init() sets
// the shown flag, so the bar does not first appear in the middle and then jump.
void RemoteToolbar::start() {
  QPointer<RemoteToolbar> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->session_->getOption("remote-menubar-drag-x").then(self, [self](const Future<std::optional<QString>>& f) {
      double x = 0.5;
      // A failed read, a missing value or an unreadable text all centre the bar.
      if (f.hasValue()) x = readNumber(f.get().value_or("0.5")).value_or(0.5);
      self->setFractionX(x);
      self->state_->init(self->session_);
    });
  });
}

void RemoteToolbar::setFractionX(double x) {
  fractionX_ = x;
  relayout();
  handle_->refresh();
}

void RemoteToolbar::setDragging(bool d) {
  dragging_ = d;
  relayout();
  // The refresh restarts the auto-hide, which refresh() holds back during a drag.
  if (!d) handle_->refresh();
}

// Entering starts the countdown. Leaving does not stop the timer; it runs out and
// debouncerHideProc then finds the pointer gone.
void RemoteToolbar::onEnterOrLeaveImage(bool enter) {
  if (enter) {
    triggerAutoHide();
    cursorOverImage_ = true;
  } else {
    cursorOverImage_ = false;
  }
}

void RemoteToolbar::setRelativeMouseMode(bool on) {
  if (relativeMouseMode_ == on) return;
  relativeMouseMode_ = on;
  relayout();
}

void RemoteToolbar::triggerAutoHide() { hideTimer_.start(); }

// The conditions are tested when the time is up, not when the timer starts, so pinning, leaving
// the picture or starting a drag in between prevents the collapse.
void RemoteToolbar::debouncerHideProc() {
  if (state_->pin()) return;
  if (!state_->collapse() && cursorOverImage_ && !dragging_) state_->setCollapse(true);
}

// Climbs the parents of the active popup until it meets the row, which also finds a submenu nested
// under one of the row's menus. A popup that is not a QMenu gives null.
QMenu* RemoteToolbar::openRowMenu() const {
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  for (QWidget* w = popup; w; w = w->parentWidget())
    if (w == row_) return popup;
  return nullptr;
}

void RemoteToolbar::rebuildRow() {
  // A menu the user has open stays: the row is built anew once it closes.
  if (QMenu* open = openRowMenu()) {
    // The flag keeps several changes during one open menu from queuing more than one rebuild.
    if (!rebuildPending_) {
      rebuildPending_ = true;
      QPointer<RemoteToolbar> self(this);
      connect(
          open, &QMenu::aboutToHide, this,
          [self] {
            // aboutToHide arrives while the menu is still closing, so the rebuild, which discards
            // that menu, waits for the next turn of the event loop. A rebuild that happened
            // meanwhile has cleared the flag and makes this one needless.
            QTimer::singleShot(0, self, [self] {
              if (self && self->rebuildPending_) self->rebuildRow();
            });
          },
          Qt::SingleShotConnection);
    }
    return;
  }
  rebuildPending_ = false;
  while (auto* item = rowLayout_->takeAt(0)) {
    // Deletion is deferred because the rebuild can be running inside a click on one of these
    // widgets: the pin button calls switchPin, which emits changed and ends up here. The layout
    // item is separate from its widget and must be deleted by hand.
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  auto add = [this](QWidget* w, const char* name) {
    w->setObjectName(name);
    // The open menu is found by its button's name (widget maps, accessibility).
    if (auto* s = qobject_cast<IconSubmenuButton*>(w)) s->popup()->setObjectName(QString::fromLatin1(name) + "Menu");
    rowLayout_->addWidget(w);
    w->show();
  };
  const bool pinned = state_->pin();
  add(new IconMenuButton({.assetName = pinned ? "assets/pinned.svg" : "assets/unpinned.svg",
                          .tooltip = session_->translate(pinned ? "Unpin Toolbar" : "Pin Toolbar"),
                          .color = pinned ? theme::activeColor : theme::inactiveColor,
                          .hoverColor = pinned ? theme::activeHoverColor : theme::hoverInactiveColor,
                          .onPressed = [this] { state_->switchPin(); }},
                         row_),
      "pin");
  add(mobileActionMenu(session_, hooks_.mobileActionsVisible, hooks_.setMobileActionsVisible, row_), "mobile");
  // Choosing a monitor makes sense only with at least two displays, and the control is left out in
  // privacy mode.
  if (!session_->privacyModeOn() && session_->peerInfo().displays.size() > 1) add(new MonitorMenu(session_, row_), "monitor");
  add(controlMenu(session_, row_), "control");
  if (hooks_.displayMenu) add(hooks_.displayMenu(row_), "display");
  if (session_->connType() == ConnType::defaultConn && hooks_.keyboardMenu) add(hooks_.keyboardMenu(row_), "keyboard");
  add(chatMenu(session_, hooks_.toggleChat, row_), "chat");
  // The hooks' devices when given, else the session's own.
  const bool ownDevices = hooks_.audioInputs.isEmpty() && !hooks_.setAudioInput;
  ToolbarSession* s = session_;
  add(voiceCallMenu(session_, ownDevices ? s->audioInputs() : hooks_.audioInputs,
                    ownDevices ? s->audioInput() : hooks_.audioInput,
                    ownDevices ? std::function<void(QString)>([s](QString d) { s->setAudioInput(d); })
                               : hooks_.setAudioInput,
                    row_),
      "voice");
  add(recordMenu(session_, row_), "record");
  add(closeMenu(session_, row_), "close");
  row_->adjustSize();
  relayout();
  // Every menu of the row tells when it closed (the page gives the picture the keyboard back).
  for (QMenu* menu : row_->findChildren<QMenu*>())
    if (!menu->property("krClosedSignal").toBool()) {
      // The mark prevents a second connection: menus awaiting their deferred deletion are still
      // children of the row and are found again here.
      menu->setProperty("krClosedSignal", true);
      // Queued, so that listeners run after the menu has finished closing and can move the focus.
      connect(menu, &QMenu::aboutToHide, this, &RemoteToolbar::menuClosed, Qt::QueuedConnection);
    }
}

// Names in row order, without the placeholders marked "krEmpty".
QStringList RemoteToolbar::controlNames() const {
  QStringList out;
  for (int i = 0; i < rowLayout_->count(); ++i)
    if (auto* w = rowLayout_->itemAt(i)->widget(); w && !w->property("krEmpty").toBool()) out << w->objectName();
  return out;
}

void RemoteToolbar::resizeEvent(QResizeEvent*) { relayout(); }

void RemoteToolbar::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::LanguageChange) return;
  // The controls get their translated texts when they are built, so a new language needs a new
  // row.
  rebuildRow();
  handle_->refresh();
}

// Places everything from the current flags and may be called at any time. Nothing is drawn before
// the flags are loaded, while hidden or in relative mouse mode; collapsing removes only the row,
// and dragging only the handle.
void RemoteToolbar::relayout() {
  const bool drawn = state_->show() && !state_->hide() && !relativeMouseMode_;
  rowArea_->setVisible(drawn && !state_->collapse());
  handle_->setVisible(drawn && !dragging_);
  handle_->adjustSize();
  const int w = width();
  int y = 0;
  QRegion mask;
  const QSize hs = handle_->sizeHint();
  // The fraction covers the free width, not the whole: with a width of 1000 and a handle of 100,
  // 0.5 gives 450 and 1.0 gives 900, which keeps the handle inside.
  const int hx = int(std::lround(fractionX_ * std::max(0, w - hs.width())));
  // isVisibleTo() ignores whether the toolbar itself is shown yet, so the layout is right before
  // the first show.
  if (rowArea_->isVisibleTo(this)) {
    const QSize rs = row_->sizeHint();
    row_->resize(rs);
    const bool narrow = rs.width() > w;
    // A row wider than the window scrolls sideways, and the scroll bar's height is added so that
    // it does not cover the buttons.
    const int h = rs.height() + (narrow ? rowArea_->horizontalScrollBar()->sizeHint().height() : 0);
    // The row goes where its handle was dragged: centred over it, within the window.
    const int rw = std::min(rs.width(), w);
    // With the handle at 450 and 100 wide, a row of 400 starts at 450 + 50 - 200 = 300. With the
    // handle at 0 the result would be -150 and is clamped to 0.
    const int rx = std::clamp(hx + hs.width() / 2 - rw / 2, 0, std::max(0, w - rw));
    rowArea_->setGeometry(rx, 0, rw, h);
    mask += rowArea_->geometry();
    y = h;
  }
  handle_->setGeometry(hx, y, hs.width(), 20);
  if (handle_->isVisibleTo(this)) mask += handle_->geometry();
  // The mask lets the mouse reach the picture around the row and handle. Qt takes an empty region
  // as no mask at all, so when nothing is drawn a single pixel outside the widget stands in.
  setMask(mask.isEmpty() ? QRegion(-1, -1, 1, 1) : mask);
  emit areaChanged();
}

}  // namespace kestrune::toolbar
