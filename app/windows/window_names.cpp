/*
 * Builds window titles and tab labels from the values passed in and keeps no state. The stored
 * peer record comes through a callback, and a failure in it or in parsing costs only the host
 * name, never the label.
 */
#include "windows/window_names.h"

#include <QDebug>
#include <nlohmann/json.hpp>
#include "kestrune/json_depth.h"

namespace kestrune {

QString windowName(std::optional<WindowType> kind, const QString& appName) {
  if (!kind) return appName;
  switch (*kind) {
    case WindowType::RemoteDesktop: return QStringLiteral("Remote Desktop - ") + appName;
    case WindowType::FileTransfer: return QStringLiteral("File Transfer - ") + appName;
    case WindowType::ViewCamera: return QStringLiteral("View Camera - ") + appName;
    case WindowType::PortForward: return QStringLiteral("Port Forward - ") + appName;
    default: return appName;
  }
}

QString desktopTabLabel(const QString& peerId, const QString& alias,
                        const std::function<QString(const QString&)>& peerRecord) {
  // With ID "123", no alias and host name "Office" the result is "123@Office"; with the alias
  // "office PC" it stays "office PC".
  QString label = alias.isEmpty() ? peerId : alias;
  try {
    const QString text = peerRecord ? peerRecord(peerId) : QString();
    if (text.isEmpty()) return label;
    const auto j = parseJson(text.toStdString());
    // A record of an unexpected shape is no error: each check returns the plain label without
    // logging.
    if (!j.is_object()) return label;
    auto info = j.find("info");
    if (info == j.end() || !info->is_object()) return label;
    auto host = info->find("hostname");
    if (host == info->end() || !host->is_string()) return label;
    const QString hostname = QString::fromStdString(host->get<std::string>());
    if (!hostname.isEmpty() && !label.toLower().contains(hostname.toLower()))
      label += QStringLiteral("@") + hostname;
  } catch (const std::exception& e) {
    qInfo().noquote() << QStringLiteral("Failed to get hostname:") + QString::fromUtf8(e.what());
  }
  return label;
}

}  // namespace kestrune
