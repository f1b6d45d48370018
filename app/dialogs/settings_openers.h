// The buttons of the Security and Network settings that open this folder's dialogs. The
// settings tab's pages hold them; until that tab is in the main window, its first screen does.
#pragma once
#include <QWidget>

namespace kestrune {

class AppInstance;

// Change ID, IP whitelist, unlock PIN, permanent password, two-factor login, the Telegram bot
// and the trusted devices; the two switches show the core's state and follow its changes.
QWidget* securitySettingButtons(AppInstance& app, QWidget* parent = nullptr);
// The ID, relay and API servers.
QWidget* networkSettingButtons(AppInstance& app, QWidget* parent = nullptr);

}  // namespace kestrune
