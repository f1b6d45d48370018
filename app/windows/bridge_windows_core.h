// The window code's native calls, made through an instance's bridge.
#pragma once
#include <functional>

#include "bridge/kestrune_impl.h"
#include "windows/windows_core.h"

namespace kestrune {

// Answers the window code's WindowsCore questions by passing each one to the KestruneImpl that the
// stored function returns. The bridge is fetched anew for every call and not kept, so this object
// can be made before the bridge exists, but its methods may be called only once the function can
// deliver one. Results, futures and exceptions go back to the caller unchanged.
class BridgeWindowsCore : public WindowsCore {
 public:
  // bridge gives the instance's bridge when asked (it is made during start-up).
  explicit BridgeWindowsCore(std::function<KestruneImpl&()> bridge) : bridge_(std::move(bridge)) {}

  QString appName() override { return bridge_().mainGetAppNameSync(); }
  QString uriPrefix() override { return bridge_().mainUriPrefixSync(); }
  QString localOption(const QString& key) override { return bridge_().mainGetLocalOption(key); }
  // The bridge's own future is handed on, so a caller can wait for the write or see its error.
  Future<void> setLocalOption(const QString& key, const QString& value) override {
    return bridge_().mainSetLocalOption(key, value);
  }
  QString localUiOption(const QString& key) override { return bridge_().getLocalUiOption(key); }
  Future<void> setLocalUiOption(const QString& key, const QString& value) override {
    return bridge_().setLocalUiOption(key, value);
  }
  QString peerUiOption(const QString& id, const QString& key) override {
    return bridge_().mainGetPeerUiOptionSync(id, key);
  }
  // Unlike the local setters this one returns no future, so there is nothing to wait for.
  void setPeerUiOption(const QString& id, const QString& key, const QString& value) override {
    bridge_().mainSetPeerUiOptionSync(id, key, value);
  }
  QString peerAlias(const QString& id) override { return bridge_().mainGetPeerOptionSync(id); }
  QString peerRecord(const QString& id) override { return bridge_().mainGetPeerSync(id); }
  QString restoreWindowPositionEnv() override { return bridge_().mainGetEnv(); }
  void setEnvTerminalAdmin() override { bridge_().mainSetEnv(); }
  bool isIncomingOnly() override { return bridge_().isIncomingOnly(); }
  bool isOutgoingOnly() override { return bridge_().isOutgoingOnly(); }
  // The answer may be empty or differ from the ID given; connect() reads meaning into both cases.
  Future<QString> handleRelayId(const QString& id) override { return bridge_().mainHandleRelayId(id); }
  QString displays() override { return bridge_().mainGetDisplays(); }
  bool currentIsWayland() override { return bridge_().mainCurrentIsWayland(); }
  Future<void> sendUrlScheme(const QString& url) override { return bridge_().sendUrlScheme(url); }
  int doubleClickTime() override { return bridge_().getDoubleClickTime(); }

 private:
  // Must hold a callable: calling an empty std::function throws std::bad_function_call.
  std::function<KestruneImpl&()> bridge_;
};

}  // namespace kestrune
