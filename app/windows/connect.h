// Turning a request to reach a peer into an open session window.
#pragma once
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "runtime/task.h"
#include "windows/links.h"
#include "windows/window_type.h"

class QObject;

namespace kestrune {

class KestruneMultiWindowManager;

struct ConnectRequest {
  QString id;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool forceRelay = false;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;

  // The map of the "connect" call to the main window, and back.
  QVariantMap toMap() const;
  static ConnectRequest fromMap(const QVariantMap& map);
};

// Opens the session by its kind flags (the first set wins), in the main window.
Task<void> connectMainDesktop(KestruneMultiWindowManager& manager, ConnectRequest request);

// What every "Connect" action calls. In the main window the ID field is given the
// formatted ID first (showFormattedId); the session opens for the ID without blanks, as
// the core hands it back (a changed ID forces relay). Other windows ask the main window.
Task<void> connect(KestruneMultiWindowManager& manager, ConnectRequest request, bool inMainWindow,
                   std::function<void(const QString& id)> showFormattedId = nullptr);

// Opens what a link or the launch options asked for.
Task<void> openLinkRequest(KestruneMultiWindowManager& manager, LinkRequest request);

// The actions links need, bound to the manager's window.
LinkActions linkActions(KestruneMultiWindowManager& manager);

// Links and launch options that reach the running application (a later start hands its
// arguments over). With handleByUi they open here, as the main window's home page does;
// without, each goes to the core as a link text (`send_url_scheme`), as the connection
// manager does, and the core hands it to the main window's process. Nothing without a
// link source.
void listenUniLinks(KestruneMultiWindowManager& manager, bool handleByUi = true);

// Asks the main window to open one display of the peer in another window.
void openMonitorInNewTabOrWindow(KestruneMultiWindowManager& manager, WindowType ownKind, int display,
                                 const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);

}  // namespace kestrune
