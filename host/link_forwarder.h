// One running host per user takes the links: a later start with launch options hands them
// to the running one over a local socket and ends. Links can carry connection passwords,
// so the socket sits in a folder only the user may enter, and a later start hands over
// only to a listener that runs as the same user.
#pragma once
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include "kestrune/host_services.h"

namespace kestrune {

class LinkForwarder : public QObject, public LinkSource {
  Q_OBJECT
 public:
  // The socket's path: in $XDG_RUNTIME_DIR when that is a private folder of ours, else in
  // <temp>/kestrune-<uid> (made 0700); KR_LINK_SOCKET names the socket in it (tests).
  // Empty, with the reason, when no folder can be trusted.
  static QString socketPath(QString* why = nullptr);
  // Hands the arguments to a running host; true when one took them.
  static bool forward(const QStringList& args, int timeoutMs = 1000);

  explicit LinkForwarder(QObject* parent = nullptr);
  ~LinkForwarder() override;
  // Starts taking links; false (logged) when the socket cannot be served. The socket is
  // removed when the host ends, on SIGTERM, SIGINT and SIGHUP too.
  bool listen();
  void onLink(QObject* context, std::function<void(const QStringList& args)> fn) const override;

 signals:
  void linkArrived(const QStringList& args);

 private:
  QLocalServer server_;
};

}  // namespace kestrune
