#include "link_forwarder.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/folders.h"
#include "platform/local_peer.h"

namespace kestrune {
namespace {

// The socket a signal's end must remove; set before the handlers, cleared when it closes.
char g_socket[sizeof(sockaddr_un{}.sun_path) + 1];

extern "C" void removeSocketAndEnd(int sig) {
  ::unlink(g_socket);
  // SA_RESETHAND put the default action back: it ends the process once we return.
  ::raise(sig);
}

void removeOnSignals(const QByteArray& path) {
  if (size_t(path.size()) >= sizeof g_socket) return;
  std::memcpy(g_socket, path.constData(), size_t(path.size()));
  g_socket[path.size()] = '\0';
  struct sigaction action {};
  action.sa_handler = removeSocketAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    // A host started with the signal ignored keeps ignoring it.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

QString LinkForwarder::socketPath(QString* why) {
  QString name = QFileInfo(qEnvironmentVariable("KR_LINK_SOCKET")).fileName();
  if (name.isEmpty()) name = QStringLiteral("kestrune-links");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && platform::is_private_folder(runtime.toStdString()))
    return QFile::decodeName(runtime) + QLatin1Char('/') + name;
  const QString folder = QDir::tempPath() + QStringLiteral("/kestrune-%1").arg(::geteuid());
  if (auto refusal = platform::prepare_private_folder(QFile::encodeName(folder).toStdString())) {
    if (why)
      *why = QStringLiteral("refused folder %1: %2").arg(folder, QString::fromStdString(*refusal));
    return {};
  }
  return folder + QLatin1Char('/') + name;
}

bool LinkForwarder::forward(const QStringList& args, int timeoutMs) {
  QString why;
  const QString path = socketPath(&why);
  if (path.isEmpty()) {
    qWarning().noquote() << QStringLiteral("Cannot hand links over: ") + why;
    return false;
  }
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  // Links can carry passwords: only a host of our own user may have them.
  auto peer = platform::peer_credentials(int(socket.socketDescriptor()));
  if (!peer || peer->uid != ::geteuid()) {
    const QString who = peer ? QStringLiteral("served by ") +
                                   QString::fromStdString(platform::describe_user(peer->uid))
                             : QStringLiteral("its server cannot be identified");
    qWarning().noquote() << QStringLiteral("Refused link listener at %1: %2").arg(path, who);
    return false;
  }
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

LinkForwarder::~LinkForwarder() {
  server_.close();
  g_socket[0] = '\0';
}

bool LinkForwarder::listen() {
  QString why;
  const QString path = socketPath(&why);
  if (!path.isEmpty() && !server_.listen(path)) {
    // A socket left by a host that died: nobody answers on it, so it can go.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) why = server_.errorString();
  }
  if (!server_.isListening()) {
    qWarning().noquote() << QStringLiteral("Failed to listen for links: ") + why;
    return false;
  }
  removeOnSignals(QFile::encodeName(server_.fullServerName()));
  return true;
}

void LinkForwarder::onLink(QObject* context, std::function<void(const QStringList& args)> fn) const {
  connect(this, &LinkForwarder::linkArrived, context, [fn](const QStringList& args) { fn(args); });
}

}  // namespace kestrune
