#include "session/remote_page.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "bridge/kestrune_impl.h"
#include "common/client_close.h"
#include "common/mobile_actions.h"
#include "common/overlay.h"
#include "common/shared_state.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/frame_paint.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/texture_model.h"
#include "platform/texture_targets.h"
#include "platform/wakelock_manager.h"
#include "runtime/registry.h"
#include "session/floating_chat.h"
#include "session/image_view.h"
#include "session/quality_monitor.h"
#include "session/session_dialogs.h"
#include "session/session_input.h"
#include "session/session_view.h"
#include "session/side_events.h"
#include "session/toolbar/display_menu.h"
#include "windows/tab_window.h"
#include "windows/desktop_tab_controller.h"

namespace kestrune {

namespace {

QString sidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// The page's dialog environment: what the window gave, the rest filled from the core and
// the page itself.
DialogEnv completeEnv(DialogEnv env, KestruneImpl* bridge, QPointer<RemotePage> page,
                      std::function<OverlayHost*()> ownLayer) {
  if (!env.translate)
    env.translate = [bridge](const QString& key) { return translatedKey(*bridge, key); };
  if (!env.navigatorOverlay) env.navigatorOverlay = std::move(ownLayer);
  if (!env.closeConnection)
    env.closeConnection = [page] {
      if (page) closeConnection(page.data());
    };
  return env;
}

}  // namespace

std::shared_ptr<PrivacyModeToggleTime> PrivacyModeToggleTime::of(Registry& registry) {
  if (auto found = registry.tryFind<PrivacyModeToggleTime>()) return found;
  auto made = std::make_shared<PrivacyModeToggleTime>();
  made->at = QDateTime::currentDateTimeUtc().addSecs(-3600);
  registry.put<PrivacyModeToggleTime>(made, true);
  return made;
}

RemotePage::RemotePage(SessionServices services, const QString& peerId, StartOptions options,
                       std::optional<QUuid> sessionId, QWidget* parent)
    : RemotePage(Kind::remote, std::move(services), peerId, std::move(options), sessionId, parent) {}

RemotePage::RemotePage(Kind kind, SessionServices services, const QString& peerId, StartOptions options,
                       std::optional<QUuid> sessionId, QWidget* parent, PageEnv env)
    : QWidget(parent), env_(std::move(env)), peerId_(peerId), textures_(services.textures), kind_(kind) {
  setObjectName(kind == Kind::camera ? "viewCameraPage" : "remotePage");
  setMinimumSize(64, 48);
  // The peer's shared states live as long as the page.
  if (!env_.registry) ownRegistry_ = std::make_unique<Registry>();
  registry_ = env_.registry ? env_.registry : ownRegistry_.get();
  initSharedStates(*registry_, peerId);
  peerStates_ = std::make_unique<RegistryPeerStates>(*registry_);

  // The dialog layer: above the image, taking the pointer only while a dialog is open.
  dialogLayer_ = new QWidget(this);
  dialogLayer_->setObjectName("sessionDialogLayer");
  dialogLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dialogHost_ = std::make_unique<OverlayHost>(dialogLayer_);
  connect(dialogHost_.get(), &OverlayHost::entriesChanged, this, [this] {
    updateDialogLayerInput();
    emit dialogsChanged();
  });
  overlayState_ = std::make_shared<OverlayKeyState>();
  overlayState_->attach(dialogHost_.get());

  // Until the peer information arrives nothing below the dialogs takes input.
  inputBlocker_ = new QWidget(this);
  inputBlocker_->setObjectName("sessionInputBlocker");
  inputBlocker_->setFocusPolicy(Qt::StrongFocus);

  QPointer<RemotePage> self(this);
  OverlayHost* ownLayer = dialogHost_.get();
  dialogs_ = new SessionDialogs(completeEnv(env_.dialogs, services.bridge, self, [ownLayer] { return ownLayer; }),
                                this);
  dialogs_->dialogManager().setOverlayState(overlayState_);
  dialogs_->setWindowKind(kind == Kind::camera ? SessionWindowKind::viewCamera : SessionWindowKind::remote);
  if (env_.globalFFI) dialogs_->setGlobalFFI(env_.globalFFI);
  if (env_.pluginEvents) dialogs_->setPluginEvents(env_.pluginEvents);
  dialogs_->setInSessionDialogs(env_.inSessionDialogs);
  if (env_.audit) dialogs_->setAuditEnv(*env_.audit);
  dialogs_->setCloseConnection([self](const std::optional<QString>& id) {
    if (self) closeConnection(self.data(), id);
  });
  if (env_.registry) dialogs_->connectLoginDialogs(*env_.registry);

  services.ui = dialogs_;
  // The window's writer of the shared states, unless the caller brings its own.
  if (!services.peerStates) services.peerStates = peerStates_.get();
  auto hooks = std::make_shared<SessionInputHooks>();
  if (!services.hooks) services.hooks = hooks;
  ffi_ = std::make_unique<FFI>(std::move(services), sessionId);
  dialogs_->setFfi(ffi_.get());
  // Registered under the peer id for the window's other parts, without owning it.
  registry_->put<FFI>(peerId, std::shared_ptr<FFI>(ffi_.get(), [](FFI*) {}));
  wakelockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);

