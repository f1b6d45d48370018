// In-memory stand-ins for the parts of the store not built yet. Each function here is
// removed when its real implementation lands.
#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"

namespace qzx::config {

std::string get_salt() { std::string v; read_config([&](const Config& c) { v = c.salt; }); return v; }
void set_salt(const std::string& v) { modify_config([&](Config& c) { if (c.salt == v) return false; c.salt = v; return true; }); }
std::string get_permanent_password() { std::string v; read_config([&](const Config& c) { v = c.password; }); return v; }
void set_permanent_password(const std::string& v) { modify_config([&](Config& c) { if (c.password == v) return false; c.password = v; return true; }); }

std::vector<TrustedDevice> get_trusted_devices() { return {}; }
std::string get_trusted_devices_json() { return "[]"; }
void set_trusted_devices(const std::vector<TrustedDevice>&) {}
void remove_trusted_devices(const std::vector<Bytes>&) {}

}  // namespace qzx::config
