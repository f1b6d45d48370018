// The native calls the window code makes, behind one narrow interface so that window
// routing, frames and links can run against an in-memory core in tests. The instance's
// implementation forwards to its bridge (windows/bridge_windows_core.h).
#pragma once
#include <QString>

#include "runtime/future.h"

namespace kestrune {

class WindowsCore {
 public:
  virtual ~WindowsCore() = default;

  virtual QString appName() = 0;                                    // main_get_app_name_sync
  virtual QString uriPrefix() = 0;                                  // main_uri_prefix_sync
  virtual QString localOption(const QString& key) = 0;              // main_get_local_option
  virtual Future<void> setLocalOption(const QString& key, const QString& value) = 0;
  virtual QString localUiOption(const QString& key) = 0;            // get_local_ui_option
  virtual Future<void> setLocalUiOption(const QString& key, const QString& value) = 0;
  virtual QString peerUiOption(const QString& id, const QString& key) = 0;
  virtual void setPeerUiOption(const QString& id, const QString& key, const QString& value) = 0;
  virtual QString peerAlias(const QString& id) = 0;                 // main_get_peer_option_sync
  virtual QString peerRecord(const QString& id) = 0;                // main_get_peer_sync
  // main_get_env("DISABLE_KESTRUNE_RESTORE_WINDOW_POSITION")
  virtual QString restoreWindowPositionEnv() = 0;
  virtual void setEnvTerminalAdmin() = 0;                           // main_set_env
  virtual bool isIncomingOnly() = 0;
  virtual bool isOutgoingOnly() = 0;
  virtual Future<QString> handleRelayId(const QString& id) = 0;
  virtual QString displays() = 0;                                   // main_get_displays
  virtual bool currentIsWayland() = 0;
  virtual Future<void> sendUrlScheme(const QString& url) = 0;
  virtual int doubleClickTime() = 0;                                // get_double_click_time
};

}  // namespace kestrune
