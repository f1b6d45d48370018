/*
 * Runs the tabbed windows for file transfer and port forwarding. A tab comes either from the
 * launch parameters in the constructor or from a call by another window; both ways meet in
 * addPeerTab, which checks the arguments and returns an error text when it refuses them. The tab
 * keeps those arguments for the page hook to read. When the last tab goes, onRemoveId asks the
 * window to close; the file-transfer window first waits for its pages to finish closing.
 */
#include "transfer/transfer_tab_pages.h"

#include <QDebug>

#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "instance/app_instance.h"
#include "kestrune/json_depth.h"
#include "transfer/file_manager_page.h"
#include "transfer/transfer_pages.h"
#include "windows/desktop_tab.h"
#include "windows/links.h"
#include "windows/multi_window_manager.h"
#include "windows/refresh_wrapper.h"
#include "windows/session_args.h"
#include "windows/tab_audit.h"
#include "windows/window_helpers.h"

namespace kestrune {

namespace {

void log(const QString& line) { qInfo().noquote() << line; }

// The selected tab's line.
const QColor kAccent(0xFF0071FF);

// A text "id" naming a valid peer; the error otherwise.
std::optional<QString> peerOf(const nlohmann::json& args, QString* error) {
  // The shape is checked first, since the JSON may parse to a list or a number, in which no "id"
  // can be looked up.
  if (!args.is_object()) {
    *error = QStringLiteral("the arguments are not a JSON object");
    return std::nullopt;
  }
  const auto peer = textArg(args, "id");
  // An empty text is refused together with a missing one, so neither reaches the ID check.
  if (!peer || peer->isEmpty()) {
    *error = QStringLiteral("\"id\" is not a text");
    return std::nullopt;
  }
  if (!isValidPeerId(*peer)) {
    *error = QStringLiteral("invalid peer ID");
    return std::nullopt;
  }
  return peer;
}

// The shell of both windows: "New Connection" at the bar's end, the selected tab underlined.
DesktopTabOptions peerTabOptions(AppInstance& app, KestruneMultiWindowManager& manager) {
  DesktopTabOptions o;
  o.tail = AddButton(app, manager);
  o.selectedBorderColor = kAccent;
  return o;
}

// A closable tab for one peer, with the window's icon.
std::pair<TabWindow::Tab, TabInfo> peerTab(const QString& peer, const nlohmann::json& args, const char* icon) {
  TabWindow::Tab tab;
  // The peer is the whole key, so looking up or closing a tab takes nothing but the peer ID.
  tab.key = peer;
  tab.peerId = peer;
  // Kept with the tab because the page is built from it: password, relay choice and token are read
  // from here by the page hook.
  tab.args = args;
  TabInfo info;
  info.label = peer;
  // The icon name yields two files: "tab_forward" gives assets/tab_forward.svg when selected and
  // assets/tab_forward_outline.svg when not.
  info.selectedIcon = svgIcon(QStringLiteral("assets/%1.svg").arg(QLatin1String(icon)), 18);
  info.unselectedIcon = svgIcon(QStringLiteral("assets/%1_outline.svg").arg(QLatin1String(icon)), 18);
  info.closable = true;
  return {std::move(tab), std::move(info)};
}

// A call's JSON argument; the error when it is none.
std::optional<nlohmann::json> callArgs(const QVariant& arg, QString* error) {
  // The parser reports bad input by throwing; turned into an error text here, it becomes a refusal
  // to the caller instead of an exception leaving handleCall.
  try {
    return parseJson(arg.toString().toStdString());
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

}  // namespace

// ---- file transfer ----

FileManagerTabPage::FileManagerTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                                       QWidget* parent)
    : TabWindow(app, manager, WindowType::FileTransfer, parent, DeferShell{}) {
  setObjectName(QStringLiteral("File Transfer"));
  // The page hooks go in before the first tab is added, otherwise that tab would have nothing to
  // build its page with. DeferShell leaves the shell to buildShell below, once the options are
  // known.
  installFileTransferPages(app_, *this);
  titleFollowsSelection();
  buildShell(peerTabOptions(app_, manager_));
  frameWithBorder([](const QWidget* w) { return ThemeController::values(w).card; });
  // Refused launch parameters are only logged: the window stays, without a tab, and can still get
  // one from a later new_file_transfer call.
  if (const auto error = addPeerTab(params))
    qWarning().noquote() << QStringLiteral("[FileTransfer] no tab from the launch parameters: ") + *error;
  setCallHandler(this, &FileManagerTabPage::handleCall);
}

// Returns nothing on success and the reason on refusal, so callers test for a value to detect
// failure.
std::optional<QString> FileManagerTabPage::addPeerTab(const nlohmann::json& args) {
  QString error;
  const auto peer = peerOf(args, &error);
  if (!peer) return error;
  auto [tab, info] = peerTab(*peer, args, "tab_file_copy");
  QPointer<FileManagerTabPage> self(this);
  const QString key = *peer;
  // Replaces the plain close, so that closeTab can ask its question first. The tab's info holds
  // this function, hence the weak pointer and the copied key.
  info.onTabCloseButton = [self, key] {
    if (self) self->closeTab(key);
  };
  addTab(std::move(tab), std::move(info));
  return std::nullopt;
}

// The tab goes only after the audit dialog has answered, which may be much later; the window is
// checked again by then.
void FileManagerTabPage::closeTab(const QString& key) {
  QPointer<FileManagerTabPage> self(this);
  desktopTryShowTabAuditDialogCloseCancelled(app_, key, *controller_).then(this, [self, key](const Future<bool>& f) {
    // Only a result of true keeps the tab. False closes it, and so does a failed future, so an
    // error in the dialog cannot leave a tab that won't close.
    if (self && !(f.hasValue() && f.get())) self->closeBy(key);
  });
}

// The pages' closes under way: each stores its folders through its session, then closes it.
Task<void> FileManagerTabPage::pagesClosed() {
  // All closes are started before the first is awaited, so they run side by side and the wait is
  // about as long as the slowest. The list holds futures, not pages, so a page may be deleted
  // meanwhile.
  QList<Future<void>> closes;
  for (FileManagerPage* p : findChildren<FileManagerPage*>()) closes << p->closed();
  for (const Future<void>& f : closes) co_await f;
}

void FileManagerTabPage::onRemoveId(int, const QString&) {
  if (controller_->length() != 0) return;
  // The window's close may end the process: the last session closes first.
  QPointer<FileManagerTabPage> self(this);
  // A new_file_transfer call can add a tab during the wait, so the count is checked again; closing
  // without that check would take the new tab along.
  Future<void>(pagesClosed()).then(this, [self](const Future<void>&) {
    if (self && self->controller_->length() == 0) self->requestClose();
  });
}

// The tabs go at once, but the task ends only when the pages' sessions have closed, so a caller
// that awaits it can go on to close the window.
Task<void> FileManagerTabPage::closeAllTabs() {
  controller_->clear();
  co_await pagesClosed();
}

// Each path replies exactly once: false with a text when a new tab is refused, otherwise true with
// an empty value.
void FileManagerTabPage::handleCall(const QString& method, const QVariant& arg, int from, HostReply reply) {
  // The arguments may carry a password, so the log gets the redacted form.
  log(QStringLiteral("[FileTransfer] call %1 with args %2 from window %3 to %4")
          .arg(method, redactedCallArg(arg))
          .arg(from)
          .arg(windowId()));
  if (method == QLatin1String("new_file_transfer")) {
    QString error;
    const auto args = callArgs(arg, &error);
    if (!args) {
      reply(false, error);
      return;
    }
    (void)windowOnTop(manager_, windowId());
    // Reached only with arguments that parsed; a bad peer ID is still refused here, after the
    // window was raised.
    if (const auto refused = addPeerTab(*args)) {
      reply(false, *refused);
      return;
    }
  } else if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(this);
  }
  // A method name not matched above also ends here and is answered with true.
  reply(true, QVariant());
}

// ---- port forward ----

PortForwardTabPage::PortForwardTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                                       QWidget* parent)
    : TabWindow(app, manager, WindowType::PortForward, parent, DeferShell{}) {
  setObjectName(QStringLiteral("Port Forward"));
  installPortForwardPages(app_, *this);
  titleFollowsSelection();
  buildShell(peerTabOptions(app_, manager_));
  frameWithBorder([](const QWidget* w) { return ThemeController::values(w).background; });
  const auto rdp = boolArg(params, "isRDP");
  // Set once from the launch parameters and false when they lack it. Tabs added later are checked
  // for their own "isRDP" but don't change this.
  isRDP_ = rdp.value_or(false);
  if (!rdp)
    qWarning().noquote() << QStringLiteral("[Port Forward] no tab from the launch parameters: \"isRDP\" is not a bool");
  else if (const auto error = addPeerTab(params))
    qWarning().noquote() << QStringLiteral("[Port Forward] no tab from the launch parameters: ") + *error;
  setCallHandler(this, &PortForwardTabPage::handleCall);
}

