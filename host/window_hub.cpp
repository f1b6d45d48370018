/*
 * Implements the frameless top-level windows and the hub that finds them by id, passes on their
 * events and carries method calls between them. Creating a window makes an empty shell at once;
 * the starter function then fills it from the event loop. Calls that act on a window look up its
 * id first and do nothing, or return a neutral value, when it is gone. The hub's methods are const
 * to fit the interface yet change its maps, which have no lock, so they belong on the GUI thread.
 */
#include "window_hub.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace kestrune {

namespace {

// A band of the window's frame: the pointer over it shows the resize cursor of its edges,
// and a press resizes the window by those edges.
class ResizeGrip : public QWidget {
 public:
  ResizeGrip(WindowShell* shell, Qt::Edges edges) : QWidget(shell), shell_(shell), edges_(edges) {
    setObjectName(QStringLiteral("resizeGrip"));
    setAttribute(Qt::WA_NoSystemBackground);
    // One side gives a straight cursor, two adjoining sides a diagonal one. Top-left and
    // bottom-right share a diagonal, and the other two corners share the opposite one.
    const bool h = edges & (Qt::LeftEdge | Qt::RightEdge), v = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (h && v)
      setCursor(edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge) ? Qt::SizeFDiagCursor
                                                                                                 : Qt::SizeBDiagCursor);
    else
      setCursor(h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  }
  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Passed on, the press would reach the shell's background handler, which starts a move instead
    // of a resize.
    e->accept();
    shell_->startMoveResize(edges_);
  }

 private:
  WindowShell* shell_;
  Qt::Edges edges_;
};

}  // namespace

// The shell has no system frame, so it brings eight grips, one for each side and corner, hidden
// until placeGrips() lays them out. Closing must not delete the shell: the hub keeps it by id and
// decides when it goes.
WindowShell::WindowShell(int id) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), id_(id) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName(QStringLiteral("win-%1").arg(id));
  for (Qt::Edges e : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
                      Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                      Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
    auto* g = new ResizeGrip(this, e);
    g->hide();
    grips_.append(g);
  }
}

// A width of 0 or less hides the grips.
void WindowShell::setResizeEdge(int width) {
  resizeEdge_ = std::max(0, width);
  placeGrips();
}

// Side grips fill the stretch between the corner squares. In a 400x300 window with a width of 5,
// the left grip sits at (0,5) with size 5x290 and the top-right one at (395,0) with size 5x5. A
// window that is not resizable is treated as having width 0.
void WindowShell::placeGrips() {
  const int w = resizable ? resizeEdge_ : 0;
  const int W = width(), H = height();
  for (QWidget* g : grips_) {
    if (w <= 0) {
      g->hide();
      continue;
    }
    const Qt::Edges e = static_cast<ResizeGrip*>(g)->edges();
    const int x = e & Qt::LeftEdge ? 0 : e & Qt::RightEdge ? W - w : w;
    const int y = e & Qt::TopEdge ? 0 : e & Qt::BottomEdge ? H - w : w;
    const int gw = e & (Qt::LeftEdge | Qt::RightEdge) ? w : W - 2 * w;
    const int gh = e & (Qt::TopEdge | Qt::BottomEdge) ? w : H - 2 * w;
    g->setGeometry(x, y, gw, gh);
    g->show();
    g->raise();
  }
}

// ChildAdded can arrive while the child is still being constructed, so the grips are raised on a
// later turn of the event loop. Raising adds no child, so this does not trigger itself.
void WindowShell::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // The grips stay above the content the instance puts in.
  if (event->type() == QEvent::ChildAdded && resizeEdge_ > 0 && !grips_.isEmpty())
    QMetaObject::invokeMethod(this, [this] { placeGrips(); }, Qt::QueuedConnection);
}

// Empty edges mean a move, others a resize by those edges. The window system is asked first and,
// if it agrees, runs the whole drag itself. A shell without a native window yet ignores the call.
void WindowShell::startMoveResize(Qt::Edges edges) {
  QWindow* w = windowHandle();
  if (!w) return;
  const bool native = edges ? w->startSystemResize(edges) : w->startSystemMove();
  if (native) return;
  // No window manager that moves windows for us: follow the pointer ourselves.
  tracking_ = true;
  // The pointer and geometry at the start are kept, so each mouse move is worked out from them and
  // rounding or clamping does not pile up.
  trackEdges_ = edges;
  trackStart_ = QCursor::pos();
  trackGeometry_ = geometry();
  // The grab brings the moves and the release here even when the press began on a grip or the
  // pointer leaves the window.
  grabMouse();
}

