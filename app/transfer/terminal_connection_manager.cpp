/*
 * Shares one session per peer among several users by counting them. getConnection() starts a
 * session or adds a user to the running one, and each call needs one releaseConnection() in
 * return. The session map, the count map and the registry entry are changed together, so other
 * code can find the same session under its registry tag for as long as it is held here.
 */
#include "transfer/terminal_connection_manager.h"

#include <QDebug>

#include "models/ffi.h"
#include "runtime/registry.h"

namespace kestrune {

namespace {
void log(const QString& line) { qDebug().noquote() << line; }
}  // namespace

// The registry is kept by reference and must outlive the manager.
TerminalConnectionManager::TerminalConnectionManager(Registry& registry, SessionFactory makeSession)
    : registry_(registry), makeSession_(std::move(makeSession)) {}

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const QString& peerId,
                                                              const std::optional<QString>& password,
                                                              const std::optional<bool>& isSharedPassword,
                                                              bool forceRelay,
                                                              const std::optional<QString>& connToken) {
  auto it = connections_.find(peerId);
  // A session that has closed is not handed out again: a new one takes its place in the map and
  // the count starts again at 1.
  if (it == connections_.end() || !*it || (*it)->closed) {
    log("[TerminalConnectionManager] Creating new terminal connection for peer " + peerId);
    std::shared_ptr<FFI> ffi = makeSession_(peerId);
    StartOptions o;
    o.isTerminal = true;
    o.password = password;
    o.isSharedPassword = isSharedPassword;
    o.forceRelay = forceRelay;
    o.connToken = connToken;
    // Started before it is stored, so an exception from start() leaves both maps and the registry
    // as they were.
    ffi->start(peerId, o);
    connections_[peerId] = ffi;
    refCount_[peerId] = 1;
    registry_.put<FFI>(registryTag(peerId), ffi);
    log("[TerminalConnectionManager] New connection created. Total connections: " +
        QString::number(connections_.size()));
    return ffi;
  }
  // The password, relay and token arguments play no part here; the session keeps those it was
  // started with.
  const int count = refCount_.value(peerId, 0) + 1;
  refCount_[peerId] = count;
  log("[TerminalConnectionManager] Reusing existing connection for peer " + peerId +
      ". Reference count: " + QString::number(count));
  return *it;
}

void TerminalConnectionManager::releaseConnection(const QString& peerId) {
  const int count = refCount_.value(peerId, 0);
  log("[TerminalConnectionManager] Releasing connection for peer " + peerId +
      ". Current ref count: " + QString::number(count));
  // With two users the count drops to 1 and the session stays. With one, the code goes on to close
  // it, and for an unknown peer the count is 0 and the lookup below ends the call.
  if (count > 1) {
    refCount_[peerId] = count - 1;
    log("[TerminalConnectionManager] Connection still in use. New ref count: " + QString::number(count - 1));
    return;
  }
  auto it = connections_.find(peerId);
  if (it == connections_.end()) return;
  log("[TerminalConnectionManager] Closing connection for peer " + peerId + " (last reference)");
  // Copied before erase(), which destroys the map's own pointer; the session must still exist to
  // be closed.
  std::shared_ptr<FFI> ffi = *it;
  connections_.erase(it);
  refCount_.remove(peerId);
  registry_.remove<FFI>(registryTag(peerId));
  // Kept until the core has ended it.
  if (ffi) ffi->close().then([ffi](const Future<void>&) {});
}

// Gives a null pointer for an unknown peer and does not add an entry, as operator[] would.
std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const QString& peerId) const {
  return connections_.value(peerId);
}

// Unlike getExistingConnection(), this treats a stored session that has closed as none.
bool TerminalConnectionManager::hasConnection(const QString& peerId) const {
  auto ffi = connections_.value(peerId);
  return ffi && !ffi->closed;
}

int TerminalConnectionManager::getTerminalCount(const QString& peerId) const { return refCount_.value(peerId, 0); }

}  // namespace kestrune