std::optional<QString> PortForwardTabPage::addPeerTab(const nlohmann::json& args) {
  QString error;
  const auto peer = peerOf(args, &error);
  if (!peer) return error;
  // Required here because the page hook would quietly read a missing value as false and open a
  // plain port forward.
  if (!boolArg(args, "isRDP")) return QStringLiteral("\"isRDP\" is not a bool");
  auto [tab, info] = peerTab(*peer, args, "tab_forward");  // the close button removes the tab
  addTab(std::move(tab), std::move(info));
  return std::nullopt;
}

Task<std::optional<bool>> PortForwardTabPage::handleWindowCloseButton() {
  controller_->clear();
  co_return true;
}

void PortForwardTabPage::onRemoveId(int, const QString&) {
  // Asks at once, without the wait for page closes that the file-transfer window makes.
  if (controller_->length() == 0) requestClose();
}

void PortForwardTabPage::handleCall(const QString& method, const QVariant& arg, int from, HostReply reply) {
  log(QStringLiteral("[Port Forward] call %1 with args %2 from window %3").arg(method, redactedCallArg(arg)).arg(from));
  if (method == QLatin1String("new_port_forward")) {
    QString error;
    const auto args = callArgs(arg, &error);
    // One error text serves both steps: callArgs has filled it when the JSON is bad, and peerOf
    // fills it when the peer is.
    const auto peer = args ? peerOf(*args, &error) : std::nullopt;
    if (!peer) {
      reply(false, error);
      return;
    }
    (void)windowOnTop(manager_, windowId());
    // A second request for an open peer adds no tab and still gets true, since the peer already
    // has its page.
    if (controller_->indexOf(*peer) >= 0) {
      // Not even selected: the open tab stays as the user left it.
      log(QStringLiteral("port forward %1 exists").arg(*peer));
    } else if (const auto refused = addPeerTab(*args)) {
      reply(false, *refused);
      return;
    }
  } else if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(this);
  }
  reply(true, QVariant());
}

}  // namespace kestrune
