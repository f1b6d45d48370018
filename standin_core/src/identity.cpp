#include "identity.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <random>

#include "service.h"
#include "stores.h"
#include "streams.h"

namespace standin {

namespace {

std::mutex& g_mu = *new std::mutex;  // read-modify-write of the service's option map; the ID job

std::string random_text(const char* alphabet, size_t alphabet_len, size_t n, bool nonzero_first = false) {
  static std::mutex& mu = *new std::mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    size_t from = (i == 0 && nonzero_first) ? 1 : 0;
    std::uniform_int_distribution<size_t> pick(from, alphabet_len - 1);
    s += alphabet[pick(rng)];
  }
  return s;
}

// The local identity, made on first use and kept in the store.
std::string local_identity(const std::string& key) {
  std::string v = store_get("identity", key);
  if (!v.empty() || (key != "id" && key != "temporary-password")) return v;
  std::lock_guard lock(g_mu);
  v = store_get("identity", key);
  if (!v.empty()) return v;
  v = key == "id" ? random_text("0123456789", 10, 9, true) : random_text("abcdefghijkmnpqrstuvwxyz23456789", 32, 6);
  store_set("identity", key, v);
  return v;
}

// What the service last said of each identity item: while it is gone the device keeps the
// identity the service holds, rather than the local store making another.
std::map<std::string, std::string>& g_from_service = *new std::map<std::string, std::string>;  // under g_mu

std::string identity_get(const std::string& key) {
  if (auto v = service_config_get(key)) {
    std::lock_guard lock(g_mu);
    g_from_service[key] = *v;
    return *v;
  }
  if (service_lost()) {
    std::lock_guard lock(g_mu);
    auto it = g_from_service.find(key);
    return it == g_from_service.end() ? std::string() : it->second;
  }
  return local_identity(key);
}

void identity_set(const std::string& key, const std::string& value) {
  if (service_config_set(key, value)) return;
  store_set("identity", key, value);
}

void update_temporary_password() {
  // The service makes a new one for any write of this item.
  if (service_config_set("temporary-password", "")) return;
  store_set("identity", "temporary-password", "");
  local_identity("temporary-password");
}

// A custom ID: letters, digits and "_", starting with a letter, 6 to 16 long; or the
// product's own form, 9 digits.
bool valid_id(const std::string& id) {
  if (id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return id[0] != '0';
  if (id.size() < 6 || id.size() > 16 || !std::isalpha(static_cast<unsigned char>(id[0]))) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string& g_async_status = *new std::string;  // guarded by g_mu

void install() {
  on_reset([] {
    std::lock_guard lock(g_mu);
    g_from_service.clear();
  });
  handle("main_get_option", [](const Call& c) { return Answer::of(main_option_get(c.text(0))); });
  handle("main_get_option_sync", [](const Call& c) { return Answer::of(main_option_get(c.text(0))); });
  handle("main_set_option", [](const Call& c) {
    main_option_set(c.text(0), c.text(1));
    return Answer::of(nullptr);
  });
  handle("main_get_options", [](const Call&) { return Answer::of(dump(main_options_all())); });

  handle("main_get_my_id", [](const Call&) { return Answer::of(identity_get("id")); });
  handle("main_get_temporary_password", [](const Call&) { return Answer::of(identity_get("temporary-password")); });
  handle("main_update_temporary_password", [](const Call&) {
    update_temporary_password();
    return Answer::of(nullptr);
  });
  handle("main_get_permanent_password", [](const Call&) { return Answer::of(identity_get("permanent-password")); });
  handle("main_set_permanent_password", [](const Call& c) {
    identity_set("permanent-password", c.text(0));
    return Answer::of(nullptr);
  });
  handle("main_get_unlock_pin", [](const Call&) { return Answer::of(identity_get("unlock-pin")); });
  handle("main_set_unlock_pin", [](const Call& c) {
    const std::string& pin = c.text(0);
    if (!pin.empty() && (pin.size() < 4 || pin.size() > 10)) return Answer::of("invalid_unlock_pin_length_tip");
    identity_set("unlock-pin", pin);
    return Answer::of("");
  });
  handle("main_get_trusted_devices", [](const Call&) {
    std::string v = identity_get("trusted-devices");
    return Answer::of(v.empty() ? "[]" : v);
  });
  handle("main_get_uuid", [](const Call&) {
    std::string v = store_get("identity", "uuid");
    if (v.empty()) {
      v = random_text("0123456789abcdef", 16, 32);
      store_set("identity", "uuid", v);
    }
    return Answer::of(v);
  });

  // Changing the ID is a job: " " while it runs, then "" or an error text.
  handle("main_change_id", [](const Call& c) {
    const std::string id = c.text(0);
    {
      std::lock_guard lock(g_mu);
      g_async_status = " ";
    }
    run_later(std::chrono::milliseconds(300), [id] {
      std::string status;
      if (!valid_id(id)) {
        status = "Invalid ID";
      } else {
        identity_set("id", id);
      }
      std::lock_guard lock(g_mu);
      g_async_status = status;
    });
    return Answer::of(nullptr);
  });
  handle("main_get_async_status", [](const Call&) {
    std::lock_guard lock(g_mu);
    return Answer::of(g_async_status);
  });

  on_reset([] {
    std::lock_guard lock(g_mu);
    g_async_status.clear();
  });
}

ModuleRegistration reg("identity", install, 1);

}  // namespace

std::string main_option_get(const std::string& key) {
  if (auto all = service_options()) {
    auto it = all->find(key);
    return it != all->end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  // The service went away: it is not running, whatever the local store says.
  if (service_lost()) return key == "stop-service" ? "Y" : std::string();
  return store_get("options", key);
}

void main_option_set(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(g_mu);
    if (auto all = service_options()) {
      if (value.empty()) all->erase(key); else (*all)[key] = value;
      if (service_options_set(*all)) return;
    }
  }
  // Nothing is kept behind the back of a service that went away.
  if (service_lost()) return;
  store_set("options", key, value);
}

std::string my_id() { return identity_get("id"); }

Json main_options_all() {
  if (auto all = service_options()) return *all;
  if (service_lost()) return Json{{"stop-service", "Y"}};
  return store_all("options");
}

}  // namespace standin
