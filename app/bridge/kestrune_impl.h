// The core's API as typed calls: one method per native call. Async calls return a Future,
// sync calls the value (or throw BridgeError), stream calls a Stream that calls the core
// when it is listened to. Arguments that every caller passes the same are filled in here.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "bridge/event_to_ui.h"
#include "bridge/kestrune_platform.h"
#include "runtime/future.h"
#include "runtime/stream.h"

namespace kestrune {

class KestruneImpl {
 public:
  // Fails with SingletonError for a second bridge in the instance (before the core is
  // contacted) and with SymbolLookupError when the core has no store_post_message_fn.
  KestruneImpl(SymbolLookup lookup, BridgeSingletons& singletons) : p_(std::move(lookup), singletons) {}
  KestruneImpl(const KestruneImpl&) = delete;
  KestruneImpl& operator=(const KestruneImpl&) = delete;

  KestrunePlatform& platform() { return p_; }

#include "bridge/generated/impl_methods.h"

 private:
  KestrunePlatform p_;
};

}  // namespace kestrune
