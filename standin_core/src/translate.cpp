// translate(name, locale): a small dictionary. English phrase keys return themselves, keys that
// are identifiers get real English text; "de" has enough for a visible demo; "xx" wraps every
// text as "[[…]]" so untranslated texts stand out.
#include <map>
#include <string>

#include "engine.h"
#include "stores.h"

namespace standin {

namespace {

const std::map<std::string, std::string>& english() {
  static const std::map<std::string, std::string> m = {
      {"network_error_tip", "Please check your network connection, then click retry."},
      {"powered_by_me", "Powered by Kestrune"},
      {"preset_password_warning",
       "This build comes with a preset password. Anyone who knows it can take full control of "
       "your device. If you did not expect this, uninstall the software at once."},
      {"display_is_plugged_out_msg",
       "The display is plugged out, switch to the first display."},
      {"rel-mouse-lock-failed-tip",
       "Failed to lock the cursor. Relative mouse mode has been turned off."},
      {"invalid_http", "must start with http:// or https://"},
      {"screenshot-merged-screen-not-supported-tip",
       "Merging screenshots of multiple displays is not supported. Switch to a single display and try again."},
      {"wrong-2fa-code", "Cannot verify the code. Check that the code and the local time are correct."},
      {"Prompt", "Prompt"},
      {"logout_tip", "Are you sure you want to log out?"},
      {"verification_tip", "A verification code has been sent to the registered email address, enter it to continue."},
      {"pull_group_failed_tip", "Failed to refresh the accessible devices"},
      {"upgrade_kestrune_dravenor_to_{1.1.10}_tip",
       "Please upgrade the account server to version 1.1.10 or newer."},
      {"pull_ab_failed_tip", "Failed to refresh the address book"},
      {"push_ab_failed_tip", "Failed to sync the address book to the server"},
      {"empty_recent_tip", "Oops, no recent sessions!\nTime to plan a new one."},
      {"empty_favorite_tip", "No favorite peers yet?\nLet's find someone to connect with and add them to your favorites!"},
      {"empty_lan_tip", "Oh no, it looks like we haven't discovered any peers yet."},
      {"empty_address_book_tip", "Oh dear, it appears that there are currently no peers listed in your address book."},
      {"share_warning_tip", "The fields above are shared and visible to others."},
      {"ab_web_console_tip", "More on the web console"},
      {"whitelist_sep", "Separated by comma, semicolon, spaces or new line"},
      {"exceed_max_devices", "The address book has reached its maximum number of devices."},
      {"synced_peer_readded_tip", "The devices in the recent sessions will be synced back to the address book."},
      {"id_change_tip", "Only a-z, A-Z, 0-9 and _ (underscore) are allowed. The first letter must be a-z or A-Z. Length between 6 and 16."},
      {"not_ready_status", "Not ready. Please check your connection"},
      {"connecting_status", "Connecting to the Kestrune network..."},
      {"ready_status", "Ready"},
      {"enter_id_tip", "Enter the remote ID"},
      {"install_tip", "Due to UAC, Kestrune can not work properly as the remote side in some cases."},
      {"hide_cm_tip", "Allow hiding only if accepting sessions via password and using permanent password"},
      {"allow-linux-headless", "Allow Linux headless"},
      {"config_screen", "To access the desktop remotely, you need to grant the screen recording permission."},
      {"config_acc", "To control the desktop remotely, you need to grant the accessibility permission."},
      {"desk_tip", "Your desktop can be accessed with this ID and password."},
      {"no_audio_input_device_tip", "No audio input device was found."},
      {"outgoing_only_desk_tip", "This is a customized build: you can connect to other devices, but they cannot connect to yours."},
      {"install_daemon_tip", "To start with the system, install the system service."},
      {"doc_mac_permission", "https://kestrune.example/docs/permissions"},
      {"enter-2fa-title", "Two-factor authentication"},
      {"id_input_tip", "You can enter an ID, a direct IP or a domain with a port (<domain>:<port>)."},
      {"verification_tip", "A verification code has been sent to the registered email address; enter it to continue logging in."},
      {"config_input", "To control the remote desktop with the keyboard, you need to grant the input permission."},
      {"relay_hint_tip", "It may not be possible to connect directly; you can try connecting via relay."},
      {"no_desktop_title_tip", "No desktop is available"},
      // The settings window's help texts and questions.
      {"Slogan_tip", "Your own desktop, wherever you are."},
      {"allow-insecure-tls-fallback-tip",
       "When a TLS connection fails the certificate check, fall back to a connection that does not check it."},
      {"allow-only-conn-window-open-tip", "Only accept connections while a Kestrune window is open."},
      {"auto_disconnect_option_tip", "Close incoming sessions automatically after a time without user activity."},
      {"cancel-2fa-confirm-tip", "Are you sure you want to cancel two-factor authentication?"},
      {"cancel-bot-confirm-tip", "Are you sure you want to cancel the Telegram bot?"},
      {"clear_Wayland_screen_selection_tip",
       "After clearing the screen selection, you can choose the screen to share again."},
      {"confirm_clear_Wayland_screen_selection_tip", "Are you sure you want to clear the Wayland screen selection?"},
      {"default_proxy_tip", "A SOCKS5 or HTTP proxy, for example socks5://host:1080."},
      {"disable-udp-tip", "Connect over TCP only; no UDP traffic is sent."},
      {"enable-bot-tip",
       "Receive the two-factor codes and connection notices through your Telegram bot."},
      {"enable-trusted-devices-tip", "Skip the two-factor check on trusted devices."},
      {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
      {"keep-awake-during-incoming-sessions-label", "Keep the screen awake during incoming sessions"},
      {"keep-awake-during-outgoing-sessions-label", "Keep the screen awake during outgoing sessions"},
      {"server-oss-not-support-tip", "Needs a server that supports this feature."},
      {"texture_render_tip", "Draw remote screens through textures; turn it off if the picture shows faults."},
      {"websocket_tip", "Over WebSocket, sessions always go through the relay server."},
      {"whitelist_tip", "Only addresses on this list can connect to this device."},
      {"login_linux_tip", "You need to log in to the remote Linux account to enable an X desktop session"},
      {"verify_kestrune_password_tip", "Verify Kestrune password"},
      {"not_close_tcp_tip", "Don't close this window while you are using the tunnel"},
      {"swap-left-right-mouse", "Swap left-right mouse button"},
      {"resolution_original_tip", "Original resolution"},
      {"resolution_fit_local_tip", "Fit local resolution"},
      {"resolution_custom_tip", "Custom resolution"},
      {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet. Please try again."},
      {"rel-mouse-not-supported-peer-tip", "The remote side does not support relative mouse mode."},
      {"rel-mouse-permission-lost-tip", "Keyboard permission was withdrawn. Relative mouse mode has been turned off."},
      {"remember_account_tip", "Remember this account"},
      {"terminal-admin-login-tip", "Log in with an administrator account of the remote device"},
      {"elevation_username_tip", "Enter username or domain\\username"},
      {"still_click_uac_tip", "The remote user still has to click OK in the UAC window of the running Kestrune."},
      {"wait_accept_uac_tip", "Please wait for the remote user to accept the UAC dialog."},
      {"os_account_desk_tip", "This account is used to log in to the remote system and open the desktop session in headless mode"},
      {"screenshot-action-tip", "Choose how to go on with the screenshot."},
      {"print-incoming-job-confirm-tip", "You received a print job from the remote side. Do you want to print it on your side?"},
      {"use-the-default-printer-tip", "Use the default printer"},
      {"use-the-selected-printer-tip", "Use the selected printer"},
      {"save-settings-tip", "Save settings"},
      {"dont-show-again-tip", "Don't show this again"},
      {"identical_file_tip", "This file is identical with the peer's one."},
      {"one-way-file-transfer-tip", "One-way file transfer is enabled on the controlled side."},
      {"show_monitors_tip", "Show monitors in the toolbar"},
      {"whitelist_sep", "Separated by comma, semicolon, blanks or new lines"},
      {"enable-2fa-title", "Enable two-factor authentication"},
      {"enable-2fa-desc",
       "Set up your authenticator app now: scan the QR code (or type the key below it) and enter the six-digit "
       "code that the app shows."},
      {"enable-bot-desc",
       "Create a bot with Telegram's BotFather and paste the token it gives you here. Send the bot a message "
       "first, so that it may write to you; it then tells you about every login."},
      {"invalid-bot-token", "The token is not valid"},
      {"cancel-2fa-confirm-tip", "Are you sure you want to turn two-factor authentication off?"},
      {"cancel-bot-confirm-tip", "Are you sure you want to remove the Telegram bot?"},
      {"share_warning_tip", "The password is shared with everyone who can see this address book."},
      {"agreement_tip", "By starting the installation, you accept the license agreement."},
      {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
      {"keep-awake-during-incoming-sessions-label", "Keep the screen awake during incoming sessions"},
      {"keep-awake-during-outgoing-sessions-label", "Keep the screen awake during outgoing sessions"},
      {"verification_tip", "A verification code has been sent to the registered email address, enter it to continue."},
      {"elevated_foreground_window_tip",
       "The window in front on the remote desktop needs higher privileges, so the mouse and keyboard cannot "
       "reach it for now."},
      {"request_elevation_tip", "You can also request elevation if someone is on the remote side."},
      // The scroll styles and privacy-mode kinds this core names by key.
      {"ScrollAuto", "Scroll automatically"},
      {"Scrollbar", "Scroll bars"},
      {"ScrollEdge", "Scroll at the edges"},
      {"privacy_mode_impl_mag_tip", "Mode 1 (hide the screen)"},
      {"privacy_mode_impl_virtual_display_tip", "Mode 2 (virtual display)"},
  };
  return m;
}

const std::map<std::string, std::string>& german() {
  static const std::map<std::string, std::string> m = {
      {"OK", "OK"},
      {"Cancel", "Abbrechen"},
      {"Close", "Schließen"},
      {"Retry", "Erneut versuchen"},
      {"Connect", "Verbinden"},
      {"Connecting...", "Verbinden …"},
      {"Settings", "Einstellungen"},
      {"Password", "Passwort"},
      {"Your Desktop", "Ihr Desktop"},
      {"Control Remote Desktop", "Entfernten Desktop steuern"},
      {"Remote Desktop", "Entfernter Desktop"},
      {"File Transfer", "Dateiübertragung"},
      {"View Camera", "Kamera ansehen"},
      {"Port Forward", "Portweiterleitung"},
      {"Terminal", "Terminal"},
      {"Copied", "Kopiert"},
      {"Successful", "Erfolgreich"},
      {"Default", "Standard"},
      {"Language", "Sprache"},
      {"Theme", "Farbschema"},
      {"Dark", "Dunkel"},
      {"Light", "Hell"},
      {"Follow System", "System folgen"},
      {"Security Alert", "Sicherheitswarnung"},
      {"Clipboard is empty", "Die Zwischenablage ist leer"},
      {"Invalid server configuration", "Ungültige Serverkonfiguration"},
      {"Import server configuration successfully", "Serverkonfiguration erfolgreich importiert"},
      {"API Server", "API-Server"},
      {"Ready", "Bereit"},
      {"Connection Error", "Verbindungsfehler"},
      {"Password Required", "Passwort erforderlich"},
      {"Direct and encrypted connection", "Direkte und verschlüsselte Verbindung"},
      {"Relayed and encrypted connection", "Weitergeleitete und verschlüsselte Verbindung"},
      {"Direct and unencrypted connection", "Direkte und unverschlüsselte Verbindung"},
      {"Relayed and unencrypted connection", "Weitergeleitete und unverschlüsselte Verbindung"},
      {"Prompt", "Hinweis"},
      {"network_error_tip", "Bitte prüfen Sie Ihre Netzwerkverbindung und klicken Sie dann auf „Erneut versuchen“."},
      {"powered_by_me", "Betrieben von Kestrune"},
      {"invalid_http", "muss mit http:// oder https:// beginnen"},
      {"ready_status", "Bereit"},
      {"not_ready_status", "Nicht bereit. Bitte überprüfen Sie Ihre Verbindung"},
      {"connecting_status", "Verbindung zum Kestrune-Netzwerk wird hergestellt …"},
  };
  return m;
}

// "de_DE.UTF-8" -> "de"
std::string language_of(const std::string& locale) {
  const size_t cut = locale.find_first_of("_-.@");
  return cut == std::string::npos ? locale : locale.substr(0, cut);
}

}  // namespace

std::string translate_text(const std::string& name, const std::string& locale) {
  std::string lang = store_get("local", "lang");
  if (lang.empty() || lang == "default") lang = locale;
  lang = language_of(lang);
  auto from = [&](const std::map<std::string, std::string>& m) -> const std::string* {
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
  };
  // A name with one braced part ("Install {Kestrune} Printer") is looked up as "Install {}
  // Printer", and the part fills the text's "{}".
  std::string key = name, part;
  bool slot = false;
  if (const size_t open = name.find('{'); open != std::string::npos) {
    const size_t close = name.find('}', open);
    if (close != std::string::npos && !from(english())) {
      part = name.substr(open + 1, close - open - 1);
      key = name.substr(0, open) + "{}" + name.substr(close + 1);
      slot = true;
    }
  }
  auto fill = [&](std::string text) {
    if (slot)
      if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, part);
    return text;
  };
  auto find = [&](const std::map<std::string, std::string>& m) -> const std::string* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  };
  const std::string* en = find(english());
  std::string base = en ? fill(*en) : name;
  // "Continue with {GitHub}": a phrase with its argument in braces reads without them.
  if (!en)
    for (size_t open = base.find('{'); open != std::string::npos; open = base.find('{', open)) {
      const size_t close = base.find('}', open);
      if (close == std::string::npos) break;
      base.erase(close, 1);
      base.erase(open, 1);
    }
  if (lang == "xx") return "[[" + base + "]]";
  if (lang == "de")
    if (const std::string* de = find(german())) return fill(*de);
  return base;
}

namespace {
void install() {
  handle("translate", [](const Call& c) { return Answer::of(translate_text(c.text(0), c.text(1))); });
}
ModuleRegistration reg("translate", install, 0);
}  // namespace

}  // namespace standin
