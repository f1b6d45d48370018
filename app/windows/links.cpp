/*
 * Turns links and launch arguments into one request to open a session, and launch arguments back
 * into a link. Both inputs meet in a list of launch options: parseLink splits a text,
 * urlLinkToCmdArgs maps the parts to options, and readLaunchOptions reduces them to a request.
 * handleOptions then passes that request to the window's callback on a later turn of the event
 * loop, so true means understood, not yet opened. cmdArgsToLink and urlLinkToCmdArgs must agree on
 * kinds, query names and escapes, or a link made here would not be read back as the same request.
 */
#include "windows/links.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace kestrune {

namespace {

// Plus signs must be replaced before the percent decoding: "a+b%2Bc" gives "a b+c", while the
// other order would turn the escaped plus into a blank as well.
QString decodeQueryComponent(QString text) {
  text.replace(QLatin1Char('+'), QLatin1Char(' '));
  return QUrl::fromPercentEncoding(text.toUtf8());
}

// An empty path counts too, so a link with nothing after its prefix asks for the main window.
bool onlySlashes(const QString& path) {
  for (QChar c : path)
    if (c != QLatin1Char('/')) return false;
  return true;
}

bool handleOptions(const std::optional<QStringList>& options, const LinkActions& actions,
                   QObject* context) {
  if (!options) return false;
  if (options->isEmpty()) {
    if (actions.bringMainWindowToFront) actions.bringMainWindowToFront();
    return true;
  }
  LaunchOptions read = readLaunchOptions(*options);
  // This comes before the timer is set, so the environment is ready when the session opens.
  if (read.terminalAdmin && actions.setEnvTerminalAdmin) actions.setEnvTerminalAdmin();
  if (!read.request) return false;
  LinkRequest request = *read.request;
  // The callback is copied because actions is only a reference and may be gone when the timer
  // fires. Without a callback nothing opens, but the result is still true.
  auto open = actions.openSession;
  if (open) QTimer::singleShot(0, context, [open, request] { open(request); });
  return true;
}

}  // namespace

std::optional<LinkParts> parseLink(const QString& text) {
  // 0x21 is the first printable character after the blank, so this refuses blanks and control
  // characters; 0x7f is delete.
  for (QChar c : text)
    if (c.unicode() < 0x21 || c.unicode() == 0x7f) return std::nullopt;
  // RFC 3986, appendix B.
  static const QRegularExpression re(
      QStringLiteral("^(?:([^:/?#]+):)?(?://([^/?#]*))?([^?#]*)(?:\\?([^#]*))?(?:#(.*))?$"));
  // After the scheme, "//connect/123?relay=1" gives the authority "connect", the path "/123" and
  // the query "relay=1". A fragment is matched but not kept, and a part that is absent reads as
  // empty.
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  LinkParts parts;
  parts.scheme = m.captured(1);
  parts.authority = m.captured(2);
  parts.path = m.captured(3);
  const QString query = m.captured(4);
  if (!query.isEmpty()) {
    // Splitting comes before decoding, so an escaped & or = stays inside its value. Only the first
    // = divides: "a=b=c" is the name "a" with the value "b=c".
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
      const qsizetype eq = item.indexOf(QLatin1Char('='));
      const QString name = eq < 0 ? item : item.left(eq);
      const QString value = eq < 0 ? QString() : item.mid(eq + 1);
      parts.query.append({decodeQueryComponent(name), decodeQueryComponent(value)});
    }
  }
  return parts;
}

