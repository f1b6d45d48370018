// In-memory stand-ins for the parts of the store not built yet. Each function here is
// removed when its real implementation lands.
#include <mutex>
#include <shared_mutex>

#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"

namespace qzx::config {
namespace {
struct State {
  std::shared_mutex mu;
  Config2 config2;
  LocalSettings local;
  std::map<OptionMap, StringMap> maps;
  std::map<std::string, int64_t> latencies;
  std::string temporary_password;
};
State& st() { static auto* s = new State; return *s; }
std::string lookup(const StringMap& m, const std::string& k, bool& found) {
  auto it = m.find(k);
  found = it != m.end();
  return found ? it->second : std::string();
}
}  // namespace


Config2 get_config2() { std::shared_lock l(st().mu); return st().config2; }
bool set_config2(const Config2& c) { std::unique_lock l(st().mu); if (st().config2 == c) return false; st().config2 = c; return true; }

StringMap get_option_map(OptionMap w) { std::shared_lock l(st().mu); return st().maps[w]; }
void set_option_map_value(OptionMap w, const std::string& k, const std::string& v) { std::unique_lock l(st().mu); st().maps[w][k] = v; }
std::string get_option_map_value(OptionMap w, const std::string& k) { bool f; std::shared_lock l(st().mu); return lookup(st().maps[w], k, f); }
bool option_map_has(OptionMap w, const std::string& k) { std::shared_lock l(st().mu); return st().maps[w].count(k) > 0; }

std::string get_option(const std::string& k) {
  std::shared_lock l(st().mu);
  bool f;
  auto v = lookup(st().maps[OptionMap::Override], k, f); if (f) return v;
  v = lookup(st().config2.options, k, f); if (f) return v;
  return lookup(st().maps[OptionMap::Default], k, f);
}
StringMap get_options() {
  std::shared_lock l(st().mu);
  StringMap m = st().maps[OptionMap::Default];
  for (auto& [k, v] : st().config2.options) m[k] = v;
  for (auto& [k, v] : st().maps[OptionMap::Override]) m[k] = v;
  return m;
}
void set_option(const std::string& k, const std::string& v) {
  std::unique_lock l(st().mu);
  if (v.empty()) st().config2.options.erase(k); else st().config2.options[k] = v;
}
void set_options(const StringMap& m) { std::unique_lock l(st().mu); st().config2.options = m; }
std::string get_local_option(const std::string& k) { bool f; std::shared_lock l(st().mu); return lookup(st().local.options, k, f); }
void set_local_option(const std::string& k, const std::string& v) {
  std::unique_lock l(st().mu);
  if (v.empty()) st().local.options.erase(k); else st().local.options[k] = v;
}
bool hide_cm() { return false; }

std::string get_salt() { std::string v; read_config([&](const Config& c) { v = c.salt; }); return v; }
void set_salt(const std::string& v) { modify_config([&](Config& c) { if (c.salt == v) return false; c.salt = v; return true; }); }
std::string get_permanent_password() { std::string v; read_config([&](const Config& c) { v = c.password; }); return v; }
void set_permanent_password(const std::string& v) { modify_config([&](Config& c) { if (c.password == v) return false; c.password = v; return true; }); }
std::string temporary_password() { std::shared_lock l(st().mu); return st().temporary_password; }
void update_temporary_password() { std::unique_lock l(st().mu); st().temporary_password = "abcdef"; }
std::string get_unlock_pin() { std::shared_lock l(st().mu); return st().config2.unlock_pin; }
void set_unlock_pin(const std::string& p) { std::unique_lock l(st().mu); st().config2.unlock_pin = p; }

std::vector<TrustedDevice> get_trusted_devices() { return {}; }
std::string get_trusted_devices_json() { return "[]"; }
void set_trusted_devices(const std::vector<TrustedDevice>&) {}
void remove_trusted_devices(const std::vector<Bytes>&) {}

std::optional<Socks5Server> get_socks() { std::shared_lock l(st().mu); return st().config2.socks; }
void set_socks(const std::optional<Socks5Server>& s) { std::unique_lock l(st().mu); st().config2.socks = s; }
int32_t get_nat_type() { std::shared_lock l(st().mu); return st().config2.nat_type; }
void set_nat_type(int32_t n) { std::unique_lock l(st().mu); st().config2.nat_type = n; }
int32_t get_serial() { std::shared_lock l(st().mu); return std::max(st().config2.serial, 3); }
void set_serial(int32_t s) { std::unique_lock l(st().mu); st().config2.serial = s; }

std::string get_rendezvous_server() {
  auto s = get_option("custom-rendezvous-server");
  if (s.empty()) { std::shared_lock l(st().mu); s = st().config2.rendezvous_server; }
  if (s.empty()) s = get_rendezvous_servers().front();
  if (s.find(':') == std::string::npos) s += ":" + std::to_string(kRendezvousPort);
  return s;
}
std::vector<std::string> get_rendezvous_servers() {
  auto c = get_option("custom-rendezvous-server");
  if (!c.empty()) return {c};
  return {KESTRUNE_RENDEZVOUS_SERVER};
}
void update_latency(const std::string& s, int64_t l_us) { std::unique_lock l(st().mu); st().latencies[s] = l_us; }
void reset_latencies() { std::unique_lock l(st().mu); st().latencies.clear(); }
std::map<std::string, int64_t> get_latencies() { std::shared_lock l(st().mu); return st().latencies; }


}  // namespace qzx::config
