// The persistent records of the configuration store, as plain values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qzx::config {

using Bytes = std::vector<uint8_t>;

// Proxy settings: address with or without scheme, and credentials.
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const Socks5Server&) const = default;
};

// Main record; field order is the file's key order (id is never written).
struct Config {
  std::string id;
  std::string enc_id;
  std::string password;  // plain in memory
  std::string salt;
  std::pair<Bytes, Bytes> key_pair;  // secret key, public key
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;
  bool operator==(const Config&) const = default;
};

struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;       // plain in memory
  std::string trusted_devices;  // protected text, also in memory
  std::optional<Socks5Server> socks;
  std::map<std::string, std::string> options;
  bool operator==(const Config2&) const = default;
};

struct LocalSettings {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<int32_t, 4> size{0, 0, 0, 0};
  std::vector<std::string> fav;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> ui_options;
  bool operator==(const LocalSettings&) const = default;
};

struct TrustedDevice {
  Bytes hwid;
  int64_t time = 0;  // ms since the epoch
  std::string id;
  std::string name;
  std::string platform;
  bool operator==(const TrustedDevice&) const = default;
};

}  // namespace qzx::config
