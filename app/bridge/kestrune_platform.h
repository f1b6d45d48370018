// The bridge base: argument converters and the three ways of calling the core (async
// through a one-shot port, sync with a returned message, streams through a long-lived
// port). Used only on the GUI thread of its instance.
#pragma once
#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <set>
#include <string>

#include "bridge/bridge_error.h"
#include "bridge/decoders.h"
#include "bridge/kestrune_wire.h"
#include "bridge/port_registry.h"
#include "runtime/future.h"
#include "runtime/stream.h"

namespace kestrune {

// The bridge types built so far in one instance (the instance keeps it).
class BridgeSingletons {
 public:
  bool add(const std::string& type) { return types_.insert(type).second; }
  void remove(const std::string& type) { types_.erase(type); }
  bool contains(const std::string& type) const { return types_.count(type) != 0; }

 private:
  std::set<std::string> types_;
};

class KestrunePlatform {
 public:
  // Refuses a second bridge in the instance before contacting the core, then hands the
  // post function to the core.
  KestrunePlatform(SymbolLookup lookup, BridgeSingletons& singletons);
  KestrunePlatform(const KestrunePlatform&) = delete;
  KestrunePlatform& operator=(const KestrunePlatform&) = delete;

  KestruneWire& wire() { return wire_; }
  QObject* portOwner() { return &owner_; }

  wire_uint_8_list* api2wire_String(const QString& s);
  wire_uint_8_list* api2wire_opt_String(const std::optional<QString>& s);
  wire_uint_8_list* api2wire_Uuid(const QUuid& id);
  wire_uint_8_list* api2wire_uint_8_list(const QByteArray& bytes);
  wire_int_32_list* api2wire_int_32_list(const QList<int32_t>& values);
  wire_StringList* api2wire_StringList(const QStringList& list);

  // invoke(port) makes the native call; a failure there (a missing symbol) is thrown to
  // the caller at once.
  template <class T, class Invoke, class Decode>
  Future<T> executeAsync(Invoke&& invoke, Decode decode) {
    Promise<T> promise;
    kr_port_t port = PortRegistry::instance().open(
        &owner_,
        [promise, decode](WireValue message) {
          // Decoded first, so a failing continuation of the caller is not taken for a
          // failure of the reply.
          std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
          try {
            auto reply = decode::readReply(message);
            if (reply.action == decode::ReplyAction::End)
              throw TypeError("End of stream on a call with one answer");
            if constexpr (std::is_void_v<T>) {
              decode(*reply.value);
              value = true;
            } else {
              value = decode(*reply.value);
            }
          } catch (...) {
            promise.reject(std::current_exception());
            return;
          }
          if constexpr (std::is_void_v<T>)
            promise.resolve();
          else
            promise.resolve(std::move(*value));
        },
        true);
    try {
      invoke(port);
    } catch (...) {
      PortRegistry::instance().close(port);
      throw;
    }
    return promise.future();
  }

  // invoke() converts the arguments and makes the native call.
  template <class T, class Invoke, class Decode>
  T executeSync(const char* call, Invoke&& invoke, Decode decode) {
    WireSyncReturn ret = nullptr;
    try {
      // Bound before the call, so a return is never left without its release.
      wire_.resolve(wire_.free_WireSyncReturn);
      ret = invoke();
    } catch (const std::exception& e) {
      throw BridgeError("EXECUTE_SYNC_ABORT", QString::fromUtf8(e.what()),
                        WireValue::text(std::string(call) + ": making the call"));
    }
    if (!ret)
      throw BridgeError("EXECUTE_SYNC_ABORT", "The call returned no message",
                        WireValue::text(std::string(call) + ": reading the return"));
    struct Release {
      KestrunePlatform* self;
      WireSyncReturn ret;
      ~Release() { self->wire_.free_WireSyncReturn.get(nullptr)(ret); }
    } release{this, ret};
    try {
      return decodeSync<T>(WireValue::fromNative(ret), decode);
    } catch (const BridgeError&) {
      throw;
    } catch (const std::exception& e) {
      throw BridgeError("EXECUTE_SYNC_ABORT", QString::fromUtf8(e.what()),
                        WireValue::text(std::string(call) + ": decoding the return"));
    }
  }

  // Nothing reaches the core until the stream is listened to; then invoke(port) runs once.
  template <class T, class Invoke, class Decode>
  Stream<T> executeStream(Invoke invoke, Decode decode) {
    QPointer<QObject> owner(&owner_);
    return Stream<T>([owner, invoke = std::move(invoke), decode](const StreamSink<T>& sink) {
      if (!owner) return sink.fail(std::make_exception_ptr(std::logic_error("The bridge is gone")));
      auto& ports = PortRegistry::instance();
      auto port = std::make_shared<kr_port_t>(0);
      *port = ports.open(
          owner,
          [sink, port, decode](WireValue message) {
            std::optional<T> item;
            try {
              auto reply = decode::readReply(message);
              if (reply.action == decode::ReplyAction::Value) item = decode(*reply.value);
            } catch (...) {
              PortRegistry::instance().close(*port);
              sink.fail(std::current_exception());
              return;
            }
            if (item) {
              sink.add(*item);
            } else {
              PortRegistry::instance().close(*port);
              sink.done();
            }
          },
          false);
      sink.setOnCancel([port] { PortRegistry::instance().close(*port); });
      try {
        invoke(*port);
      } catch (...) {
        ports.close(*port);
        sink.fail(std::current_exception());
      }
    });
  }

 private:
  template <class T, class Decode>
  static T decodeSync(const WireValue& message, Decode decode) {
    const WireValue& payload = decode::readSyncReturn(message);
    if constexpr (std::is_void_v<T>)
      decode(payload);
    else
      return decode(payload);
  }

  wire_uint_8_list* bytes(const char* data, qsizetype size);

  KestruneWire wire_;
  PortOwner owner_;
};

}  // namespace kestrune
