#include "link_forwarder.h"

#include <QDataStream>
#include <QDebug>
#include <QLocalSocket>
#include <unistd.h>

namespace kestrune {

QString LinkForwarder::socketName() {
  const QString name = qEnvironmentVariable("KR_LINK_SOCKET");
  if (!name.isEmpty()) return name;
  return QStringLiteral("kestrune-links-%1").arg(getuid());
}

bool LinkForwarder::forward(const QStringList& args, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketName());
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray block;
  QDataStream out(&block, QIODevice::WriteOnly);
  out << args;
  socket.write(block);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The running host answers with one byte once it has the whole list.
  return socket.waitForReadyRead(timeoutMs) && socket.read(1) == "1";
}

LinkForwarder::LinkForwarder(QObject* parent) : QObject(parent) {
  // Only this user may hand links over.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        QDataStream in(socket);
        in.startTransaction();
        QStringList args;
        in >> args;
        if (!in.commitTransaction()) return;  // wait for the rest
        socket->write("1");
        socket->flush();
        emit linkArrived(args);
      });
    }
  });
}

bool LinkForwarder::listen() {
  if (server_.listen(socketName())) return true;
  // A socket left by a host that died: nobody answers on it, so it can go.
  QLocalServer::removeServer(socketName());
  if (server_.listen(socketName())) return true;
  qWarning().noquote() << QStringLiteral("Failed to listen for links: ") + server_.errorString();
  return false;
}

void LinkForwarder::onLink(QObject* context, std::function<void(const QStringList& args)> fn) const {
  connect(this, &LinkForwarder::linkArrived, context, [fn](const QStringList& args) { fn(args); });
}

}  // namespace kestrune
