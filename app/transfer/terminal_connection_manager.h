// The terminal sessions of one window: all shells of a peer share one session, handed out to
// the terminal pages and counted; the last page to let go closes it.
#pragma once
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class FFI;
class Registry;

class TerminalConnectionManager {
 public:
  // Makes a session object with a new session id, not yet started.
  using SessionFactory = std::function<std::shared_ptr<FFI>(const QString& peerId)>;
  TerminalConnectionManager(Registry& registry, SessionFactory makeSession);

  // The peer's running session, or a new one started in terminal mode; either way one more user.
  std::shared_ptr<FFI> getConnection(const QString& peerId, const std::optional<QString>& password,
                                     const std::optional<bool>& isSharedPassword, bool forceRelay,
                                     const std::optional<QString>& connToken);
  // One user less; the last one closes the session.
  void releaseConnection(const QString& peerId);
  // The stored session, closed or not.
  std::shared_ptr<FFI> getExistingConnection(const QString& peerId) const;
  bool hasConnection(const QString& peerId) const;
  int getTerminalCount(const QString& peerId) const;
  int connectionCount() const { return int(connections_.size()); }

  static QString registryTag(const QString& peerId) { return QStringLiteral("terminal_") + peerId; }

 private:
  Registry& registry_;
  SessionFactory makeSession_;
  QMap<QString, std::shared_ptr<FFI>> connections_;
  QMap<QString, int> refCount_;
};

}  // namespace kestrune