std::optional<QStringList> urlLinkToCmdArgs(const LinkParts& link) {
  const QString& authority = link.authority;
  const QString& path = link.path;
  std::optional<QString> command;
  std::optional<QString> id;

  static const QStringList kKinds = {
      QStringLiteral("connect"),      QStringLiteral("play"), QStringLiteral("file-transfer"),
      QStringLiteral("view-camera"),  QStringLiteral("port-forward"), QStringLiteral("rdp"),
      QStringLiteral("terminal"),     QStringLiteral("terminal-admin")};

  if (authority.isEmpty() && onlySlashes(path)) {
    return QStringList{};
  } else if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
    command = QStringLiteral("--connect");
    // "/new/" has five characters, so "/new/123" gives "123".
    id = path.mid(5);
  } else if (authority == QLatin1String("config") || authority == QLatin1String("password")) {
    // Refused by name, since the last branch would otherwise take these words for a peer ID when
    // no path follows.
    return std::nullopt;
  } else if (kKinds.contains(authority)) {
    command = QStringLiteral("--") + authority;
    // A path of "/" alone gives no ID, and the link is then refused below.
    if (path.size() > 1) id = path.mid(1);
  } else if (authority.size() >= 3 &&
             (path.size() <= 1 || path == QLatin1String("/r") ||
              path.startsWith(QLatin1String("/r@")))) {
    command = QStringLiteral("--connect");
    // The authority is itself the ID here: "123456" with the path "/r@host" becomes
    // "123456/r@host", and with "/" it stays "123456".
    id = path.size() > 1 ? authority + path : authority;
  }
  if (id && id->isEmpty()) id.reset();

  // Query names are matched in lower case; a repeated name keeps its last value.
  std::optional<QString> key, password, switchUuid;
  // The name alone counts for relay, whatever its value.
  bool relay = false;
  for (const auto& [name, value] : link.query) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("key")) key = value;
    else if (lower == QLatin1String("password")) password = value;
    else if (lower == QLatin1String("switch_uuid")) switchUuid = value;
    else if (lower == QLatin1String("relay")) relay = true;
  }
  // The key travels inside the ID and not as an option of its own: "123" with the key "abc"
  // becomes "123?key=abc". cmdArgsToLink takes it apart again.
  if (key && id) *id += QStringLiteral("?key=") + *key;
  if (!command || !id) return std::nullopt;

  QStringList out{*command, *id};
  if (password) out << QStringLiteral("--password") << *password;
  if (switchUuid) out << QStringLiteral("--switch_uuid") << *switchUuid;
  if (relay) out << QStringLiteral("--relay");
  return out;
}

bool isValidPeerId(const QString& id) {
  // size() counts UTF-16 units, and a "?key=" suffix counts towards the limit.
  if (id.isEmpty() || id.size() > kMaxPeerIdLength) return false;
  for (QChar c : id)
    if (c.isSpace() || c.category() == QChar::Other_Control) return false;
  return true;
}

LaunchOptions readLaunchOptions(const QStringList& options) {
  LaunchOptions out;
  std::optional<UriLinkType> kind;
  std::optional<QString> id, password, switchUuid;
  bool relay = false;
  static const QList<QPair<QString, UriLinkType>> kKindOptions = {
      {QStringLiteral("--connect"), UriLinkType::remoteDesktop},
      {QStringLiteral("--play"), UriLinkType::remoteDesktop},
      {QStringLiteral("--file-transfer"), UriLinkType::fileTransfer},
      {QStringLiteral("--view-camera"), UriLinkType::viewCamera},
      {QStringLiteral("--port-forward"), UriLinkType::portForward},
      {QStringLiteral("--rdp"), UriLinkType::rdp},
      {QStringLiteral("--terminal"), UriLinkType::terminal},
      {QStringLiteral("--terminal-admin"), UriLinkType::terminal},
  };
  // An option that takes a value moves i past it, so the value is not read as an option:
  // "--connect", "--relay" gives the ID "--relay" and no relay. A later kind replaces an earlier
  // one together with its ID.
  for (qsizetype i = 0; i < options.size(); ++i) {
    const QString& item = options[i];
    const bool hasValue = i + 1 < options.size();
    bool matched = false;
    for (const auto& [name, k] : kKindOptions) {
      if (item != name) continue;
      matched = true;
      // A kind at the end of the list has no ID and is ignored.
      if (hasValue) {
        kind = k;
        id = options[++i];
        if (name == QLatin1String("--terminal-admin")) out.terminalAdmin = true;
      }
      break;
    }
    if (matched) continue;
    if (item == QLatin1String("--password")) {
      if (hasValue) password = options[++i];
    } else if (item == QLatin1String("--switch_uuid")) {
      if (hasValue) switchUuid = options[++i];
    } else if (item == QLatin1String("--relay")) {
      relay = true;
    }
  }
  if (!kind || !id || id->isEmpty()) return out;
  if (!isValidPeerId(*id)) {
    qWarning().noquote()
        << QStringLiteral("Refused an invalid peer ID (%1 characters)").arg(id->size());
    return out;
  }
  LinkRequest request;
  request.kind = *kind;
  request.peerId = *id;
  request.password = password;
  // With another kind the switch UUID is dropped without a message.
  if (*kind == UriLinkType::remoteDesktop) request.switchUuid = switchUuid;
  if (relay) request.forceRelay = true;
  out.request = request;
  return out;
}

bool handleUriLinkParts(const LinkParts& uri, const LinkActions& actions, QObject* context) {
  return handleOptions(urlLinkToCmdArgs(uri), actions, context);
}

