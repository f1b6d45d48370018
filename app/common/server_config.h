// The four server settings a user can point the product at, and their text form that
// users pass around (export copies it, import reads it back).
#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kestrune {

// Decoding a configuration text failed; what() says why.
class ServerConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServerConfig {
  QString idServer;
  QString relayServer;
  QString apiServer;
  QString key;

  ServerConfig() = default;
  // Every field with leading and trailing whitespace removed.
  ServerConfig(const QString& idServer, const QString& relayServer, const QString& apiServer,
               const QString& key);

  // Compact JSON (members host, relay, api, key), UTF-8, URL-safe padded base64, reversed.
  QString encode() const;

  // A plain JSON object, or the reversed base64 form in either alphabet, padded or not.
  // Members are taken as they are; a missing or null member is the empty text.
  static ServerConfig decode(const QString& text);  // throws ServerConfigError

  // The values under the option keys; missing or null is the empty text.
  static ServerConfig fromOptions(const nlohmann::json& options);
  // The options map as JSON text (what the core gives for all options); a text that is not
  // a JSON object is logged and read as an empty map.
  static ServerConfig fromOptionsText(const QString& optionsJson);

  bool operator==(const ServerConfig&) const = default;
};

namespace server_option {
inline constexpr const char* kIdServer = "custom-rendezvous-server";
inline constexpr const char* kRelayServer = "relay-server";
inline constexpr const char* kApiServer = "api-server";
inline constexpr const char* kKey = "key";
}  // namespace server_option

// Whitespace trimmed, then one trailing "/" dropped (a second one stays).
QString trimServerAddress(const QString& address);

}  // namespace kestrune