void WindowShell::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // Global coordinates are needed here: local ones would shift along with the window being moved.
  const QPoint d = event->globalPosition().toPoint() - trackStart_;
  QRect g = trackGeometry_;
  if (!trackEdges_) {
    g.translate(d);
  } else {
    // Leaves at least one pixel between opposite grips: a width of 5 gives a floor of 11x11,
    // unless the window's own minimum is larger.
    const QSize min = minimumSize().expandedTo(QSize(2 * resizeEdge_ + 1, 2 * resizeEdge_ + 1));
    // Only the dragged edge moves, and it stops at the minimum size. QRect's right() is left +
    // width - 1, hence the ones: with right at 399 and a minimum of 100, left goes no further than
    // 300.
    if (trackEdges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - min.width() + 1));
    if (trackEdges_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + min.width() - 1));
    if (trackEdges_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - min.height() + 1));
    if (trackEdges_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + min.height() - 1));
  }
  setGeometry(g);
  event->accept();
}

void WindowShell::mouseReleaseEvent(QMouseEvent* event) {
  if (tracking_) {
    // The release of any button ends the drag. The grab has to be given back here, or other
    // widgets would get no mouse input.
    tracking_ = false;
    releaseMouse();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// With preventClose set, a close only announces itself and the window stays open. The hub's
// close() sets closingForReal to get past this.
void WindowShell::closeEvent(QCloseEvent* event) {
  if (preventClose && !closingForReal) {
    event->ignore();
    emit windowEvent(WindowEvent::CloseRequested);
    return;
  }
  event->accept();
}

void WindowShell::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    Qt::WindowStates now = windowState();
    // Leaves just the bits that flipped: minimizing a maximized window emits Minimized and nothing
    // about maximizing. The stored state is updated before the signals, so a handler that changes
    // the state again is compared with the right one.
    Qt::WindowStates changed = now ^ lastStates_;
    lastStates_ = now;
    if (changed & Qt::WindowMinimized)
      emit windowEvent(now & Qt::WindowMinimized ? WindowEvent::Minimized : WindowEvent::Restored);
    if (changed & Qt::WindowMaximized)
      emit windowEvent(now & Qt::WindowMaximized ? WindowEvent::Maximized : WindowEvent::Unmaximized);
    if (changed & Qt::WindowFullScreen)
      emit windowEvent(now & Qt::WindowFullScreen ? WindowEvent::EnteredFullscreen : WindowEvent::LeftFullscreen);
  } else if (event->type() == QEvent::ActivationChange) {
    emit windowEvent(isActiveWindow() ? WindowEvent::Focused : WindowEvent::Blurred);
  }
  QWidget::changeEvent(event);
}

void WindowShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance around minimizing, which
  // changeEvent() reports instead.
  if (!event->spontaneous()) emit windowEvent(WindowEvent::Shown);
}

void WindowShell::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) emit windowEvent(WindowEvent::Hidden);
}

void WindowShell::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  emit windowEvent(WindowEvent::Moved);
}

void WindowShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The grips depend on the window's size, and are in place before listeners hear of the change.
  placeGrips();
  emit windowEvent(WindowEvent::Resized);
}

