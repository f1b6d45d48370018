#include "bridge/port_registry.h"

#include <QMetaObject>
#include <QtGlobal>

namespace kestrune {

PortRegistry& PortRegistry::instance() {
  static PortRegistry registry;
  return registry;
}

kr_port_t PortRegistry::open(QObject* owner, Handler handler, bool oneShot) {
  auto port = std::make_shared<Port>(Port{owner, std::move(handler), oneShot});
  std::lock_guard lock(mutex_);
  kr_port_t id = next_++;
  ports_.emplace(id, std::move(port));
  return id;
}

void PortRegistry::close(kr_port_t id) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(id);
    if (it == ports_.end()) return;
    port = std::move(it->second);
    ports_.erase(it);
    port->dropped = true;
  }
}

void PortRegistry::closeOwnedBy(const QObject* owner) {
  std::lock_guard lock(mutex_);
  for (auto it = ports_.begin(); it != ports_.end();) {
    if (it->second->owner == owner) {
      it->second->dropped = true;
      it = ports_.erase(it);
    } else {
      ++it;
    }
  }
}

bool PortRegistry::isOpen(kr_port_t id) const {
  std::lock_guard lock(mutex_);
  return ports_.count(id) != 0;
}

size_t PortRegistry::openCount() const {
  std::lock_guard lock(mutex_);
  return ports_.size();
}

bool PortRegistry::post(kr_port_t id, const kr_msg* msg) {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(id);
  if (it == ports_.end()) return false;
  std::shared_ptr<Port> port = it->second;
  if (port->oneShot) ports_.erase(it);
  auto value = std::make_shared<WireValue>(WireValue::fromNative(msg));
  // Queued under the lock, so the owner's event queue holds one port's messages in post
  // order; the owner cannot be destroyed meanwhile (it closes its ports first, under the
  // same lock).
  QMetaObject::invokeMethod(
      port->owner,
      [port, value] {
        if (port->dropped) return;
        auto handler = port->oneShot ? std::move(port->handler) : port->handler;
        if (!handler) return;
        // Exceptions must not cross the event loop.
        try {
          handler(std::move(*value));
        } catch (const std::exception& e) {
          qWarning("port message handler failed: %s", e.what());
        } catch (...) {
          qWarning("port message handler failed");
        }
      },
      Qt::QueuedConnection);
  return true;
}

bool PortRegistry::postMessage(kr_port_t port, kr_msg* msg) {
  try {
    return instance().post(port, msg);
  } catch (...) {
    // Nothing may unwind into the core.
    return false;
  }
}

}  // namespace kestrune
