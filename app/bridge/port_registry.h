// Receive ports for the core's replies, shared by every instance of the process. The core
// posts from any thread; each message is copied during the post and delivered later on the
// thread of the port's owner through its event queue, in post order per port.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bridge/wire_value.h"

namespace kestrune {

class PortRegistry {
 public:
  using Handler = std::function<void(WireValue)>;

  static PortRegistry& instance();

  // Ids start at 1 and are never reused. A one-shot port closes with its first message.
  kr_port_t open(QObject* owner, Handler handler, bool oneShot);
  // Later posts return false; messages already queued for the port are dropped.
  void close(kr_port_t port);
  // Closes every port of an owner; the owner calls it before it is destroyed.
  void closeOwnedBy(const QObject* owner);
  bool isOpen(kr_port_t port) const;
  size_t openCount() const;

  bool post(kr_port_t port, const kr_msg* msg);
  // The function handed to the core.
  static bool postMessage(kr_port_t port, kr_msg* msg);

 private:
  struct Port {
    QObject* owner;
    Handler handler;
    bool oneShot;
    bool dropped = false;  // closed by the UI: queued messages are not delivered
  };
  mutable std::mutex mutex_;
  std::unordered_map<kr_port_t, std::shared_ptr<Port>> ports_;
  kr_port_t next_ = 1;
};

// Owns the ports of one bridge: replies are delivered on its thread, and its ports close
// when it goes.
class PortOwner : public QObject {
 public:
  using QObject::QObject;
  ~PortOwner() override { PortRegistry::instance().closeOwnedBy(this); }
};

}  // namespace kestrune
