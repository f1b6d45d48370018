// A connection's audit record as the core keeps it per session: the audit server (under the
// account server set in "api-server"), the record's GUID, the last note sent, and whether
// closing the session ends the connection.
#include <map>
#include <mutex>

#include "engine.h"
#include "engine_instance.h"
#include "identity.h"
#include "streams.h"

namespace standin {
namespace {

struct AuditRecord {
  std::string guid;
  std::string note;
};

std::mutex& g_mu = *new std::mutex;
std::map<std::string, AuditRecord>& records() {
  static auto& m = *new std::map<std::string, AuditRecord>;
  return m;
}

void install() {
  // "<api server>/api/audit/<kind>", none without an account server.
  handle("session_get_audit_server_sync", [](const Call& c) {
    std::string api = main_option_get("api-server");
    while (!api.empty() && api.back() == '/') api.pop_back();
    if (api.empty() || !peer_engine().has_session(c.text(0))) return Answer::of("");
    return Answer::of(api + "/api/audit/" + c.text(1));
  });
  handle("session_get_audit_guid", [](const Call& c) {
    {
      std::lock_guard lock(g_mu);
      auto it = records().find(c.text(0));
      if (it != records().end() && !it->second.guid.empty()) return Answer::of(it->second.guid);
    }
    const auto scenario = peer_engine().session_scenario(c.text(0));
    return Answer::of(scenario && scenario->audit_guid ? *scenario->audit_guid : std::string());
  });
  handle("session_set_audit_guid", [](const Call& c) {
    std::lock_guard lock(g_mu);
    records()[c.text(0)].guid = c.text(1);
    return Answer::of(nullptr);
  });
  handle("session_send_note", [](const Call& c) {
    std::lock_guard lock(g_mu);
    records()[c.text(0)].note = c.text(1);
    return Answer::of(nullptr);
  });
  handle("session_get_last_audit_note", [](const Call& c) {
    std::lock_guard lock(g_mu);
    auto it = records().find(c.text(0));
    return Answer::of(it == records().end() ? std::string() : it->second.note);
  });
  handle("will_session_close_close_session", [](const Call& c) {
    const auto scenario = peer_engine().session_scenario(c.text(0));
    return Answer::of(!scenario || scenario->closes_session);
  });
  on_session_close([](const std::string& uuid) {
    std::lock_guard lock(g_mu);
    records().erase(uuid);
  });
  on_reset([] {
    std::lock_guard lock(g_mu);
    records().clear();
  });
}

ModuleRegistration reg("audit", install, 110);

}  // namespace
}  // namespace standin
