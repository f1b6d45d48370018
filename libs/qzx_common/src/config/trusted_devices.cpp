// The trusted-device list: protected JSON inside Config2, decoded once into a cache.
#include <mutex>
#include <shared_mutex>

#include "config/forget.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/second_record.h"
#include "qzx_common/config/trusted_devices.h"
#include "qzx_common/json/reader.h"
#include "qzx_common/json/typed.h"
#include "qzx_common/json/writer.h"
#include "qzx_common/log.h"
#include "qzx_common/password_security.h"

namespace qzx::config {
namespace {

// Log target that the filter's directives are matched against.
constexpr const char* kTarget = "qzx_common::config";

// mu guards both fields. loaded is kept apart from devices so that an empty list counts as a
// cached answer and isn't read from Config2 again.
struct Cache {
  std::shared_mutex mu;
  std::vector<TrustedDevice> devices;
  bool loaded = false;
};
// Allocated once and never destroyed, so the cache stays usable by threads still running at
// process exit.
Cache& cache() {
  static auto* c = new Cache;
  return *c;
}

// A negative clock reading becomes 0, which keeps the subtraction in trusted_device_expired from
// overflowing.
int64_t now_ms_or_zero() {
  int64_t now = platform::now_ms();
  return now < 0 ? 0 : now;
}

// The order is significant: an index here selects the case in read_member and is also the position
// in the array form of a device.
constexpr std::array<std::string_view, 5> kNames = {"hwid", "time", "id", "name", "platform"};

template <class R>
void read_member(R& r, TrustedDevice& d, size_t i) {
  switch (i) {
    case 0: d.hwid = json::read_byte_list_or_string(r); break;
    case 1: d.time = json::read_i64(r); break;
    case 2: d.id = json::read_text(r); break;
    case 3: d.name = json::read_text(r); break;
    case 4: d.platform = json::read_text(r); break;
  }
}

// Accepts a device either as an object with named members or as an array of exactly five values in
// kNames order; both forms end in read_member.
template <class R>
TrustedDevice read_device(R& r) {
  TrustedDevice d;
  if (r.peek() == json::Type::Array) {
    r.begin_array();
    for (size_t i = 0; i < kNames.size(); ++i) {
      json::expect_element(r);
      read_member(r, d, i);
    }
    json::expect_array_end(r);
    return d;
  }
  json::read_required_record(r, kNames, [&](R& in, size_t i) { read_member(in, d, i); });
  return d;
}

}  // namespace

// The comparison is strict, so a device aged exactly the lifetime is still kept. With now_ms at 0
// the limit is negative, and a device with time 0 doesn't expire.
bool trusted_device_expired(int64_t time, int64_t now_ms) {
  // time + 90 days < now, written so that it cannot overflow: now is never negative.
  return time < now_ms - kTrustedDeviceLifetimeMs;
}

// Edits the list in place and returns how many entries went; get_trusted_devices uses a count
// above 0 as the sign to store again.
size_t drop_expired_trusted_devices(std::vector<TrustedDevice>& devices) {
  size_t before = devices.size();
  std::erase_if(devices, [](const TrustedDevice& d) { return trusted_device_expired(d.time, now_ms_or_zero()); });
  return before - devices.size();
}

std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices) {
  std::string out = "[";
  bool first = true;
  for (const auto& d : devices) {
    if (!first) out += ',';
    first = false;
    json::ObjectWriter w(out);
    json::write_bytes(w.key("hwid"), d.hwid);
    w.field_i64("time", d.time);
    w.field_string("id", d.id);
    w.field_string("name", d.name);
    w.field_string("platform", d.platform);
    w.end();
  }
  out += ']';
  return out;
}

// One malformed device rejects the whole list: any json::Error gives nullopt, not the devices read
// so far. An empty array is a valid, empty list.
std::optional<std::vector<TrustedDevice>> parse_trusted_devices_json(std::string_view text) {
  try {
    json::Reader r(text);
    std::vector<TrustedDevice> out;
    r.begin_array();
    while (r.next_element()) out.push_back(read_device(r));
    r.finish();
    return out;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// Works on a copy, so the caller's list keeps its expired entries. The size limit applies to the
// JSON text before protection; above it neither Config2 nor the cache changes.
void set_trusted_devices(const std::vector<TrustedDevice>& given) {
  std::vector<TrustedDevice> devices = given;
  drop_expired_trusted_devices(devices);
  std::string text = trusted_devices_to_json(devices);
  if (text.size() > kTrustedDevicesMaxBytes) {
    LOG_ERROR(kTarget, "Trusted devices too large: {}", text.size());
    return;
  }
  std::string protected_text = password_security::encrypt_str_or_original(text, kTrustedDevicesMaxBytes);
  // Storing and updating the cache under one Config2 lock keeps concurrent setters from leaving
  // the cache with a different list than the file.
  modify_config2([&](Config2& c) {
    c.trusted_devices = std::move(protected_text);
    store_config2(c);
    // Still inside the Config2 write lock: Config2, then the cache.
    auto& cc = cache();
    std::unique_lock l(cc.mu);
    cc.devices = std::move(devices);
    cc.loaded = true;
    return false;  // already stored
  });
}

std::vector<TrustedDevice> get_trusted_devices() {
  auto& cc = cache();
  {
    // This shared lock ends with its block, before Config2 is touched. Holding it longer would
    // reverse the Config2-then-cache lock order of set_trusted_devices and could deadlock.
    std::shared_lock l(cc.mu);
    if (cc.loaded) return cc.devices;
  }
  std::string stored;
  read_config2([&](const Config2& c) { stored = c.trusted_devices; });
  auto opened = password_security::decrypt_str_or_original(stored);
  // Returns without setting loaded, so a later call tries to open the stored text again.
  if (!opened.opened) return {};
  auto devices = parse_trusted_devices_json(opened.text).value_or(std::vector<TrustedDevice>{});
  // Writes the shortened list back, and must run before cc.mu is taken below because
  // set_trusted_devices locks it too.
  if (drop_expired_trusted_devices(devices) > 0) set_trusted_devices(devices);
  std::unique_lock l(cc.mu);
  cc.devices = devices;
  cc.loaded = true;
  return devices;
}

std::string get_trusted_devices_json() { return trusted_devices_to_json(get_trusted_devices()); }

// Removes every device whose hwid equals one of the given ones, then stores the list even if
// nothing matched.
void remove_trusted_devices(const std::vector<Bytes>& hwids) {
  auto devices = get_trusted_devices();
  std::erase_if(devices, [&](const TrustedDevice& d) {
    for (const auto& h : hwids)
      if (d.hwid == h) return true;
    return false;
  });
  set_trusted_devices(devices);
}

// Drops only the cached copy; the stored list stays, and the next get_trusted_devices reads it
// from Config2.
void forget_trusted_devices() {
  auto& cc = cache();
  std::unique_lock l(cc.mu);
  cc.devices.clear();
  cc.loaded = false;
}

}  // namespace qzx::config