  // The image view fills the page: the page's size is the view area.
  sessionView_ = new SessionView(*ffi_, this, this);
  hooks->view = sessionView_;
  imageView_ = new ImageView(
      sessionView_->canvas, sessionView_->cursor, [this](QPainter& p) { drawFrames(p); },
      kind == Kind::camera ? ImageView::Kind::camera : ImageView::Kind::remote, this);
  imageView_->lower();
  imageView_->installEventFilter(this);
  inputBlocker_->stackUnder(dialogLayer_);
  // Over the image the keys the system would take go to the peer.
  connect(imageView_, &ImageView::cursorOverImageChanged, this, [self](bool over) {
    if (!self || self->closed_) return;
    try {
      (void)self->ffi_->bridge().hostStopSystemKeyPropagate(!over);
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to switch the system keys: " << e.what();
    }
  });
  {
    QPointer<SessionDialogs> d(dialogs_);
    RemoteChatWindow chatWindow;
    Registry* registry = registry_;
    // The window's tabs, when it has a tab controller (a page outside a tab window has none).
    auto tabs = [registry] { return registry->tryFind<DesktopTabController>(); };
    chatWindow.hasTabs = [tabs] { return bool(tabs()); };
    chatWindow.tabIndexOf = [tabs](const QString& key) {
      auto c = tabs();
      return c ? c->indexOf(key) : -1;
    };
    chatWindow.selectedTab = [tabs] {
      auto c = tabs();
      return c ? c->state().selected : -1;
    };
    chatWindow.jumpToTab = [tabs](int index) {
      if (auto c = tabs()) c->jumpTo(index);
    };
    chatWindow.addUnread = [registry](const QString& peer) {
      if (auto unread = registry->wired<Obs<int>>(QStringLiteral("UnreadChatCountState of ") + peer,
                                                  UnreadChatCountState::tag(peer)))
        unread->set(unread->get() + 1);
    };
    chat_ = new RemoteChat(
        this, imageView_, *ffi_, draggablePositions().chat(),
        [d](const QString& key) { return d ? d->dialogManager().env().tr(key) : key; }, std::move(chatWindow));
  }
  // Pointer, wheel, trackpad and keys of the image go to the peer (a camera session sends none).
  input_ = attachSessionInput(this, *ffi_, *sessionView_, imageView_, hooks.get(), kind == Kind::camera);
  // Several size changes before the loop turns give one new view style.
  new toolbar::ViewStyleUpdater(imageView_, sessionView_->canvas, input_, imageView_);
  // Installed again, so the page sees the image's keys before the peer does (Back stays here).
  imageView_->installEventFilter(this);
  QPointer<InputModel> input(input_);
  sessionView_->setMoveMouse([input](double x, double y) {
    return input ? input->moveMouse(x, y) : Future<void>::ready();
  });
  // A new view style re-sends the pointer, so scroll-auto puts the picture under it again.
  sessionView_->pageHooks().refreshMousePos = [input] {
    if (input) input->refreshMousePos();
  };
  sessionView_->pageHooks().fetchRemoteWindows = env_.fetchRemoteWindows;
  {
    QPointer<ImageView> view(imageView_);
    sessionView_->pageHooks().deleteCursor = [view](const QString& key) {
      if (view) view->forgetCursor(key);
    };
  }
  if (kind == Kind::remote) {
    auto moved = RemoteCursorMovedState::find(*registry_, peerId);
    sessionView_->setRemoteCursorMovedState([moved](bool on) { moved->set(on); });
    input_->cancelPointerLockCenterUpdate = [self] {
      if (self) self->cancelPointerLockCenterDebounceTimer();
    };
    // The peer's cursor toggles and whether it moved its pointer, as the window shares them.
    auto bindBool = [this](std::shared_ptr<Obs<bool>> state, void (ImageView::*set)(bool)) {
      QPointer<ImageView> view(imageView_);
      bind(*state, imageView_, [view, state, set] {
        if (view) (view->*set)(state->get());
      });
    };
    bindBool(ShowRemoteCursorState::find(*registry_, peerId), &ImageView::setShowRemoteCursor);
    bindBool(RemoteCursorMovedState::find(*registry_, peerId), &ImageView::setRemoteCursorMoved);
    bindBool(KeyboardEnabledState::find(*registry_, peerId), &ImageView::setKeyboardEnabled);
    bindBool(PeerBoolOption::find(*registry_, peerId, "zoom-cursor"), &ImageView::setZoomCursor);
  }
  connect(ffi_->imageModel, &ImageModel::imageChanged, imageView_, [this](int display) { showFrameChange(display); });
  connect(ffi_->imageModel, &ImageModel::imageCleared, imageView_, &ImageView::invalidateImage);
  connect(ffi_->ffiModel, &FfiModel::peerInfoChanged, this, [this] {
    imageView_->setCursorEmbedded(sessionView_->canvas->cursorEmbedded());
    imageView_->invalidateImage();
    onShownStateChanged();
  });
  connect(ffi_->ffiModel, &FfiModel::displaysRectChanged, this,
          [this] { imageView_->setCursorEmbedded(sessionView_->canvas->cursorEmbedded()); });
  // Every display the peer or the menus switch to gets its frame targets; the others lose theirs.
  {
    auto current = CurrentDisplayState::find(*registry_, peerId);
    connect(current.get(), &ObservableBase::changed, this, [this, current] {
      if (closed_) return;
      const int d = current->get();
      ffi_->textureModel->updateCurrentDisplay(d, int(ffi_->ffiModel->pi.displays.size()));
      imageView_->setCursorEmbedded(sessionView_->canvas->cursorEmbedded());
      imageView_->invalidateImage();
    });
  }
  connect(ffi_.get(), &FFI::imageShown, this, [this] { onShownStateChanged(); });
  connect(ffi_->textureModel, &TextureModel::textureChanged, this, [this](int display) {
    auto* platform = dynamic_cast<PlatformTextureTargets*>(textures_);
    if (!platform) return;
    if (auto* tex = platform->pixelbuffers().texture(ffi_->textureModel->pixelbufferId(display))) {
      disconnect(tex, &PixelbufferTexture::frameReady, imageView_, nullptr);
      connect(tex, &PixelbufferTexture::frameReady, imageView_, [this, display, tex] { showTextureChange(display, tex); });
    }
    imageView_->invalidateImage();
  });
  ffi_->imageModel->callbacksOnFirstImage.append([self](const QString&) {
    if (!self) return;
    FFI& f = *self->ffi_;
    if (self->kind_ == Kind::remote) {
      self->sessionView_->canvas->activateLocalCursor();
      if (auto moved = RemoteCursorMovedState::find(*self->registry_, self->peerId_)) moved->set(false);
    }
    self->sessionView_->onFirstImage();
    try {
      f.recordingModel->updateStatus(f.bridge().sessionGetIsRecording(f.sessionId));
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to read the recording state: " << e.what();
    }
  });
  // Above the image and below the dialogs; the pointer goes through it to the image.
  {
    QPointer<SessionDialogs> d(dialogs_);
    qualityMonitor_ = new QualityMonitor(
        ffi_->qualityMonitorModel, [d](const QString& key) { return d ? d->dialogManager().env().tr(key) : key; },
        this);
    qualityMonitor_->stackUnder(inputBlocker_);
    connect(qualityMonitor_, &QualityMonitor::resized, this, &RemotePage::placeQualityMonitor);
  }
  // Screenshots, print jobs, links and the audit id, in the session's own dialogs.
  sideEvents_ = new SessionSideEvents(*ffi_, this, {}, &dialogs_->dialogManager(), this);
  dialogs_->setSideEvents(sideEvents_);
  dialogs_->setInputSource([self](bool force) { return self ? windowInputSource(self.data(), force) : QString(); });
  ffi_->start(peerId, options);
  dialogs_->dialogManager().loadMobileActionsOverlayVisible();
  connect(&dialogs_->dialogManager().mobileActionsOverlayVisible(), &ObservableBase::changed, this,
          [this] { updateMobileActions(); });
  if (env_.wakelock) env_.wakelock->enable(wakelockKey_);
  ffi_->ffiModel->updateEventListener(ffi_->sessionId, peerId);
  (void)ffi_->qualityMonitorModel->checkShowQualityMonitor(ffi_->sessionId);
  try {
    (void)ffi_->bridge().pluginSyncUi("remote");
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to tell plugins of the page: " << e.what();
  }
  if (env_.windowEvents)
    env_.windowEvents(this, [self](WindowEvent e) {
      if (self) self->onWindowEvent(e);
    });
}

