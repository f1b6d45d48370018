// The application's custom-scheme links and the launch options they stand for. A link is
// reduced to the same option list a command line gives ("--connect", ID, "--password", ...),
// and the option list to one request to open a session.
#pragma once
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

// A link split into its parts; the path keeps its escapes, query names and values are
// decoded.
struct LinkParts {
  QString scheme;
  QString authority;
  QString path;
  QList<QPair<QString, QString>> query;
};

// Splits a link text; none for a text that is not a link (control characters, blanks).
std::optional<LinkParts> parseLink(const QString& text);

// The launch options a link stands for: an empty list means "bring the main window to
// the front"; none means the link is not one the desktop handles.
std::optional<QStringList> urlLinkToCmdArgs(const LinkParts& link);

enum class UriLinkType { remoteDesktop = 0, fileTransfer, viewCamera, portForward, rdp, terminal };

// One request read from launch options.
struct LinkRequest {
  UriLinkType kind = UriLinkType::remoteDesktop;
  QString peerId;
  std::optional<QString> password;
  std::optional<QString> switchUuid;  // remote desktop only
  std::optional<bool> forceRelay;     // true when "--relay" was seen, else not given
};

// Whether a text can be a peer ID: not empty, at most kMaxPeerIdLength characters (an ID
// with its server and key fits many times over), no blanks or control characters. Longer
// texts only ever come from a broken or hostile link, and would make windows and tabs
// wider than any screen.
inline constexpr int kMaxPeerIdLength = 256;
bool isValidPeerId(const QString& id);

// The walk over launch options: the request when a kind and a valid peer ID were found
// (an invalid one is logged), and whether "--terminal-admin" (with its ID) was among them.
struct LaunchOptions {
  std::optional<LinkRequest> request;
  bool terminalAdmin = false;
};
LaunchOptions readLaunchOptions(const QStringList& options);

// What handling a link needs from its window.
struct LinkActions {
  std::function<QString()> uriPrefix;            // the application's link prefix
  std::function<void()> bringMainWindowToFront;  // windowOnTop without id
  std::function<void()> setEnvTerminalAdmin;     // "IS_TERMINAL_ADMIN" = "Y"
  std::function<void(const LinkRequest&)> openSession;
};

// True when the request was understood; the session then opens on the next turn of the
// event loop (context's thread; skipped when context is gone).
bool handleUriLinkArgs(const QStringList& cmdArgs, const LinkActions& actions, QObject* context);
bool handleUriLinkString(const QString& uriString, const LinkActions& actions, QObject* context);
bool handleUriLinkParts(const LinkParts& uri, const LinkActions& actions, QObject* context);

// The link a later start's arguments stand for, to hand on as text: a first argument that
// is a link (it starts with `prefix`) as it is; launch options as the link of the same
// request ("--connect ID --password pw" as prefix + "connect/ID?password=pw"); none when
// they ask for no session or the ID cannot stand in a link.
std::optional<QString> cmdArgsToLink(const QStringList& args, const QString& prefix);

// What a link that reached the window as text ("on_url_scheme_received") does: one with the
// application's prefix opens what it asks for; "close" closes every window (on the next turn
// of the event loop); anything else, or a link that asks for nothing this window handles,
// brings the main window to the front.
struct UrlSchemeActions {
  std::function<QString()> uriPrefix;
  std::function<bool(const QString& link)> handleUriLink;
  std::function<void()> closeAllWindows;
  std::function<void()> mainWindowOnTop;
};
void onUrlSchemeText(const QString& url, const UrlSchemeActions& actions, QObject* context);

}  // namespace kestrune
