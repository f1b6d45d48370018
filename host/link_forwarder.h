// One running host per user takes the links: a later start with launch options hands them
// to the running one over a local socket and ends.
#pragma once
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include "kestrune/host_services.h"

namespace kestrune {

class LinkForwarder : public QObject, public LinkSource {
  Q_OBJECT
 public:
  // KR_LINK_SOCKET names the socket (tests); else one per user.
  static QString socketName();
  // Hands the arguments to a running host; true when one took them.
  static bool forward(const QStringList& args, int timeoutMs = 1000);

  explicit LinkForwarder(QObject* parent = nullptr);
  // Starts taking links; false (logged) when the socket cannot be served.
  bool listen();
  void onLink(QObject* context, std::function<void(const QStringList& args)> fn) const override;

 signals:
  void linkArrived(const QStringList& args);

 private:
  QLocalServer server_;
};

}  // namespace kestrune
