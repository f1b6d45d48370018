/*
 * Reads and writes local options through the bridge, fires window events and waits on the model
 * clock. Without a bridge, handler or clock, a call falls back at once to an empty text, the
 * caller's fallback or a completed future.
 */
#include "models/account_env.h"

#include "bridge/kestrune_impl.h"
#include "models/session_env.h"

namespace kestrune {

QString AccountEnv::localOption(const QString& key) const {
  try {
    return bridge ? bridge->mainGetLocalOption(key) : QString();
  } catch (const std::exception&) {
    return {};
  }
}

Future<void> AccountEnv::setLocalOption(const QString& key, const QString& value) const {
  if (!bridge) return Future<void>::ready();
  try {
    return bridge->mainSetLocalOption(key, value);
  } catch (const std::exception&) {
    return Future<void>::failed(std::current_exception());
  }
}

void AccountEnv::fire(const char* name, std::function<void()> fallback) const {
  if (!tryHandle) {
    if (fallback) fallback();
    return;
  }
  nlohmann::json e = nlohmann::json::object();
  e["name"] = name;
  tryHandle(e).then([fallback](const Future<bool>& f) {
    if (!(f.hasValue() && f.get()) && fallback) fallback();
  });
}

Future<void> AccountEnv::wait(int ms) const {
  Promise<void> p;
  if (!clock) {
    p.resolve();
    return p.future();
  }
  // The timer must outlive this call, so its own callback holds it through the shared slot;
  // resetting the slot when it fires breaks that cycle.
  auto held = std::make_shared<std::shared_ptr<SessionTimer>>();
  *held = clock->singleShot(ms, [p, held] {
    p.resolve();
    held->reset();
  });
  return p.future();
}

}  // namespace kestrune
