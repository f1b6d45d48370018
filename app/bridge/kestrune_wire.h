// The core's native functions, looked up by name on first use. A symbol that cannot be
// found leaves its slot empty, so the next use looks it up again.
#pragma once
#include <functional>
#include <string>

#include "bridge/bridge_error.h"
#include "kestrune/wire.h"

namespace kestrune {

// Finds a symbol of the process by name; null when there is none.
using SymbolLookup = std::function<void*(const char* name)>;

// The process's own symbols (the host exports the core's).
SymbolLookup processSymbols();

template <class Fn>
class SymbolSlot {
 public:
  explicit SymbolSlot(const char* name) : name_(name) {}
  const char* name() const { return name_; }
  bool isBound() const { return fn_ != nullptr; }
  Fn get(const SymbolLookup& lookup) {
    if (!fn_) {
      void* address = lookup ? lookup(name_) : nullptr;
      if (!address) throw SymbolLookupError(name_);
      fn_ = reinterpret_cast<Fn>(address);
    }
    return fn_;
  }

 private:
  const char* name_;
  Fn fn_ = nullptr;
};

class KestruneWire {
 public:
  explicit KestruneWire(SymbolLookup lookup) : lookup_(std::move(lookup)) {}
  KestruneWire(const KestruneWire&) = delete;
  KestruneWire& operator=(const KestruneWire&) = delete;

  template <class Fn>
  Fn resolve(SymbolSlot<Fn>& slot) {
    return slot.get(lookup_);
  }

  SymbolSlot<decltype(&::new_uint_8_list_0)> new_uint_8_list_0{"new_uint_8_list_0"};
  SymbolSlot<decltype(&::new_int_32_list_0)> new_int_32_list_0{"new_int_32_list_0"};
  SymbolSlot<decltype(&::new_StringList_0)> new_StringList_0{"new_StringList_0"};
  SymbolSlot<decltype(&::free_WireSyncReturn)> free_WireSyncReturn{"free_WireSyncReturn"};
  SymbolSlot<decltype(&::store_post_message_fn)> store_post_message_fn{"store_post_message_fn"};

#include "bridge/generated/wire_slots.h"

 private:
  SymbolLookup lookup_;
};

}  // namespace kestrune