RemotePage::~RemotePage() {
  // At exit the bridge may be gone before the page; quitting closed the session already.
  if (!closed_ && QCoreApplication::instance() && !QCoreApplication::closingDown()) closeSession(true);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  if (backKeyWindow_) backKeyWindow_->removeEventFilter(this);
}

QStringList RemotePage::dialogTags() const { return dialogs_->dialogManager().tags(); }

bool RemotePage::wakelockHeld() const { return env_.wakelock && env_.wakelock->holders().contains(wakelockKey_); }

void RemotePage::closeOnQuit() {
  quitting_ = true;
  closeSession(true);
}

Future<void> RemotePage::closeSession(bool sessionClosesWithPage) {
  if (closed_) return Future<void>::ready();
  closed_ = true;
  KestruneImpl& b = ffi_->bridge();
  qDebug().noquote() << QString(kind_ == Kind::camera ? "VIEW CAMERA PAGE" : "REMOTE PAGE") +
                            " dispose session " + sidText(ffi_->sessionId) + " " + peerId_;
  if (kind_ == Kind::remote) {
    b.hostStopSystemKeyPropagate(true);
    cancelPointerLockCenterDebounceTimer();
    input_->cancelPointerLockCenterUpdate = nullptr;
  }
  // Started now, not awaited: the close below may reach the core before the last withdrawal.
  ffi_->textureModel->onRemotePageDispose(sessionClosesWithPage);
  if (sessionClosesWithPage) input_->enterOrLeave(false);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  // Closing a tab is no choice of the user's: the stored visibility stays.
  dialogs_->dialogManager().hideMobileActionsOverlay(false);
  // The stored canvas is written by the session object before it clears its models.
  // What follows the close may run after the page is gone.
  QPointer<RemotePage> self(this);
  FFI* ffi = ffi_.get();
  const QString peer = peerId_;
  Registry* registry = ownRegistry_ ? nullptr : registry_;  // the page's own goes with it
  WakelockManager* wakelock = env_.wakelock;
  const QString key = wakelockKey_;
  Promise<void> finished;
  ffi->close(sessionClosesWithPage, !quitting_).then([self, ffi, peer, registry, wakelock, key, finished](const Future<void>&) {
    if (self) self->dialogs_->dismissAllDialogs();
    if (wakelock) wakelock->disable(key);
    Registry* r = registry ? registry : (self ? self->registry_ : nullptr);
    // A newer page of the same peer took the entry and the shared states over.
    if (r && !(r->tryFind<FFI>(peer) && r->tryFind<FFI>(peer).get() != ffi)) {
      r->remove<FFI>(peer);
      removeSharedStates(*r, peer);
    }
    finished.resolve();
  });
  return finished.future();
}

