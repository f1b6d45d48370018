// Port forwarding of the simulated peers: the rules a peer keeps in its stored configuration
// ("port_forwards", read back with main_get_peer_sync), and, while a port-forward session of
// that peer runs, a real relay per rule from 127.0.0.1 to the loopback host behind it.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "engine.h"
#include "port_relay.h"
#include "stores.h"
#include "streams.h"

namespace standin {
namespace {

std::mutex& g_mu = *new std::mutex;
// Listening relays by session and local port.
std::map<std::string, std::map<int, std::unique_ptr<PortRelay>>>& g_relays =
    *new std::map<std::string, std::map<int, std::unique_ptr<PortRelay>>>;

// [[local port, remote host, remote port], ...] as stored; an unreadable text is no rule.
Json rules_of(const std::string& peer) {
  const std::string text = peer_get("peer_config", peer, "port_forwards");
  if (text.empty()) return Json::array();
  try {
    Json j = Json::parse(text);
    if (j.is_array()) return j;
  } catch (const std::exception&) {
  }
  return Json::array();
}

void store_rules(const std::string& peer, const Json& rules) {
  peer_set("peer_config", peer, "port_forwards", rules.empty() ? "" : dump(rules));
}

bool is_port_forward_session(const std::string& uuid) {
  const Args args = session_add_args(uuid);
  return args.size() > 4 && args[4].is_boolean() && args[4].get<bool>();
}

// Every stored rule of the session's peer that is not listening yet starts to; one that
// cannot is logged and skipped.
void listen_stored(const std::string& uuid) {
  if (!is_port_forward_session(uuid)) return;
  for (const auto& r : rules_of(session_peer(uuid))) {
    if (!r.is_array() || r.size() != 3 || !r[0].is_number_integer() || !r[1].is_string() ||
        !r[2].is_number_integer())
      continue;
    const int local = r[0].get<int>();
    std::lock_guard lock(g_mu);
    auto& mine = g_relays[uuid];
    if (mine.count(local)) continue;
    std::string error;
    if (auto relay = PortRelay::open(local, r[1].get<std::string>(), r[2].get<int>(), &error))
      mine[local] = std::move(relay);
    else
      std::fprintf(stderr, "[core] port forward %d not started: %s\n", local, error.c_str());
  }
}

void stop_session(const std::string& uuid) {
  std::map<int, std::unique_ptr<PortRelay>> ending;
  {
    std::lock_guard lock(g_mu);
    auto it = g_relays.find(uuid);
    if (it == g_relays.end()) return;
    ending.swap(it->second);
    g_relays.erase(it);
  }
  ending.clear();
}

void install() {
  handle("main_get_peer_sync", [](const Call& c) {
    Json peer = Json::object();
    peer["port_forwards"] = rules_of(c.text(0));
    return Answer::of(dump(peer));
  });
  handle("session_add_port_forward", [](const Call& c) {
    const std::string uuid = c.text(0);
    const std::string peer = session_peer(uuid);
    if (peer.empty()) return Answer::fail("standin", "No such session");
    const int local = static_cast<int>(c.number(1)), remote = static_cast<int>(c.number(3));
    const std::string host = c.text(2);
    std::unique_ptr<PortRelay> relay;
    {
      std::lock_guard lock(g_mu);
      auto& mine = g_relays[uuid];
      if (mine.count(local)) return Answer::fail("standin", "Port " + std::to_string(local) + " is already forwarded");
      std::string error;
      relay = PortRelay::open(local, host, remote, &error);
      if (!relay) return Answer::fail("standin", error);
      mine[local] = std::move(relay);
    }
    Json rules = Json::array();
    for (const auto& r : rules_of(peer))
      if (!(r.is_array() && !r.empty() && r[0] == local)) rules.push_back(r);
    rules.push_back(Json::array({local, host, remote}));
    store_rules(peer, rules);
    return Answer::of(nullptr);
  });
  handle("session_remove_port_forward", [](const Call& c) {
    const std::string uuid = c.text(0);
    const int local = static_cast<int>(c.number(1));
    std::unique_ptr<PortRelay> ending;
    {
      std::lock_guard lock(g_mu);
      auto it = g_relays.find(uuid);
      if (it != g_relays.end()) {
        if (auto r = it->second.find(local); r != it->second.end()) {
          ending = std::move(r->second);
          it->second.erase(r);
        }
      }
    }
    ending.reset();
    const std::string peer = session_peer(uuid);
    Json rules = Json::array();
    for (const auto& r : rules_of(peer))
      if (!(r.is_array() && !r.empty() && r[0] == local)) rules.push_back(r);
    if (!peer.empty()) store_rules(peer, rules);
    return Answer::of(nullptr);
  });
  // What follows a new RDP connection is the peer's; the call is only journaled.
  handle("session_new_rdp", [](const Call&) { return Answer::of(nullptr); });
  on_session_start(listen_stored);
  on_session_close(stop_session);
  on_reset([] {
    std::map<std::string, std::map<int, std::unique_ptr<PortRelay>>> all;
    {
      std::lock_guard lock(g_mu);
      all.swap(g_relays);
    }
  });
}

const ModuleRegistration registration("port-forward", install, 220);

}  // namespace
}  // namespace standin
