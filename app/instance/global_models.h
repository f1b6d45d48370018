// What start-up keeps beside the instance's session object: the plugins (their list, the
// controls they describe and their option values) and the handler of native "native_ui"
// requests with the entries native code registered. The service, account, cache and
// peer-tab models are the session object's.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>

#include "instance/platform_ffi.h"
#include "models/plugin_models.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

// An entry native code asked for: its title, and the native function and data a press
// would hand back (never called from here).
struct NativeUiEntry {
  QString title;
  uint64_t onTapCb = 0;
  uint64_t userData = 0;
  bool operator==(const NativeUiEntry&) const = default;
};

// The registered entries by title; the home window lists them.
class PluginUiManager {
 public:
  ObsMap<QString, NativeUiEntry> entries;
  // Replaces an entry of the same title.
  void registerEntry(const QString& title, NativeUiEntry entry) { entries.insert(title, std::move(entry)); }
};

// "native_ui" requests of native code. Addresses in them are never called: a peer
// selection is acknowledged and shows nothing, an entry is registered without an action.
class NativeUiHandler {
 public:
  explicit NativeUiHandler(PluginUiManager& manager) : manager_(manager) {}
  // Whether the event was handled.
  bool onEvent(const GlobalEvent& event);
  // What "select_peers" was last given (nothing runs with it).
  struct SelectPeers {
    uint64_t cb = 0, userData = 0;
  };
  const std::optional<SelectPeers>& lastSelectPeers() const { return lastSelectPeers_; }

 private:
  PluginUiManager& manager_;
  std::optional<SelectPeers> lastSelectPeers_;
};

struct GlobalModels {
  explicit GlobalModels(std::function<KestruneImpl*()> bridge = {}) : plugins(std::move(bridge)) {}
  plugin::PluginUi plugins;
  PluginUiManager pluginUiManager;
  NativeUiHandler nativeUiHandler{pluginUiManager};
};

}  // namespace kestrune