std::optional<QRectF> RemotePage::pictureScreenRect() const {
  if (!imageView_->isVisible()) return std::nullopt;
  return QRectF(imageView_->mapToGlobal(QPoint(0, 0)), QSizeF(imageView_->size()));
}

std::optional<RemoteWindowCoords> RemotePage::remoteWindowCoords() {
  const auto rect = ffi_->ffiModel->displaysRectOpt();
  const auto frame = pictureScreenRect();
  if (closed_ || !rect || !frame) return std::nullopt;
  RemoteWindowCoords c;
  c.windowRect = *frame;
  c.canvas = canvasCoordsOf(sessionView_->canvas);
  // The remote point under the view's top-left corner, where the other window maps from;
  // taken without moving the painted cursor there.
  c.cursor.offset = sessionView_->cursor->remoteAtViewOrigin();
  c.remoteRect = QRectF(*rect);
  return c;
}

void RemotePage::onWindowEvent(WindowEvent e) {
  switch (e) {
    case WindowEvent::Focused: return onWindowFocus();
    case WindowEvent::Blurred: return onWindowBlur();
    case WindowEvent::Minimized: return onWindowMinimize();
    case WindowEvent::Maximized: return onWindowMaximize();
    case WindowEvent::Restored:
    case WindowEvent::Unmaximized: return onWindowRestore();
    case WindowEvent::Resized: return onWindowResize();
    case WindowEvent::Moved: return onWindowMove();
    case WindowEvent::EnteredFullscreen: return onWindowEnterFullScreen();
    case WindowEvent::LeftFullscreen: return onWindowLeaveFullScreen();
    default: return;
  }
}

