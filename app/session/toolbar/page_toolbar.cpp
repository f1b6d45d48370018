/*
 * Gives a remote page its toolbar by filling in two sets of callbacks, one for the session view
 * and one for the controls of the row. attachPageToolbar builds both from the app instance and the
 * page, hands them to attachRemoteToolbarFor, then connects the finished bar to the picture, the
 * fullscreen state and the keyboard focus. The callbacks hold the page through a QPointer, which
 * turns null once the page is gone, but the instance as a plain pointer, so the instance must
 * outlive the toolbar. The remaining functions find a page's toolbar, offer its switch in the tab
 * menu and make the tab's flag store.
 */
#include "session/toolbar/page_toolbar.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>

#include "common/desktop_controls.h"
#include "common/dialog_manager.h"
#include "windows/instance_env.h"
#include "common/translate.h"
#include "models/input_model.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/toolbar/display_menu.h"
#include "session/toolbar/ffi_keyboard_session.h"
#include "session/toolbar/ffi_toolbar_session.h"
#include "session/toolbar/remote_toolbar.h"
#include "session/toolbar/trackpad_speed_dialog.h"
#include "instance/app_instance.h"
#include "instance/state_global.h"
#include "windows/windows_core.h"
#include "windows/connect.h"
#include "windows/instance_windows.h"
#include "windows/tab_window.h"