bool handleUriLinkString(const QString& uriString, const LinkActions& actions, QObject* context) {
  const auto parts = parseLink(uriString);
  if (!parts) return false;
  return handleUriLinkParts(*parts, actions, context);
}

bool handleUriLinkArgs(const QStringList& cmdArgs, const LinkActions& actions, QObject* context) {
  // handleOptions takes an empty list as a call to bring the main window to the front, so a start
  // without arguments has to stop here.
  if (cmdArgs.isEmpty()) return false;
  const QString prefix = actions.uriPrefix ? actions.uriPrefix() : QString();
  if (!prefix.isEmpty() && cmdArgs.first().startsWith(prefix)) {
    // If the first argument is a link, the others are ignored. One that cannot be split falls
    // through and the whole list is read as options.
    if (const auto parts = parseLink(cmdArgs.first()))
      return handleOptions(urlLinkToCmdArgs(*parts), actions, context);
  }
  return handleOptions(cmdArgs, actions, context);
}

}  // namespace kestrune

namespace kestrune {

std::optional<QString> cmdArgsToLink(const QStringList& args, const QString& prefix) {
  if (args.isEmpty()) return std::nullopt;
  // The link is passed on without being parsed; whoever receives it decides whether it can be
  // used.
  if (!prefix.isEmpty() && args.first().startsWith(prefix)) return args.first();
  const LaunchOptions read = readLaunchOptions(args);
  if (!read.request) return std::nullopt;
  const LinkRequest& r = *read.request;
  QString id = r.peerId;
  std::optional<QString> key;
  // "?key=" has five characters, so "123?key=abc" splits into "123" and "abc". The key has to
  // leave the ID, as the pattern below allows neither ? nor =.
  if (const qsizetype at = id.indexOf(QLatin1String("?key=")); at >= 0) {
    key = id.mid(at + 5);
    id = id.left(at);
  }
  // The ID goes into the path as it is (links keep the escapes of their path).
  static const QRegularExpression plainId(QStringLiteral("^[A-Za-z0-9_.@/-]+$"));
  if (!plainId.match(id).hasMatch()) return std::nullopt;
  QString authority;
  switch (r.kind) {
    // "--play" shares this kind, so it comes back as "connect".
    case UriLinkType::remoteDesktop: authority = QStringLiteral("connect"); break;
    case UriLinkType::fileTransfer: authority = QStringLiteral("file-transfer"); break;
    case UriLinkType::viewCamera: authority = QStringLiteral("view-camera"); break;
    case UriLinkType::portForward: authority = QStringLiteral("port-forward"); break;
    case UriLinkType::rdp: authority = QStringLiteral("rdp"); break;
    case UriLinkType::terminal:
      authority = read.terminalAdmin ? QStringLiteral("terminal-admin") : QStringLiteral("terminal");
      break;
  }
  QStringList query;
  auto add = [&query](const char* name, const QString& value) {
    // Blanks and plus signs are both escaped, "a+b c" to "a%2Bb%20c", so decodeQueryComponent
    // gives the same text back.
    query << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
  };
  if (key) add("key", *key);
  if (r.password) add("password", *r.password);
  if (r.switchUuid) add("switch_uuid", *r.switchUuid);
  if (r.forceRelay.value_or(false)) query << QStringLiteral("relay=1");
  // The prefix has to end in "//" for parseLink to find the kind as the authority.
  QString link = prefix + authority + QLatin1Char('/') + id;
  if (!query.isEmpty()) link += QLatin1Char('?') + query.join(QLatin1Char('&'));
  return link;
}

void onUrlSchemeText(const QString& text, const UrlSchemeActions& actions, QObject* context) {
  // parseLink refuses blanks and line ends, so those around the text have to go first.
  const QString url = text.trimmed();
  const QString prefix = actions.uriPrefix ? actions.uriPrefix() : QString();
  // If the handler is not set or returns false, the text goes on to the checks below.
  if (!prefix.isEmpty() && url.startsWith(prefix) && actions.handleUriLink && actions.handleUriLink(url)) return;
  if (url == QLatin1String("close")) {
    qDebug().noquote() << "closing all instances";
    auto close = actions.closeAllWindows;
    // The copied callback runs after this function has returned, and not at all if context is
    // destroyed before then.
    if (close) QTimer::singleShot(0, context, [close] { close(); });
    return;
  }
  if (actions.mainWindowOnTop) actions.mainWindowOnTop();
}

}  // namespace kestrune