bool RemotePage::relativeMouseMode() const { return kind_ == Kind::remote && input_->relativeMouseMode.get(); }

void RemotePage::onWindowFocus() {
  if (env_.setWindowFocused) env_.setWindowFocused(true);
  if (relativeMouseMode()) {
    imageView_->setFocus(Qt::OtherFocusReason);
    input_->onWindowFocus();
  }
}

void RemotePage::onWindowBlur() {
  if (env_.setWindowFocused) env_.setWindowFocused(false);
  if (relativeMouseMode()) input_->onWindowBlur();
}

void RemotePage::onWindowMinimize() {
  if (env_.wakelock) env_.wakelock->disable(wakelockKey_);
  if (relativeMouseMode()) input_->onWindowBlur();
}

void RemotePage::onWindowMaximize() {
  if (env_.wakelock && !closed_) env_.wakelock->enable(wakelockKey_);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowRestore() {
  if (env_.wakelock && !closed_) env_.wakelock->enable(wakelockKey_);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowResize() { updatePointerLockCenterIfNeeded(); }
void RemotePage::onWindowMove() { updatePointerLockCenterIfNeeded(); }

void RemotePage::onWindowEnterFullScreen() {
  if (env_.setFullscreen) env_.setFullscreen(true);
}

void RemotePage::onWindowLeaveFullScreen() {
  if (env_.setFullscreen) env_.setFullscreen(false);
}

void RemotePage::updatePointerLockCenterIfNeeded() {
  // A camera page has no pointer lock.
  if (!relativeMouseMode() || closed_) return;
  cancelPointerLockCenterDebounceTimer();
  pointerLockCenterTimer_ = new QTimer(this);
  pointerLockCenterTimer_->setSingleShot(true);
  QPointer<RemotePage> self(this);
  connect(pointerLockCenterTimer_, &QTimer::timeout, this, [self] {
    if (!self) return;
    self->cancelPointerLockCenterDebounceTimer();
    if (!self->closed_ && self->relativeMouseMode()) self->input_->updatePointerLockCenter();
  });
  pointerLockCenterTimer_->start(kPointerLockCenterDebounceMs);
}

void RemotePage::cancelPointerLockCenterDebounceTimer() {
  if (!pointerLockCenterTimer_) return;
  pointerLockCenterTimer_->stop();
  pointerLockCenterTimer_->deleteLater();
  pointerLockCenterTimer_ = nullptr;
}

bool RemotePage::pointerLockCenterPending() const { return pointerLockCenterTimer_ != nullptr; }

void RemotePage::watchOwnWindow() {
  if (env_.windowEvents || watchedWindow_) return;
  watchedWindow_ = window();
  watchedWindow_->installEventFilter(this);
}

bool RemotePage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == imageView_ && e->type() == QEvent::Paint && !postFrameQueued_) {
    // Once the page has been drawn: the tasks that wait for its first frame.
    postFrameQueued_ = true;
    QPointer<RemotePage> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->runPostFrameTasks();
    });
  }
  if (watched == imageView_ && e->type() == QEvent::Show) {
    watchOwnWindow();
    // Back keys that reach the window from outside the page (the tab bar, say).
    if (backKeyWindow_ != window()) {
      if (backKeyWindow_) backKeyWindow_->removeEventFilter(this);
      backKeyWindow_ = window();
      if (backKeyWindow_ != this) backKeyWindow_->installEventFilter(this);
    }
  }
  if (watched == imageView_ && takeBackKey(e)) return true;
  // Only the tab in front answers for the window.
  if (watched == backKeyWindow_ && watched != this && isVisible() && takeBackKey(e)) return true;
  if (watched == watchedWindow_ && !closed_) {
    switch (e->type()) {
      case QEvent::WindowActivate: onWindowFocus(); break;
      case QEvent::WindowDeactivate: onWindowBlur(); break;
      case QEvent::Resize: onWindowResize(); break;
      case QEvent::Move: onWindowMove(); break;
      case QEvent::WindowStateChange: {
        const auto before = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        const auto now = watchedWindow_->windowState();
        if ((now ^ before) & Qt::WindowFullScreen)
          now & Qt::WindowFullScreen ? onWindowEnterFullScreen() : onWindowLeaveFullScreen();
        if (now & Qt::WindowMinimized)
          onWindowMinimize();
        else if (now & Qt::WindowMaximized)
          onWindowMaximize();
        else if (before & (Qt::WindowMinimized | Qt::WindowMaximized))
          onWindowRestore();
        break;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void RemotePage::runPostFrameTasks() {
  if (closed_) return;
  // The loading dialog, unless the session already asked something or showed its image.
  const FfiModel& m = *ffi_->ffiModel;
  QPointer<RemotePage> self(this);
  if (dialogTags().isEmpty() && m.waitingForFirstImage && ffi_->imageModel->framesShown() == 0)
    dialogs_->showLoading(dialogs_->dialogManager().env().tr("Connecting..."), [self] {
      if (self) self->dialogs_->closeConnection(std::nullopt);
    });
  // The cursor toggles as the core keeps them for this session.
  if (kind_ == Kind::remote) {
    try {
      KestruneImpl& b = ffi_->bridge();
      ShowRemoteCursorState::find(*registry_, peerId_)
          ->set(b.sessionGetToggleOptionSync(ffi_->sessionId, "show-remote-cursor"));
      PeerBoolOption::find(*registry_, peerId_, "zoom-cursor")
          ->set(b.sessionGetToggleOptionSync(ffi_->sessionId, "zoom-cursor"));
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to read the cursor toggles: " << e.what();
    }
  }
  if (env_.onSelected) env_.onSelected(peerId_);
}

void RemotePage::onShownStateChanged() {
  updateMobileActions();
  const FfiModel& m = *ffi_->ffiModel;
  inputBlocker_->setVisible(!m.pi.isSet && !closed_);
  const bool shown = m.pi.isSet && !m.waitingForFirstImage && !closed_;
  QList<QRect> displays;
  for (const auto& d : m.pi.displays) displays.append(d.rect());
  // The camera page starts afresh only when the image becomes visible.
  const bool changed = shown && (!imageShown_ || (kind_ == Kind::remote && displays != shownDisplays_));
  imageShown_ = shown;
  shownDisplays_ = displays;
  if (!changed) return;
  // Dialogs of a privacy-mode switch stay a moment: the switch itself changes the displays.
  const QDateTime toggled = PrivacyModeToggleTime::of(*registry_)->at;
  if (toggled.msecsTo(QDateTime::currentDateTimeUtc()) <= kKeepDialogsAfterPrivacyToggleMs) {
    emit dialogLayerChecked(false);
    return;
  }
  dialogs_->dismissAllDialogs();
  overlayState_ = std::make_shared<OverlayKeyState>();
  overlayState_->attach(dialogHost_.get());
  dialogs_->dialogManager().setOverlayState(overlayState_);
  emit dialogLayerChecked(true);
}

void RemotePage::updateDialogLayerInput() {
  // Toasts let the pointer through; a dialog takes it.
  bool takesInput = false;
  for (QWidget* entry : dialogHost_->entries())
    takesInput = takesInput || !entry->testAttribute(Qt::WA_TransparentForMouseEvents);
  dialogLayer_->setAttribute(Qt::WA_TransparentForMouseEvents, !takesInput);
  dialogLayer_->raise();
}

void RemotePage::drawFrames(QPainter& p) {
  const auto& pi = ffi_->ffiModel->pi;
  const QRect all = ffi_->ffiModel->displaysRect();
  // Nothing to show yet: black, never what the window held before.
  if (all.isEmpty()) return p.fillRect(p.hasClipping() ? p.clipBoundingRect() : QRectF(0, 0, 1e5, 1e5), Qt::black);
  QList<int> shown;
  if (pi.currentDisplay == -1)
    for (int i = 0; i < pi.displays.size(); ++i) shown.append(i);
  else
    shown.append(pi.currentDisplay);
  auto* platform = dynamic_cast<PlatformTextureTargets*>(textures_);
  for (int d : shown) {
    if (!pi.isValidDisplay(d)) continue;
    const QRect r = pi.displays[d].rect();
    const QRectF dst(r.x() - all.x(), r.y() - all.y(), r.width(), r.height());
    PixelbufferTexture* tex = nullptr;
    if (platform && ffi_->textureModel->isTextureDrawn(d))
      tex = platform->pixelbuffers().texture(ffi_->textureModel->pixelbufferId(d));
    if (tex && tex->hasFrame()) {
      tex->paint(p, dst);
      continue;
    }
    const QImage& img = ffi_->imageModel->image(d);
    // A display without a picture (none yet, or its last frame failed) shows black.
    if (img.isNull()) {
      p.fillRect(dst, Qt::black);
      continue;
    }
    paintFrame(p, dst, img);
  }
}

void RemotePage::placeQualityMonitor() {
  // Top right, 10 from the edges; below the toolbar where the two would meet (small windows).
  QRect at(QPoint(width() - qualityMonitor_->width() - 10, 10), qualityMonitor_->size());
  for (QObject* c : children()) {
    auto* bar = qobject_cast<QWidget*>(c);
    if (!bar || !bar->inherits("kestrune::toolbar::RemoteToolbar") || !bar->isVisible()) continue;
    const QRect drawn = bar->mask().boundingRect().translated(bar->pos());
    if (drawn.isValid() && drawn.intersects(at.adjusted(-6, -6, 6, 6))) at.moveTop(drawn.bottom() + 10);
  }
  qualityMonitor_->move(at.topLeft());
}

void RemotePage::showFrameChange(int display) {
  // Only what the frame changed is painted again, where drawFrames puts that display.
  const auto& pi = ffi_->ffiModel->pi;
  const QImage& img = ffi_->imageModel->image(display);
  if (!pi.isValidDisplay(display) || img.isNull() || img.size() != pi.displays[display].rect().size())
    return imageView_->invalidateImage();
  if (pi.currentDisplay != -1 && pi.currentDisplay != display) return;
  const QRect r = pi.displays[display].rect();
  const QRect all = ffi_->ffiModel->displaysRect();
  imageView_->updateRemoteArea(ffi_->imageModel->changedRegion(display).translated(r.x() - all.x(), r.y() - all.y()));
}

void RemotePage::showTextureChange(int display, PixelbufferTexture* tex) {
  // As for decoded frames: what the core drew anew, where drawFrames puts that display.
  const QRegion damage = tex->takeDamage();
  const auto& pi = ffi_->ffiModel->pi;
  if (!pi.isValidDisplay(display) || tex->frameSize() != pi.displays[display].rect().size())
    return imageView_->invalidateImage();
  if (pi.currentDisplay != -1 && pi.currentDisplay != display) return;
  const QRect r = pi.displays[display].rect();
  const QRect all = ffi_->ffiModel->displaysRect();
  imageView_->updateRemoteArea(damage.translated(r.x() - all.x(), r.y() - all.y()));
}

void RemotePage::resizeEvent(QResizeEvent*) {
  imageView_->setGeometry(rect());
  inputBlocker_->setGeometry(rect());
  dialogLayer_->setGeometry(rect());
  placeQualityMonitor();
  if (mobileActions_) mobileActions_->setGeometry(rect());
  // The toolbar rises on every resize (it follows the page first); an open dialog stays above.
  if (!dialogLayer_->testAttribute(Qt::WA_TransparentForMouseEvents)) dialogLayer_->raise();
}

bool RemotePage::event(QEvent* e) {
  if (takeBackKey(e)) return true;
  return QWidget::event(e);
}

bool RemotePage::takeBackKey(QEvent* e) {
  if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (k->key() != Qt::Key_Back && k->key() != Qt::Key_Close) return false;
  k->accept();
  if (e->type() == QEvent::KeyPress && !k->isAutoRepeat()) requestBack();
  return true;
}

Future<void> RemotePage::requestBack() {
  if (closed_) return Future<void>::ready();
  // A dialog of the session takes the back request first (it closes or stays as shown).
  if (dialogs_->dialogManager().handleBack()) return Future<void>::ready();
  return clientClose(ffi_->sessionId, *ffi_);
}

DraggablePositions& RemotePage::draggablePositions() {
  // The window keeps its floating-panel positions; a page on its own keeps them itself.
  auto positions = registry_->tryFind<DraggablePositions>();
  if (!positions) {
    const DialogEnv& env = dialogs_->dialogManager().env();
    positions = std::make_shared<DraggablePositions>(DraggableStore{env.getLocalUiOption, env.setLocalUiOption});
    positions->load();
    registry_->put<DraggablePositions>(positions, true);
  }
  return *positions;
}

DraggableKeyPosition& RemotePage::mobileActionsPosition() { return draggablePositions().mobileActions(); }

void RemotePage::updateMobileActions() {
  const FfiModel& m = *ffi_->ffiModel;
  OverlayDialogManager& dm = dialogs_->dialogManager();
  // Only while the image is shown; a camera session sends no input to press them with.
  const bool show = kind_ == Kind::remote && !closed_ && m.pi.isSet && !m.waitingForFirstImage &&
                    m.isPeerAndroid() && dm.mobileActionsOverlayVisible().get();
  if (!show) {
    if (mobileActions_) {
      mobileActions_->hide();
      mobileActions_->deleteLater();
      mobileActions_ = nullptr;
    }
    return;
  }
  if (mobileActions_) return;
  MobileActions actions;
  QPointer<InputModel> input(input_);
  actions.back = [input] {
    if (input) input->onMobileBack();
  };
  actions.home = [input] {
    if (input) input->onMobileHome();
  };
  actions.recentApps = [input] {
    if (input) input->onMobileApps();
  };
  QPointer<CanvasModel> canvas(sessionView_->canvas);
  actions.canvasScale = [canvas] { return canvas ? canvas->scale() : 1.0; };
  actions.position = &mobileActionsPosition();
  QPointer<OverlayDialogManager> manager(&dm);
  mobileActions_ = makeMobileActionsOverlayEntry(
      [manager] {
        if (manager) manager->setMobileActionsOverlayVisible(false);
      },
      std::move(actions));
  mobileActions_->setParent(this);
  mobileActions_->setGeometry(rect());
  // Above the image and the dialog layer's resting place, below the toolbar; an open dialog
  // still covers it (the layer rises with its dialogs).
  QWidget* toolbar = nullptr;
  for (QObject* c : children())
    if (c->inherits("kestrune::toolbar::RemoteToolbar")) toolbar = static_cast<QWidget*>(c);
  if (toolbar)
    mobileActions_->stackUnder(toolbar);
  else
    mobileActions_->raise();
  if (!dialogLayer_->testAttribute(Qt::WA_TransparentForMouseEvents)) dialogLayer_->raise();
  QPointer<MobileActionsEntry> entry(mobileActions_);
  connect(canvas, &CanvasModel::changed, mobileActions_, [entry] {
    if (entry && entry->isVisible()) entry->relayout();
  });
  mobileActions_->show();
}

}  // namespace kestrune
