// The multi-window manager of one instance. In practice the main window's manager opens,
// reuses and closes the sub-windows: sub-windows forward their requests to window 0.
#pragma once
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrune/host_services.h"
#include "runtime/task.h"
#include "windows/window_type.h"

namespace kestrune {

class WindowsCore;
class WindowPositions;

// The outcome of a call into another window; no value when no call was made or nobody
// answered.
struct MultiWindowCallResult {
  std::optional<QVariant> value;
};

// The optional members of a session's window arguments.
struct SessionOptions {
  std::optional<QString> password;
  std::optional<bool> forceRelay;
  std::optional<QString> switchUuid;
  std::optional<bool> isRDP;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
};

namespace window_args {
// Compact JSON texts of the four argument shapes, members in their fixed order.
QString session(WindowType kind, const QString& peerId, const SessionOptions& o);
QString terminal(const QString& peerId, const SessionOptions& o);
QString movedTab(WindowType kind, const QString& peerId, int tabWindowId, const QString& sessionId);
QString monitor(WindowType kind, const QString& peerId, int tabWindowId, int display, int displayCount,
                const std::optional<QRectF>& screenRect);
}  // namespace window_args

class KestruneMultiWindowManager : public QObject {
  Q_OBJECT
 public:
  // ownWindowId: the hub id of this instance's window (0 for the main window).
  KestruneMultiWindowManager(const HostServices& host, std::shared_ptr<WindowsCore> core, int ownWindowId,
                             QObject* parent = nullptr);
  ~KestruneMultiWindowManager() override;

  const HostServices& host() const { return host_; }
  const WindowHub& hub() const { return hub_; }
  WindowsCore& core() const { return *core_; }
  WindowPositions& positions() const { return *positions_; }
  int ownWindowId() const { return ownWindowId_; }

  // The kind's window ids in opening order; Main is [0], Unknown empty.
  QList<int> findWindowsByType(WindowType kind) const;
  const QList<int>& activeWindows() const { return active_; }
  const QSet<int>& inactiveWindows() const { return inactive_; }

  Task<MultiWindowCallResult> newSession(WindowType kind, QString method, QString peerId,
                                         SessionOptions options);
  Task<MultiWindowCallResult> newRemoteDesktop(QString peerId, std::optional<bool> forceRelay,
                                               std::optional<QString> password,
                                               std::optional<bool> isSharedPassword = std::nullopt,
                                               std::optional<QString> switchUuid = std::nullopt);
  Task<MultiWindowCallResult> newFileTransfer(QString peerId, std::optional<bool> forceRelay,
                                              std::optional<QString> password,
                                              std::optional<bool> isSharedPassword = std::nullopt,
                                              std::optional<QString> connToken = std::nullopt);
  Task<MultiWindowCallResult> newViewCamera(QString peerId, std::optional<bool> forceRelay,
                                            std::optional<QString> password,
                                            std::optional<bool> isSharedPassword = std::nullopt,
                                            std::optional<QString> connToken = std::nullopt);
  Task<MultiWindowCallResult> newPortForward(QString peerId, bool isRDP, std::optional<bool> forceRelay,
                                             std::optional<QString> password,
                                             std::optional<bool> isSharedPassword = std::nullopt,
                                             std::optional<QString> connToken = std::nullopt);
  Task<MultiWindowCallResult> newTerminal(QString peerId, std::optional<bool> forceRelay,
                                          std::optional<QString> password,
                                          std::optional<bool> isSharedPassword = std::nullopt,
                                          std::optional<QString> connToken = std::nullopt);

  // Calls the method in one window of the kind: the first active one, else the first.
  Task<MultiWindowCallResult> call(WindowType kind, QString method, QVariant arg);

  Task<void> registerActiveWindow(int windowId);
  Task<void> unregisterActiveWindow(int windowId);
  void registerActiveWindowListener(std::function<Future<void>()> listener);
  Task<void> closeAllSubWindows();
  void clearWindowType(WindowType kind);

  Task<void> moveTabToNewWindow(int tabWindowId, QString peerId, QString sessionId, WindowType kind);
  Task<void> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                std::optional<QRectF> screenRect, int kindIndex);
  // JSON texts of the other active remote windows' coordinates.
  Task<QStringList> getOtherRemoteWindowCoords(int askerWindowId);
  // The same, asked of the main window, decoded.
  Task<std::vector<nlohmann::json>> getOtherRemoteWindowCoordsFromMain();

  // Creates a session window; returns its id.
  int newSessionWindow(WindowType kind, const QString& peerId, const QString& argsText, bool withScreenRect);
  QString windowNameWithId(const QString& peerId, WindowType kind);

 private:
  Task<MultiWindowCallResult> openSession(bool inTabs, WindowType kind, QString method, QString peerId,
                                          QString argsText, std::optional<QRectF> screenRect);
  Task<void> notifyActiveWindow();
  Task<void> closeWindows(WindowType kind);
  Task<bool> askEach(QList<int> ids, QString method, QVariant arg);
  QList<int>* listFor(WindowType kind);

  const HostServices& host_;
  const WindowHub& hub_;
  std::shared_ptr<WindowsCore> core_;
  WindowPositions* positions_;
  int ownWindowId_;
  QSet<int> inactive_;
  QList<int> active_;  // insertion-ordered set
  std::vector<std::function<Future<void>()>> listeners_;
  QList<int> remote_, fileTransfer_, viewCamera_, portForward_, terminal_;
};

}  // namespace kestrune
