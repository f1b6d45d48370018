// The pages of the terminal and port-forward windows, put into the window's tabs.
#pragma once
#include <memory>

namespace kestrune {

class AppInstance;
class TabWindow;
class TerminalConnectionManager;

// The window's shared terminal sessions (made on first use, kept with the instance).
std::shared_ptr<TerminalConnectionManager> terminalConnections(AppInstance& app);

// Every tab of a terminal window shows a terminal page; closing a tab ends its shell on the
// peer unless "terminal-persistent" keeps the peer's last one.
void installTerminalPages(AppInstance& app, TabWindow& tabs);
// Every tab of a port-forward window shows its peer's port-forward page.
void installPortForwardPages(AppInstance& app, TabWindow& tabs);

}  // namespace kestrune
