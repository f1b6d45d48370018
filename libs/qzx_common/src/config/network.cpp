// Rendezvous server choice, measured latencies, NAT type, serial and the proxy in force.
#include <mutex>
#include <sstream>

#include "option_maps.h"
#include "qzx_common/config/second_record.h"
#include "qzx_common/log.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::config {
namespace {

// Picks the rendezvous server and the proxy from layered settings and keeps the values that steer
// the choice. For the server, a custom option wins, then the stored server, then the first of the
// list; update_latency feeds the stored one with the fastest server measured. Latencies live only
// in memory, while the winner, NAT type, serial and proxy are in the second record. Where both
// locks are needed, the record's comes first and the latency mutex second.
constexpr const char* kTarget = "qzx_common::config";

struct Latencies {
  std::mutex mu;
  std::map<std::string, int64_t> map;
};
Latencies& latencies() {
  static auto* l = new Latencies;
  return *l;
}

std::vector<std::string> builtin_servers() { return {KESTRUNE_RENDEZVOUS_SERVER}; }

}  // namespace

std::string get_rendezvous_server() {
  std::string server = get_option(keys::kCustomRendezvousServer);
  if (server.empty()) read_config2([&](const Config2& c) { server = c.rendezvous_server; });
  // front() is valid because get_rendezvous_servers returns at least one entry on each of its
  // paths.
  if (server.empty()) server = get_rendezvous_servers().front();
  if (server.find(':') == std::string::npos) server += ":" + std::to_string(kRendezvousPort);
  return server;
}

std::vector<std::string> get_rendezvous_servers() {
  std::string custom = get_option(keys::kCustomRendezvousServer);
  if (!custom.empty()) return {custom};
  int32_t serial = 0;
  read_config2([&](const Config2& c) { serial = c.serial; });
  // The configured list counts only from serial 4 on. This reads the stored number, not
  // get_serial, which reports lower values as 3.
  if (serial > 3) {
    std::string list = get_option(keys::kRendezvousServers);
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
      size_t comma = list.find(',', start);
      std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // Pieces without a dot are dropped, empty ones included: "a.example,,localhost,b.example"
      // leaves a.example and b.example. If nothing remains, the built-in servers are used.
      if (piece.find('.') != std::string::npos) out.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!out.empty()) return out;
  }
  return builtin_servers();
}

// The stored server stays, so get_rendezvous_server keeps its answer until a new measurement picks
// another.
void reset_latencies() {
  auto& l = latencies();
  std::lock_guard lock(l.mu);
  l.map.clear();
}

std::map<std::string, int64_t> get_latencies() {
  auto& l = latencies();
  std::lock_guard lock(l.mu);
  return l.map;
}

void update_latency(const std::string& server, int64_t latency_us) {
  auto& l = latencies();
  {
    std::lock_guard lock(l.mu);
    l.map.insert_or_assign(server, latency_us);
  }
  std::string winner;
  {
    std::lock_guard lock(l.mu);
    int64_t best = 0;
    for (const auto& [s, v] : l.map) {
      // Zero and negative latencies never win, and a `best` of 0 means none found yet. With
      // a=30000, b=12000 and c=0 the winner is b; on a tie the name that sorts first stays.
      if (v >= 1 && (best == 0 || v < best)) {
        best = v;
        winner = s;
      }
    }
  }
  if (winner.empty()) return;
  // The latency mutex is free again at this point. The debug text below takes it inside the
  // record's lock, so entering here with it held would deadlock.
  modify_config2([&](Config2& c) {
    if (c.rendezvous_server == winner) return false;
    LOG_DEBUG(kTarget, "Update rendezvous_server in config to {}", winner);
    if (log::enabled(log::Level::Debug, kTarget)) {
      std::ostringstream all;
      {
        std::lock_guard lock(l.mu);
        for (const auto& [s, v] : l.map) all << ' ' << s << '=' << v;
      }
      LOG_DEBUG(kTarget, "Rendezvous latencies (us):{}", all.str());
    }
    c.rendezvous_server = winner;
    return true;
  });
}

int32_t get_nat_type() {
  int32_t v = 0;
  read_config2([&](const Config2& c) { v = c.nat_type; });
  return v;
}

void set_nat_type(int32_t nat_type) {
  modify_config2([&](Config2& c) {
    if (c.nat_type == nat_type) return false;
    c.nat_type = nat_type;
    return true;
  });
}

int32_t get_serial() {
  int32_t v = 0;
  read_config2([&](const Config2& c) { v = c.serial; });
  // A stored 0 or 3 reads as 3, while 4 and above read as they are.
  return v < 4 ? 3 : v;
}

void set_serial(int32_t serial) {
  modify_config2([&](Config2& c) {
    if (c.serial == serial) return false;
    c.serial = serial;
    return true;
  });
}

// The URL key alone decides: without it a user name or password is ignored, and with it missing
// credentials become empty text.
std::optional<Socks5Server> socks_from_options(const StringMap& options) {
  auto url = options.find(keys::kProxyUrl);
  if (url == options.end()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  return Socks5Server{url->second, text(keys::kProxyUsername), text(keys::kProxyPassword)};
}

// An absent default equals nothing, not even an empty value.
bool option_equals_default(const std::string& key, const std::string& value) {
  std::string v;
  return find_option(OptionMap::Default, key, &v) && v == value;
}

std::optional<Socks5Server> get_socks() {
  // Override, then the stored record, then the defaults; the three read locks are held
  // together in this order.
  auto& o = option_map(OptionMap::Override);
  std::shared_lock lo(o.mu);
  auto from_override = socks_from_options(o.map);
  std::optional<Socks5Server> stored;
  std::optional<Socks5Server> from_default;
  read_config2([&](const Config2& c) {
    stored = c.socks;
    auto& d = option_map(OptionMap::Default);
    std::shared_lock ld(d.mu);
    from_default = socks_from_options(d.map);
  });
  // One source supplies all three fields. An override with only a URL therefore gives empty
  // credentials, even when the stored record has some.
  if (from_override) return from_override;
  if (stored) return stored;
  return from_default;
}

void set_socks(const std::optional<Socks5Server>& socks) {
  // While an override sets the proxy URL, the call changes nothing, since get_socks would not use
  // the stored value anyway.
  if (option_map_has(OptionMap::Override, keys::kProxyUrl)) return;
  modify_config2([&](Config2& c) {
    // Two empty values are equal and end here, so when nothing is stored below, `socks` does hold
    // a value and may be dereferenced.
    if (c.socks == socks) return false;
    if (!c.socks) {
      // Nothing stored yet: when the defaults already give exactly these settings, keep
      // the record empty.
      bool default_url = option_map_has(OptionMap::Default, keys::kProxyUrl);
      if (default_url && option_equals_default(keys::kProxyUrl, socks->proxy) &&
          option_equals_default(keys::kProxyUsername, socks->username) &&
          option_equals_default(keys::kProxyPassword, socks->password))
        return false;
    }
    c.socks = socks;
    return true;
  });
}

}  // namespace qzx::config
