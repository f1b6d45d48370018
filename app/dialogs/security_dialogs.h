// The Security page's dialogs: the own ID, the IP whitelist of incoming connections, the PIN
// that unlocks the security settings (set and asked for), and the permanent password.
// Each shows on the window's dialog manager; the futures complete when the dialog closes.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "dialogs/dialog_kit.h"
#include "runtime/future.h"

namespace kestrune {

using DialogResult = Future<std::optional<bool>>;

// The ID's rule chips follow the field; OK asks the core to change it and polls its status.
DialogResult changeIdDialog(const DialogsEnv& env);

// The whitelist as entered: the text to store, or the first entry that is no address.
struct WhitelistCheck {
  bool ok = true;
  QString value;       // comma-separated, "," for an empty list of a custom client
  QString badEntry;    // when not ok
};
WhitelistCheck checkWhitelist(const QString& fieldText, bool customClient);
bool isIpv4Entry(const QString& entry);
bool isIpv6Entry(const QString& entry);

// Reads "whitelist" and opens the dialog; `changed` runs after a store or a clear.
DialogResult changeWhiteList(const DialogsEnv& env, std::function<void()> changed);

// Both fields start with the PIN in effect; `changed` runs once the core took the new one.
DialogResult changeUnlockPinDialog(const DialogsEnv& env, const QString& currentPin, std::function<void()> changed);
// Asks for the stored PIN; `unlock` runs when it was typed (blanks around it do not count).
DialogResult checkUnlockPinDialog(const DialogsEnv& env, const QString& pin, std::function<void()> unlock);

// Sets, changes or clears the permanent password; completes once the dialog is shown.
// `notEmptyCallback` runs after a non-empty password was handed to the core.
Future<void> setPasswordDialog(const DialogsEnv& env, std::function<void()> notEmptyCallback = {});

}  // namespace kestrune
