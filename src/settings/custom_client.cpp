/*
 * Reads a base64-encoded JSON object of settings and distributes its strings over the option maps
 * of qzx::config. Control runs from load_custom_client through load_custom_client_file and
 * parse_custom_client to apply_custom_settings, and each step hands on only what passed its
 * checks: a regular file, UTF-8 text, strict base64, a JSON object. The state changed is the
 * process-wide configuration; the lookup tables are built for one load and then dropped. Setting
 * values that are not strings are ignored throughout.
 */
#include "settings/custom_client.h"

#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/config/option_keys.h"

namespace service {

namespace keys = qzx::config::keys;
namespace {

constexpr const char* kTarget = "libkestrune::common";

using qzx::config::OptionMap;

// The four lists hold names in the spelling under which the value is stored, with dashes or
// underscores, so changing a separator here moves the setting to another stored name.
const std::initializer_list<const char*> kDisplayKeys = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor",
    "follow_remote_cursor", "follow_remote_window", "zoom-cursor", "show_quality_monitor",
    "disable_audio", "enable-file-copy-paste", "disable_clipboard", "lock_after_session_end",
    "privacy_mode", "touch-mode", "i444", "reverse_mouse_wheel", "swap-left-right-mouse",
    "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session",
    "view_style", "terminal-persistent", "scroll_style", "edge-scroll-edge-thickness",
    "image_quality", "custom_image_quality", "custom-fps", "codec-preference",
    "sync-init-clipboard", "trackpad-speed"};

const std::initializer_list<const char*> kLocalKeys = {
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs",
    "use-texture-render", "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags",
    "filter-ab-by-intersection", "remote-menubar-drag-left", "remote-menubar-drag-right",
    "hideAbTagsPanel", "remoteMenubarState", "peer-sorting", "peer-tab-index",
    "peer-tab-order", "peer-tab-visible", "peer-card-ui-type", "current-ab-name",
    "disable-floating-window", "floating-window-size", "floating-window-untouchable",
    "floating-window-transparency", "floating-window-svg", "keep-screen-on",
    "keep-awake-during-outgoing-sessions", "disable-group-panel", "disable-discovery-panel",
    "pre-elevate-service", "allow-remote-cm-modification", "allow-auto-record-outgoing",
    "video-save-directory", keys::kEnableUdpPunch, keys::kEnableIpv6Punch, "touch-mode",
    "show-virtual-mouse", "show-virtual-joystick", kOptionHttpViaNativeCore,
    "allow-ask-for-note"};

const std::initializer_list<const char*> kSettingsKeys = {
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer",
    "enable-camera", "enable-terminal", "enable-remote-printer", "enable-audio",
    "enable-tunnel", "enable-remote-restart", "enable-record-session", "enable-block-input",
    "allow-remote-config-modification", keys::kAllowNumericOneTimePassword,
    "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist",
    "allow-auto-disconnect", "auto-disconnect-timeout", "allow-only-conn-window-open",
    "allow-auto-record-incoming", "enable-abr", "allow-remove-wallpaper",
    "allow-always-software-render", "allow-linux-headless", keys::kEnableHwcodec,
    keys::kApproveMode, keys::kVerificationMethod, keys::kTemporaryPasswordLength,
    keys::kProxyUrl, keys::kProxyUsername, keys::kProxyPassword, keys::kCustomRendezvousServer,
    keys::kApiServer, "key", keys::kAllowWebsocket,
    "preset-address-book-name", "preset-address-book-tag", "preset-address-book-alias",
    "preset-address-book-password", "preset-address-book-note", "preset-device-username",
    "preset-device-name", "preset-note", "enable-directx-capture",
    "enable-android-software-encoding-half-scale", "enable-trusted-devices", "relay-server",
    "ice-servers", keys::kDisableUdp, keys::kAllowInsecureTlsFallback,
    "keep-awake-during-incoming-sessions", "allow-auto-update"};

const std::initializer_list<const char*> kBuiltinKeys = {
    "display-name", "avatar", "preset-device-group-name", "preset-user-name",
    "preset-strategy-name", "remove-preset-password-warning", "hide-security-settings",
    "hide-network-settings", "hide-server-settings", "hide-proxy-settings",
    "hide-remote-printer-settings", "hide-websocket-settings", "hide-username-on-card",
    "hide-help-cards", "default-connect-password", "hide-tray",
    "one-way-clipboard-redirection", "allow-logon-screen-password", "one-way-file-transfer",
    "allow-https-21114", keys::kAllowHostnameAsId, "register-device", "hide-powered-by-me",
    "main-window-always-on-top", "file-transfer-max-files",
    keys::kDisableChangePermanentPassword, "disable-change-id", keys::kDisableUnlockPin};

std::string replace_all(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// Maps "view-only" to "view_only", for example; names already in dash form map to themselves, and
// of two names with the same dash form the first stays.
std::map<std::string, std::string> lookup_of(std::initializer_list<const char*> names) {
  std::map<std::string, std::string> m;
  for (const char* n : names) m.emplace(replace_all(n, '_', '-'), n);
  return m;
}

// The result points into the input, so the text behind it must outlive it; blank input gives an
// empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Strict standard base64: padding required, no white space, whole input consumed.
bool decode_base64(std::string_view in, std::string& out) {
  // Four characters give at most three bytes, and the extra 3 covers an incomplete last group and
  // empty input: 8 characters reserve 9 bytes for at most 6.
  out.assign(in.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(),
                        in.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // With an end pointer passed in, libsodium stops at a foreign character and can still succeed,
  // so this comparison is what rejects trailing text.
  if (end != in.data() + in.size()) return false;
  out.resize(len);
  return true;
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace

// All four fields have the same type, so a swapped order would compile and send settings to the
// wrong maps; keep it equal to the field order of CustomKeyLookups.
CustomKeyLookups build_custom_key_lookups() {
  return {lookup_of(kDisplayKeys), lookup_of(kLocalKeys), lookup_of(kSettingsKeys),
          lookup_of(kBuiltinKeys)};
}

void load_custom_client() {
  auto exe = own_executable();
  if (exe.empty() || !exe.has_parent_path()) return;
  // The path is relative to the executable and not to the working directory: /a/bin/app looks in
  // /a/bin/../Resources.
  load_custom_client_file(exe.parent_path() / "../Resources" / "custom_.txt");
}

void load_custom_client_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || ec) return;
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed without end of file, so that case is
  // logged here too.
  if (!in.good() && !in.eof()) {
    LOG_ERROR(kTarget, "Failed to read custom client config");
    return;
  }
  if (!platform::is_utf8(content)) {
    LOG_ERROR(kTarget, "Failed to read custom client config");
    return;
  }
  parse_custom_client(trim(content));
}

void parse_custom_client(std::string_view content) {
  std::string decoded;
  if (!decode_base64(content, decoded)) {
    LOG_ERROR(kTarget, "Failed to decode custom client config");
    return;
  }
  // The false argument turns exceptions off, so bad JSON, including the empty text from a blank
  // file, comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(decoded, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    LOG_ERROR(kTarget, "Failed to parse custom client config");
    return;
  }
  if (auto it = doc.find("app-name"); it != doc.end()) {
    if (it->is_string()) qzx::config::set_app_name(it->get<std::string>());
    // Removed even when it was not a string, so that the last loop does not see it; the two
    // sections below are erased for the same reason.
    doc.erase(it);
  }
  const CustomKeyLookups lookups = build_custom_key_lookups();
  if (auto it = doc.find("default-settings"); it != doc.end()) {
    apply_custom_settings(*it, lookups, false);
    doc.erase(it);
  }
  if (auto it = doc.find("override-settings"); it != doc.end()) {
    // Runs after the defaults because both sections can write the Builtin map, where the override
    // is then the later write.
    apply_custom_settings(*it, lookups, true);
    doc.erase(it);
  }
  for (auto& [key, value] : doc.items()) {
    if (value.is_string())
      qzx::config::set_option_map_value(OptionMap::Preset, key, value.get<std::string>());
  }
}

void apply_custom_settings(const nlohmann::json& settings, const CustomKeyLookups& lookups,
                           bool override_maps) {
  if (!settings.is_object() || settings.empty()) return;
  const OptionMap display = override_maps ? OptionMap::DisplayOverride : OptionMap::DisplayDefault;
  const OptionMap local = override_maps ? OptionMap::LocalOverride : OptionMap::LocalDefault;
  const OptionMap general = override_maps ? OptionMap::Override : OptionMap::Default;
  auto put = [](OptionMap m, const std::string& k, const std::string& v) {
    qzx::config::set_option_map_value(m, k, v);
  };
  // nlohmann keeps object members in ascending byte order of their keys.
  for (auto& [key, value] : settings.items()) {
    if (!value.is_string()) continue;
    const std::string v = value.get<std::string>();
    // The key is looked up exactly as given and the first group wins: "touch-mode" is in both
    // display and local and goes to display only. A key written with underscores, such as
    // "view_only", matches no lookup, since their keys use dashes, and takes the last branch.
    if (auto it = lookups.display.find(key); it != lookups.display.end()) {
      put(display, it->second, v);
    } else if (auto it = lookups.local.find(key); it != lookups.local.end()) {
      put(local, it->second, v);
    } else if (auto it = lookups.settings.find(key); it != lookups.settings.end()) {
      put(general, it->second, v);
    } else if (auto it = lookups.builtin.find(key); it != lookups.builtin.end()) {
      put(OptionMap::Builtin, it->second, v);
    } else {
      // An unknown name has no known map or spelling, so it is written eight times: "a_b-c" goes
      // as "a-b-c" and "a_b_c" to four maps. If an object holds both "a-b" and "a_b", the dash
      // sorts first and the underscore member's value is written last.
      const std::string dash = replace_all(key, '_', '-');
      const std::string under = replace_all(dash, '-', '_');
      for (OptionMap m : {display, local, general, OptionMap::Builtin}) {
        put(m, dash, v);
        put(m, under, v);
      }
    }
  }
}

}  // namespace service
