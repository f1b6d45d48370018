// Settings that a customised build carries in its bundle ("../Resources/custom_.txt" beside
// the executable): the application name and the process-wide option maps.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace service {

// The option local to the user interface that sends its HTTP requests through the native
// core; its name is ours (the other names of the key table are fixed).
inline constexpr const char* kOptionHttpViaNativeCore = "enable-http-via-native-core";

// Dash form of each known setting name -> the name as stored, one lookup per group.
struct CustomKeyLookups {
  std::map<std::string, std::string> display, local, settings, builtin;
};
CustomKeyLookups build_custom_key_lookups();

// Finds, reads and applies the settings file next to the running executable. Never fails:
// problems end in a log line (dropped before logging is set up) or in silence.
void load_custom_client();
// Same, for a file at a given path (the part of load_custom_client after the path is known).
void load_custom_client_file(const std::filesystem::path& file);
// Applies the trimmed file content (base64 of a JSON object).
void parse_custom_client(std::string_view content);
// Applies one "default-settings" / "override-settings" value to the maps of one kind.
void apply_custom_settings(const nlohmann::json& settings, const CustomKeyLookups& lookups,
                           bool override_maps);

}  // namespace service
