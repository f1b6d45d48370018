/*
 * Builds the content widget of a sub-window: a margin-free frame holding one tab page, chosen by
 * the window kind. The shared base keeps a copy of the launch parameters and the model pointers,
 * then each subclass creates its page and docks it with show. The remote-desktop and camera kinds
 * set up the input source first, so that step is done before their page is constructed.
 */
#include "startup/window_roots.h"

#include <QDebug>
#include <QVBoxLayout>

#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "session/remote_tab_page.h"
#include "transfer/terminal_tab_page.h"
#include "transfer/transfer_tab_pages.h"

namespace kestrune {

namespace {

// The remote and camera windows' input source, from the core.
void initInputSource(AppInstance& app) {
  // An unbound core is skipped silently and a standard exception is only logged, so the window
  // still gets its page either way.
  if (!app.platformFFI().isBound()) return;
  try {
    app.platformFFI().bind().mainInitInputSource();
    (void)app.stateGlobal().getInputSource(true);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("main_init_input_source failed: ") + QString::fromUtf8(e.what());
  }
}

}  // namespace

WindowRoot::WindowRoot(AppInstance& app, nlohmann::json params, bool allModels, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName(QStringLiteral("windowRoot"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Without a session object both model pointers stay null, so views below the root must test
  // them.
  if (FFI* ffi = app.globalFFI.get()) {
    models_.ffiModel = ffi->ffiModel;
    if (allModels) models_.imageModel = ffi->imageModel;
  }
}

// findChild looks at descendants and not at the top-level widget itself, so a root is found when
// it sits inside the window. The search starts from the top, so a widget anywhere in the window
// gives the same root.
WindowRoot* WindowRoot::of(const QWidget* widget) {
  const QWidget* top = widget ? widget->window() : nullptr;
  return top ? top->findChild<WindowRoot*>() : nullptr;
}

// Hides QWidget::show: this docks the page and does not make the root visible. Adding it to the
// layout also makes the root its parent.
void WindowRoot::show(TabWindow* page) {
  page_ = page;
  layout()->addWidget(page);
}

// The base gets a copy of the parameters and the page gets the moved original. Moving them in the
// initialiser instead would leave the page an empty value. The other roots follow the same order.
DesktopRemoteScreen::DesktopRemoteScreen(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                                         QWidget* parent)
    : WindowRoot(app, params, true, parent) {
  initInputSource(app);
  show(new ConnectionTabPage(app, manager, std::move(params), this));
}

DesktopViewCameraScreen::DesktopViewCameraScreen(AppInstance& app, KestruneMultiWindowManager& manager,
                                                 nlohmann::json params, QWidget* parent)
    : WindowRoot(app, params, true, parent) {
  initInputSource(app);
  show(new ViewCameraTabPage(app, manager, std::move(params), this));
}

DesktopFileTransferScreen::DesktopFileTransferScreen(AppInstance& app, KestruneMultiWindowManager& manager,
                                                     nlohmann::json params, QWidget* parent)
    : WindowRoot(app, params, true, parent) {
  show(new FileManagerTabPage(app, manager, std::move(params), this));
}

DesktopPortForwardScreen::DesktopPortForwardScreen(AppInstance& app, KestruneMultiWindowManager& manager,
                                                   nlohmann::json params, QWidget* parent)
    : WindowRoot(app, params, false, parent) {
  show(new PortForwardTabPage(app, manager, std::move(params), this));
}

DesktopTerminalScreen::DesktopTerminalScreen(AppInstance& app, KestruneMultiWindowManager& manager,
                                             nlohmann::json params, QWidget* parent)
    : WindowRoot(app, params, false, parent) {
  show(new TerminalTabPage(app, manager, std::move(params), this));
}

// With no parent given, the caller owns the returned root and has to delete it or hand it to a
// window.
WindowRoot* makeWindowRoot(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind,
                           nlohmann::json params, QWidget* parent) {
  switch (kind) {
    case WindowType::RemoteDesktop: return new DesktopRemoteScreen(app, manager, std::move(params), parent);
    case WindowType::ViewCamera: return new DesktopViewCameraScreen(app, manager, std::move(params), parent);
    case WindowType::FileTransfer: return new DesktopFileTransferScreen(app, manager, std::move(params), parent);
    case WindowType::PortForward: return new DesktopPortForwardScreen(app, manager, std::move(params), parent);
    case WindowType::Terminal: return new DesktopTerminalScreen(app, manager, std::move(params), parent);
    default: return nullptr;
  }
}

}  // namespace kestrune
