// "native_ui" requests of native code, and the entries they register with the instance's
// plugin UI manager.
#pragma once
#include <QMap>
#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrune {

class Registry;

// "native_ui" requests of native code. Addresses in them are never called: a peer
// selection is acknowledged and shows nothing, an entry is registered without an action.
class NativeUiHandler {
 public:
  explicit NativeUiHandler(Registry& registry) : registry_(registry) {}
  // Whether the event was handled.
  bool onEvent(const nlohmann::json& event);
  // The instance's handler (made on first use).
  static std::shared_ptr<NativeUiHandler> of(Registry& registry);
  // What "select_peers" was last given (nothing runs with it).
  struct SelectPeers {
    uint64_t cb = 0, userData = 0;
  };
  // What an entry registered under a title was given (nothing runs with it either).
  struct Entry {
    uint64_t onTapCb = 0, userData = 0;
  };
  Entry entry(const QString& title) const { return entries_.value(title); }
  const std::optional<SelectPeers>& lastSelectPeers() const { return lastSelectPeers_; }

 private:
  Registry& registry_;
  std::optional<SelectPeers> lastSelectPeers_;
  QMap<QString, Entry> entries_;
};

}  // namespace kestrune
