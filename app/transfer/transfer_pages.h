// The pages of the terminal and port-forward windows, put into the window's tabs.
#pragma once
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

class AppInstance;
class TabWindow;
class TerminalConnectionManager;

// The window's shared terminal sessions (made on first use, kept with the instance).
std::shared_ptr<TerminalConnectionManager> terminalConnections(AppInstance& app);

// The peer and terminal id of a terminal tab's key ("<peer>_<id>", split at the last "_");
// none when there is no peer before it or no number after it.
std::optional<std::pair<QString, int>> parseTerminalTabKey(const QString& key);

// Every tab of a terminal window shows a terminal page of the peer's shared session.
void installTerminalPages(AppInstance& app, TabWindow& tabs);
// Every tab of a port-forward window shows its peer's port-forward page.
void installPortForwardPages(AppInstance& app, TabWindow& tabs);

}  // namespace kestrune
