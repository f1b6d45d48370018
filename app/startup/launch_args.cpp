/*
 * Turns the start arguments into a LaunchDecision and opens nothing itself. decideLaunch tests the
 * forms in a fixed order and the first match wins: a leading multi_window, a leading --cm,
 * --install in any position, and otherwise the main window. The multi_window form sends its id
 * through parseWindowId and its JSON through parseJson, then looks up the window's role and app
 * type. Input that fails a check comes back as an Error decision with a text.
 */
#include "startup/launch_args.h"
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

// A decimal integer with an optional sign, nothing else.
std::optional<int> parseWindowId(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  int start = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
  // A lone sign has no digits and is refused here. " +7 " gives 7, while "2147483648" passes the
  // digit test and fails in toInt because it overflows an int.
  if (start == t.size()) return std::nullopt;
  for (int i = start; i < t.size(); ++i)
    if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
  bool ok = false;
  int v = t.toInt(&ok, 10);
  return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<DesktopType> roleOfWindow(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return DesktopType::remote;
    case WindowType::FileTransfer: return DesktopType::fileTransfer;
    case WindowType::ViewCamera: return DesktopType::viewCamera;
    case WindowType::PortForward: return DesktopType::portForward;
    case WindowType::Terminal: return DesktopType::terminal;
    // No role means that decideLaunch answers NoWindow. A new window type needs an entry here and
    // in appTypeOfWindow.
    default: return std::nullopt;
  }
}

}  // namespace

QString appTypeOfWindow(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return QStringLiteral("remote");
    case WindowType::FileTransfer: return QStringLiteral("file transfer");
    case WindowType::ViewCamera: return QStringLiteral("view camera");
    case WindowType::PortForward: return QStringLiteral("port forward");
    case WindowType::Terminal: return QStringLiteral("terminal");
    default: return {};
  }
}

LaunchDecision decideLaunch(const QStringList& args) {
  LaunchDecision d;
  if (!args.isEmpty() && args[0] == QLatin1String("multi_window")) {
    // Error is set first so that each early return below needs to add just its text. The kind is
    // replaced once all the checks have passed.
    d.kind = LaunchKind::Error;
    if (args.size() < 2) {
      d.error = QStringLiteral("multi_window without a window id");
      return d;
    }
    d.windowId = parseWindowId(args[1]);
    if (!d.windowId) {
      d.error = QStringLiteral("window id is not an integer: \"%1\"").arg(args[1]);
      return d;
    }
    if (args.size() < 3) {
      d.error = QStringLiteral("multi_window without window arguments");
      return d;
    }
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    QByteArray text = args[2].toUtf8();
    // Empty text is not an error: the object stays empty and the type stays -1.
    if (!text.isEmpty()) {
      try {
        obj = parseJson<nlohmann::ordered_json>(
            std::string_view(text.constData(), size_t(text.size())));
      } catch (const std::exception& e) {
        d.error = QStringLiteral("window arguments are not JSON: %1").arg(QString::fromUtf8(e.what()));
        return d;
      }
      if (!obj.is_object()) {
        d.error = QStringLiteral("window arguments are not a JSON object");
        return d;
      }
    }
    int type = -1;
    if (auto it = obj.find("type"); it != obj.end() && !it->is_null()) {
      if (!it->is_number_integer()) {
        d.error = QStringLiteral("window argument \"type\" is not an integer: %1")
                      .arg(QString::fromStdString(it->dump()));
        return d;
      }
      auto v = it->get<int64_t>();
      // Values outside -1 to 6 become 6 before the cast, so 7 gives 6 and 4294967296 cannot shrink
      // to 0 and pass for another type.
      type = v < -1 || v > 6 ? 6 : int(v);
    }
    // The id from the command line replaces any "windowId" in the JSON.
    obj["windowId"] = *d.windowId;
    d.windowArgs = std::move(obj);
    d.windowType = windowTypeFromIndex(type);
    d.desktopRole = roleOfWindow(*d.windowType);
    d.appType = appTypeOfWindow(*d.windowType);
    d.kind = d.desktopRole ? LaunchKind::SubWindow : LaunchKind::NoWindow;
    return d;
  }
  if (!args.isEmpty() && args[0] == QLatin1String("--cm")) {
    d.kind = LaunchKind::ConnectionManager;
    d.desktopRole = DesktopType::cm;
    d.appType = QStringLiteral("cm");
    return d;
  }
  if (args.contains(QStringLiteral("--install"))) {
    d.kind = LaunchKind::Install;
    d.appType = QStringLiteral("main");
    return d;
  }
  d.kind = LaunchKind::Main;
  d.desktopRole = DesktopType::main;
  d.appType = QStringLiteral("main");
  return d;
}

}  // namespace kestrune