namespace kestrune::toolbar {

// Without a state there is no toolbar: null is returned before anything is built. The peer id is
// copied out of the page's FFI, so the callbacks can use it after the page is gone.
RemoteToolbar* attachPageToolbar(AppInstance& app, RemotePage& page, ToolbarState* state) {
  if (!state) return nullptr;
  AppInstance* a = &app;
  QPointer<RemotePage> p(&page);
  FFI& ffi = page.ffi();
  const QString peerId = ffi.id;
  // The session's dialogs go to the page's dialog manager; a page without one gets the
  // toolbar's own, over the window.
  auto own = std::make_shared<QPointer<OverlayDialogManager>>();
  // The manager is looked up on each call, so session dialogs added to the page later take over
  // from the fallback. The fallback is made on first need and shared between the copies of this
  // lambda through `own`.
  auto dialogs = [p, own, a]() -> OverlayDialogManager* {
    if (!p) return nullptr;
    if (auto* d = p->findChild<SessionDialogs*>()) return &d->dialogManager();
    if (!*own) *own = new OverlayDialogManager(dialogEnvFor(*a), p);
    return own->data();
  };

  FfiToolbarHooks s;
  s.translate = [a](const QString& key) { return translate(*a, key); };
  s.fullscreen = [a] { return a->stateGlobal().fullscreen.get(); };
  s.setFullscreen = [a](bool on) { a->stateGlobal().setFullscreen(on); };
  s.closeConnection = [p, peerId] {
    if (p) closeConnection(p, peerId);
  };
  s.dialogManager = dialogs;
  s.inSessionDialogs = [p]() -> InSessionDialogs* {
    auto* d = p ? p->findChild<SessionDialogs*>() : nullptr;
    return d ? d->inSessionDialogs() : nullptr;
  };
  // The login callback stays unset when no account dialogs are wired.
  if (auto account = app.registry().wired<AccountDialogs>(QStringLiteral("AccountDialogs")))
    s.loginDialog = [account] { return account->loginDialog(); };
  // The toolbar gives a point in window coordinates; it is mapped to the picture and stored before
  // the refresh.
  s.refreshMousePos = [p](QPoint windowPos) {
    if (!p || !p->inputModel()) return;
    p->inputModel()->lastMousePos = QPointF(p->imageView()->mapFrom(p->window(), windowPos));
    p->inputModel()->refreshMousePos();
  };
  // A kind outside these four leaves all the flags false.
  s.connectWithToken = [a, peerId](const QString& kind, const std::optional<QString>& token) {
    ConnectRequest r;
    r.id = peerId;
    r.isFileTransfer = kind == "file_transfer";
    r.isViewCamera = kind == "view_camera";
    r.isTerminal = kind == "terminal";
    r.isTcpTunneling = kind == "tcp_tunneling";
    r.connToken = token;
    (void)connect(windowManagerOf(*a), r, false);
  };

  // The display and keyboard menus are built over `session` into their slots here.
  auto makeHooks = [dialogs, a, p](FfiToolbarSession& session) {
    ToolbarHooks h;
    // A plain pointer: the session view must outlive the hooks that capture it.
    FfiToolbarSession* sp = &session;
    h.displayMenu = [a, p, sp](QWidget* parent) -> QWidget* { return new DisplayMenu(displayMenuEnv(*a, *p, sp), parent); };
    if (p) {
      KeyboardHooks k;
      k.translate = [a](const QString& key) { return translate(*a, key); };
      k.inputSource = [a] { return a->stateGlobal().getInputSource(); };
      k.setInputSource = [a](const QUuid& sid, const QString& key) { return a->stateGlobal().setInputSource(sid, key); };
      // Offered only where the local platform needs the choice (none does here).
      k.localPlatformForKBLayoutType = [](const QString& peer) { return getLocalPlatformForKBLayoutType(peer); };
      k.showKBLayoutTypeChooser = [a, dialogs](const QString& local) {
        if (auto* dm = dialogs()) showKBLayoutTypeChooser(*a, local, *dm);
      };
      k.trackpadSpeedDialog = [p, dialogs] {
        if (auto* dm = p ? dialogs() : nullptr) trackpadSpeedDialog(p->ffi(), p->inputModel(), *dm);
      };
      h.keyboardMenu = keyboardMenuForPage(&session, *p, k);
    }
    // The chat of this session, in the floating window, 12 pixels below the menu button.
    h.toggleChat = [p](QPoint windowPos) {
      if (!p) return;
      FFI& f = p->ffi();
      // The chat is switched to this peer's key before the overlay is toggled, so that it opens on
      // this session's messages.
      f.chatModel->changeCurrentKey(MessageKey{f.id, ChatModel::clientModeID});
      f.chatModel->toggleChatOverlay(QPointF(p->mapFrom(p->window(), windowPos)));
    };
    h.mobileActionsVisible = [dialogs] {
      auto* dm = dialogs();
      return dm && dm->mobileActionsOverlayVisible().get();
    };
    h.setMobileActionsVisible = [dialogs](bool on) {
      if (auto* dm = dialogs()) dm->setMobileActionsOverlayVisible(on);
    };
    return h;
  };
  // `s` is moved away here and must not be used below. The hooks go in as a function because they
  // need a session view, which does not exist yet at this point.
  RemoteToolbar* bar = attachRemoteToolbarFor(&page, ffi, state, std::move(s), makeHooks);
  bar->setObjectName(QStringLiteral("remoteToolbar"));
  QPointer<RemoteToolbar> b(bar);
  QObject::connect(page.imageView(), &ImageView::cursorOverImageChanged, bar,
                   [b](bool over) { b->onEnterOrLeaveImage(over); });
  // Fullscreen can also change from outside the bar, so the handle's icon and tooltip are renewed
  // on every change.
  QObject::connect(&app.stateGlobal().fullscreen, &ObservableBase::changed, bar, [b] { b->handle()->refresh(); });
  QObject::connect(bar, &RemoteToolbar::areaChanged, &page, [p] {
    if (p) p->placeQualityMonitor();
  });
  // A closed menu gives the keyboard back to the picture when the pointer is over it.
  QPointer<ImageView> view(page.imageView());
  QObject::connect(bar, &RemoteToolbar::menuClosed, view, [view, p] {
    if (!view || !p || p->kind() != RemotePage::Kind::remote || view->hasFocus()) return;
    // A dialog the menu's entry opened keeps its field's keyboard.
    QWidget* focus = QApplication::focusWidget();
    // Two signs of an open dialog are tested, the layer taking mouse events and the focus lying
    // inside it; either one leaves the focus where it is.
    if (!p->dialogLayer()->testAttribute(Qt::WA_TransparentForMouseEvents) ||
        (focus && p->dialogLayer()->isAncestorOf(focus)))
      return;
    // The pointer's place is read at this moment, since an open popup can keep enter and leave
    // events from the picture.
    if (view->rect().contains(view->mapFromGlobal(QCursor::pos()))) view->setFocus(Qt::PopupFocusReason);
  });
  if (page.kind() == RemotePage::Kind::remote && page.inputModel()) {
    InputModel* input = page.inputModel();
    // The bar draws neither row nor handle while this mode is on. `input` is a plain pointer, so
    // the model must live as long as the binding.
    bind(input->relativeMouseMode, bar, [b, input] {
      if (b) b->setRelativeMouseMode(input->relativeMouseMode.get());
    });
  }
  return bar;
}

// Only direct children count, so a toolbar nested deeper in the widget tree is not taken for the
// page's own.
RemoteToolbar* pageToolbar(QWidget* page) {
  return page ? page->findChild<RemoteToolbar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The label is fixed when the menu is built, while choosing the entry flips whatever the flag is
// by then. With an empty `tr` the untranslated key is shown.
bool addToolbarTabMenuEntry(MenuEntries& entries, QWidget* page, const TranslateFn& tr, std::function<void()> cancel) {
  RemoteToolbar* bar = pageToolbar(page);
  if (!bar) return false;
  ToolbarState* state = bar->state();
  const QString key = state->hide() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar");
  QPointer<RemoteToolbar> b(bar);
  auto entry = MenuEntryButton::text(
      tr ? tr(key) : key,
      [b, cancel] {
        // If the toolbar went away while the menu was open the switch is skipped, but `cancel`
        // still runs.
        if (b) b->state()->switchHide(b->session());
        if (cancel) cancel();
      },
      QMargins(12, 0, 12, 0));
  entries.append(entry);
  return true;
}

bool addToolbarTabMenuEntry(AppInstance& app, MenuEntries& entries, QWidget* page, std::function<void()> cancel) {
  AppInstance* a = &app;
  return addToolbarTabMenuEntry(entries, page, [a](const QString& k) { return translate(*a, k); }, std::move(cancel));
}

// Callbacks stand in for the session, which does not exist yet. The core is captured as a plain
// pointer and must outlive the state.
ToolbarState* makeTabToolbarState(WindowsCore& core, QObject* parent) {
  WindowsCore* c = &core;
  return new ToolbarState([c](const QString& k) { return c->localUiOption(k); },
                          [c](const QString& k, const QString& v) { (void)c->setLocalUiOption(k, v); }, parent);
}

}  // namespace kestrune::toolbar