void WindowShell::mousePressEvent(QMouseEvent* event) {
  // A press that no child took lands here: the window's background, which moves it.
  if (movable && event->button() == Qt::LeftButton && windowHandle()) {
    startMoveResize({});
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

WindowHubImpl::WindowHubImpl(QObject* parent) : QObject(parent) {}

// Shells have no parent, so nothing else deletes those still registered. An entry whose shell is
// already gone holds null, which delete ignores.
WindowHubImpl::~WindowHubImpl() {
  for (auto& [id, shell] : shells_) delete shell.data();
}

WindowShell* WindowHubImpl::makeShell(int id) const {
  auto* shell = new WindowShell(id);
  shells_[id] = shell;
  // Keeps nextId_ above the ids made here: a first window started with id 4 puts the next one at 5
  // or higher.
  if (id >= nextId_) nextId_ = id + 1;
  return shell;
}

WindowShell* WindowHubImpl::createFirstWindow(int id) { return makeShell(id); }

// Null both for an id that was not registered and for one whose shell has been destroyed.
WindowShell* WindowHubImpl::find(int id) const {
  auto it = shells_.find(id);
  return it == shells_.end() ? nullptr : it->second.data();
}

// The shell is registered before this returns, so the caller can set its title, frame or handler
// under the new id before the instance starts. The start is posted so that it does not run inside
// the caller. For id 3 the arguments are the program, "multi_window", "3" and argsText, the same
// layout main() reads an id from.
int WindowHubImpl::createWindow(const QString& argsText) const {
  int id = nextId_;
  makeShell(id);
  auto* self = const_cast<WindowHubImpl*>(this);
  QMetaObject::invokeMethod(
      self,
      [self, id, argsText] {
        if (!self->find(id)) return;  // closed before it started
        if (!self->starter_) {
          qWarning().noquote() << "No instance starter for window" << id;
          return;
        }
        int rc = self->starter_({QCoreApplication::applicationFilePath(), QStringLiteral("multi_window"),
                                 QString::number(id), argsText});
        if (rc != 0) qWarning().noquote() << QStringLiteral("Window %1 did not start (%2)").arg(id).arg(rc);
      },
      Qt::QueuedConnection);
  return id;
}

QWidget* WindowHubImpl::shell(int windowId) const { return find(windowId); }

int WindowHubImpl::windowIdOf(const QWidget* shell) const {
  for (auto& [id, s] : shells_)
    if (s && s.data() == shell) return id;
  return -1;
}

// Id 0, the one main() gives the first window by default, is left out.
QList<int> WindowHubImpl::subWindowIds() const {
  QList<int> ids;
  for (auto& [id, s] : shells_)
    if (id != 0 && s) ids.append(id);
  return ids;
}

QList<WindowShell*> WindowHubImpl::shells() const {
  QList<WindowShell*> list;
  for (auto& [id, s] : shells_)
    if (s) list.append(s.data());
  return list;
}

// A window has one handler: a later call replaces it, and an empty one counts as none in invoke().
void WindowHubImpl::setMethodHandler(int windowId, WindowMethodHandler handler) const {
  handlers_[windowId] = std::move(handler);
}

// The target is looked up on delivery, not at the call, so a window closed in between leads to a
// reply of ok=false with a text saying so.
void WindowHubImpl::invoke(int targetWindowId, const QString& method, const QVariant& arg, int fromWindowId,
                           HostReply reply) const {
  auto* self = const_cast<WindowHubImpl*>(this);
  QMetaObject::invokeMethod(
      self,
      [self, targetWindowId, method, arg, fromWindowId, reply] {
        // The handler may answer at once or keep this for later; either way the caller's reply is
        // posted again and does not run inside the handler.
        auto queuedReply = [self, reply](bool ok, const QVariant& value) {
          if (!reply) return;
          QMetaObject::invokeMethod(self, [reply, ok, value] { reply(ok, value); }, Qt::QueuedConnection);
        };
        auto it = self->handlers_.constFind(targetWindowId);
        if (!self->find(targetWindowId) || it == self->handlers_.constEnd() || !*it) {
          queuedReply(false, QStringLiteral("window %1 has no handler").arg(targetWindowId));
          return;
        }
        WindowMethodHandler handler = *it;  // a copy: the handler may replace itself
        handler(method, arg, fromWindowId, queuedReply);
      },
      Qt::QueuedConnection);
}

// The connection ends with the context, or with the shell when none is given. An unknown id
// connects nothing.
void WindowHubImpl::onWindowEvent(int windowId, QObject* context, std::function<void(WindowEvent)> fn) const {
  if (auto* s = find(windowId)) QObject::connect(s, &WindowShell::windowEvent, context ? context : s, fn);
}

void WindowHubImpl::show(int windowId) const {
  if (auto* s = find(windowId)) s->show();
}
void WindowHubImpl::hide(int windowId) const {
  if (auto* s = find(windowId)) s->hide();
}
void WindowHubImpl::focus(int windowId) const {
  if (auto* s = find(windowId)) {
    s->raise();
    s->activateWindow();
  }
}
void WindowHubImpl::close(int windowId) const {
  if (auto* s = find(windowId)) {
    // Has to come before close(), or closeEvent() would turn down a window that has preventClose
    // set.
    s->closingForReal = true;
    s->close();
    // Removed only after close(), so a listener to the Hidden event can still find the window by
    // id.
    handlers_.remove(windowId);
    shells_.erase(windowId);
    // Not a plain delete, because this may be called from one of the shell's own signals, such as
    // CloseRequested.
    s->deleteLater();
  }
}
bool WindowHubImpl::isVisible(int windowId) const {
  auto* s = find(windowId);
  return s && s->isVisible();
}
QRectF WindowHubImpl::frame(int windowId) const {
  auto* s = find(windowId);
  return s ? QRectF(s->geometry()) : QRectF();
}
void WindowHubImpl::setFrame(int windowId, const QRectF& frame) const {
  auto* s = find(windowId);
  if (!s) return;
  QRect r = frame.toRect();
  // A window that is not resizable has equal minimum and maximum sizes. They must move to the new
  // size first, or setGeometry() would be held to the old one.
  if (!s->resizable) s->setFixedSize(r.size());
  s->setGeometry(r);
}
void WindowHubImpl::setSize(int windowId, const QSizeF& size) const {
  auto* s = find(windowId);
  if (!s) return;
  QSize sz = size.toSize();
  if (!s->resizable) s->setFixedSize(sz);
  s->resize(sz);
}
void WindowHubImpl::center(int windowId) const {
  auto* s = find(windowId);
  if (!s) return;
  QScreen* screen = s->screen() ? s->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The available area leaves out panels. An 800x600 window in an area of 1920x1040 at (0,0) goes
  // to (560,220).
  QRect area = screen->availableGeometry();
  QRect g = s->geometry();
  g.moveCenter(area.center());
  s->move(g.topLeft());
}
void WindowHubImpl::setTitle(int windowId, const QString& title) const {
  if (auto* s = find(windowId)) s->setWindowTitle(title);
}
QString WindowHubImpl::title(int windowId) const {
  auto* s = find(windowId);
  return s ? s->windowTitle() : QString();
}

namespace {
// Touches one bit and keeps the others, so a maximized window that is minimized and then restored
// is maximized again.
void setState(QWidget* w, Qt::WindowState state, bool on) {
  Qt::WindowStates states = w->windowState();
  w->setWindowState(on ? (states | state) : (states & ~state));
}
}  // namespace

void WindowHubImpl::setFullscreen(int windowId, bool on) const {
  if (auto* s = find(windowId)) setState(s, Qt::WindowFullScreen, on);
}
bool WindowHubImpl::isFullscreen(int windowId) const {
  auto* s = find(windowId);
  return s && (s->windowState() & Qt::WindowFullScreen);
}
void WindowHubImpl::setMaximized(int windowId, bool on) const {
  if (auto* s = find(windowId)) setState(s, Qt::WindowMaximized, on);
}
bool WindowHubImpl::isMaximized(int windowId) const {
  auto* s = find(windowId);
  return s && (s->windowState() & Qt::WindowMaximized);
}
void WindowHubImpl::minimize(int windowId) const {
  if (auto* s = find(windowId)) setState(s, Qt::WindowMinimized, true);
}
void WindowHubImpl::restore(int windowId) const {
  if (auto* s = find(windowId)) setState(s, Qt::WindowMinimized, false);
}
bool WindowHubImpl::isMinimized(int windowId) const {
  auto* s = find(windowId);
  return s && (s->windowState() & Qt::WindowMinimized);
}
void WindowHubImpl::setOpacity(int windowId, double opacity) const {
  if (auto* s = find(windowId)) {
    // opacity() returns this value as it was given, while Qt limits its own copy to the range 0.0
    // to 1.0.
    s->opacity = opacity;
    s->setWindowOpacity(opacity);
  }
}
double WindowHubImpl::opacity(int windowId) const {
  auto* s = find(windowId);
  return s ? s->opacity : 0.0;
}
void WindowHubImpl::setAlwaysOnTop(int windowId, bool on) const {
  auto* s = find(windowId);
  // Setting the flag again would hide and show the window for nothing, so an unchanged one ends
  // here.
  if (!s || bool(s->windowFlags() & Qt::WindowStaysOnTopHint) == on) return;
  bool visible = s->isVisible();
  s->setWindowFlag(Qt::WindowStaysOnTopHint, on);  // hides a shown window
  if (visible) s->show();
}
bool WindowHubImpl::isAlwaysOnTop(int windowId) const {
  auto* s = find(windowId);
  return s && (s->windowFlags() & Qt::WindowStaysOnTopHint);
}
void WindowHubImpl::setPreventClose(int windowId, bool on) const {
  if (auto* s = find(windowId)) s->preventClose = on;
}
void WindowHubImpl::setMovable(int windowId, bool on) const {
  if (auto* s = find(windowId)) s->movable = on;
}
// Does not look at movable, which governs only presses on the background; a title bar drawn by the
// instance can still drag the window.
void WindowHubImpl::startDragging(int windowId) const {
  if (auto* s = find(windowId)) s->startMoveResize({});
}
void WindowHubImpl::setResizeEdge(int windowId, int width) const {
  if (auto* s = find(windowId)) s->setResizeEdge(width);
}
void WindowHubImpl::setResizable(int windowId, bool on) const {
  auto* s = find(windowId);
  if (!s) return;
  s->resizable = on;
  // Sets the same width again just to run placeGrips(), which shows or hides the grips to match
  // the new resizable.
  s->setResizeEdge(s->resizeEdge());
  if (on) {
    s->setMinimumSize(0, 0);
    // QWIDGETSIZE_MAX is Qt's value for no upper limit. Both limits have to be lifted, since
    // setFixedSize() set both.
    s->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    s->setFixedSize(s->size());
  }
}
bool WindowHubImpl::isResizable(int windowId) const {
  auto* s = find(windowId);
  return s && s->resizable;
}
void WindowHubImpl::setSkipTaskbar(int windowId, bool on) const {
  if (auto* s = find(windowId)) s->skipTaskbar = on;
}

}  // namespace kestrune
