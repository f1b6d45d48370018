// Plugs the simulated peers into the stand-in core: the session engine and the session
// calls that reach a peer (frames, log-in, displays, input, screenshots).
#include <cstdlib>
#include <memory>

#include "engine.h"
#include "engine_instance.h"
#include "peer_engine.h"
#include "stores.h"
#include "streams.h"
#include "kestrune/json_depth.h"
#include "transfer_instance.h"

namespace standin {

// The peers live as long as the library; made when the engine starts.
peers::PeerEngine& peer_engine() {
  // The static is a reference to a heap object that nothing deletes, so no destructor runs at
  // exit, when the peers' threads could still be using the engine. Static initialization makes
  // exactly one even if several threads call first at once.
  static auto& engine = *new peers::PeerEngine;
  return engine;
}

namespace {

// Keeps its own copy of the session id, because the engine holds the sink for as long as the
// stream needs it, well past the call that started the session.
class PortSink : public peers::SessionSink {
 public:
  explicit PortSink(std::string uuid) : uuid_(std::move(uuid)) {}
  void event(const std::string& text) override { post_session_event(uuid_, text); }
  void rgba(int display) override { post_session_rgba(uuid_, display); }
  void texture(int display, bool gpu) override { post_session_texture(uuid_, display, gpu); }
  void end() override { end_session_stream(uuid_); }

 private:
  std::string uuid_;
};


// Entries that are not integers are dropped, so the result can be shorter than the input: [0, "1",
// 2] gives {0, 2}. Anything but an array gives an empty list.
std::vector<int32_t> int_list(const Json& j) {
  std::vector<int32_t> out;
  if (j.is_array())
    for (const auto& v : j)
      if (v.is_number_integer()) out.push_back(v.get<int32_t>());
  return out;
}

int display_arg(const Call& c, size_t i) {
  const auto& a = c.args.at(i);
  // usize -1 (all displays) and anything beyond int range are no display.
  if (!a.is_number_unsigned() && !a.is_number_integer()) return -1;
  // A negative integer wraps to a huge unsigned value here, so the single upper bound below
  // catches it too: -1 becomes 18446744073709551615 and comes back as -1, while 2147483647 is
  // still kept.
  const uint64_t v = a.get<uint64_t>();
  return v > 0x7fffffff ? -1 : static_cast<int>(v);
}

class PeersSessionEngine : public SessionEngine {
 public:
  // Two calls share this hook and are told apart by name. Their argument orders differ: the
  // "existed" call has the peer id first and the session id second, the plain one the other way
  // round.
  Answer add(const Call& c) override {
    if (std::string(c.info->name) == "session_add_existed_sync")
      return Answer::of(peer_engine().add_existed(c.text(0), c.text(1), int_list(c.args.at(2)), c.flag(3)));
    peers::AddOptions o;
    o.is_file_transfer = c.flag(2);
    o.is_view_camera = c.flag(3);
    o.is_port_forward = c.flag(4);
    o.is_rdp = c.flag(5);
    o.is_terminal = c.flag(6);
    o.switch_uuid = c.text(7);
    o.force_relay = c.flag(8);
    o.password = c.text(9);
    o.is_shared_password = c.flag(10);
    // The token may be missing from the call or null; both leave the option unset, which stays
    // distinct from a token that was given.
    if (c.args.size() > 11 && c.args[11].is_string()) o.conn_token = c.args[11].get<std::string>();
    return Answer::of(peer_engine().add(c.text(0), c.text(1), o));
  }
  // Without the display variant the option stays unset, so the engine can tell "no choice made"
  // from a list that happens to be empty.
  void start(const Call& c) override {
    std::optional<std::vector<int32_t>> displays;
    if (std::string(c.info->name) == "session_start_with_displays") displays = int_list(c.args.at(2));
    peer_engine().start(c.text(0), c.text(1), std::make_shared<PortSink>(c.text(0)), displays);
  }
  // Passes false because the core's close path posts "close" and ends the stream itself; true
  // would send them twice. The peer is stopped before the transfer side hears of the closing.
  void close(const std::string& uuid) override {
    peer_engine().close(uuid, false);
    transfer_session_closed(uuid);
  }
  const uint8_t* rgba(const std::string& uuid, int display) override { return peer_engine().rgba(uuid, display); }
  void reset() override { peer_engine().reset(); }
};

// Touching the engine first builds it now, which is also when its settings are read from the
// environment. The handlers below capture nothing and reach it through peer_engine(), and calls
// without a result answer null.
void install() {
  peer_engine();
  set_session_engine(std::make_unique<PeersSessionEngine>());

  handle("session_get_rgba_size", [](const Call& c) {
    return Answer::of(static_cast<uint64_t>(peer_engine().rgba_size(c.text(0), display_arg(c, 1))));
  });
  handle("session_next_rgba", [](const Call& c) {
    peer_engine().next_rgba(c.text(0), display_arg(c, 1));
    return Answer::of(nullptr);
  });
  handle("session_register_pixelbuffer_texture", [](const Call& c) {
    const auto& p = c.args.at(2);
    // Anything but a number, null included, is passed on as address 0.
    const uintptr_t ptr = p.is_number() ? static_cast<uintptr_t>(p.get<uint64_t>()) : 0;
    peer_engine().register_pixelbuffer_texture(c.text(0), display_arg(c, 1), ptr);
    return Answer::of(nullptr);
  });
  handle("session_refresh", [](const Call& c) {
    peer_engine().refresh(c.text(0), display_arg(c, 1));
    return Answer::of(nullptr);
  });
  // The session id is argument 1 here, not argument 0 as in the neighbouring handlers.
  handle("session_switch_display", [](const Call& c) {
    peer_engine().switch_display(c.text(1), int_list(c.args.at(2)));
    return Answer::of(nullptr);
  });
  handle("session_login", [](const Call& c) {
    // The right password with the remember flag is kept for the peer.
    const std::string peer = session_peer(c.text(0));
    // What is stored is the mark "Y", not the password. A right password without the flag clears
    // an earlier mark; a wrong one, or a peer that asks for none, leaves the mark as it was. The
    // log-in is forwarded in every case.
    if (auto s = peer_engine().session_scenario(c.text(0)); s && s->password && *s->password == c.text(3) && !peer.empty())
      peer_set("peer", peer, "remember-password", c.flag(4) ? "Y" : "");
    peer_engine().login(c.text(0), c.text(1), c.text(2), c.text(3), c.flag(4));
    return Answer::of(nullptr);
  });
  handle("session_send2fa", [](const Call& c) {
    peer_engine().send_2fa(c.text(0), c.text(1));
    return Answer::of(nullptr);
  });
  // Per peer: whether its password is remembered (none for a session never added).
  handle("session_get_remember", [](const Call& c) {
    const std::string peer = session_peer(c.text(0));
    // An unknown session answers null, which the caller can tell from false, the answer for a
    // known peer without the mark.
    if (peer.empty()) return Answer::of(nullptr);
    return Answer::of(peer_get("peer", peer, "remember-password") == "Y");
  });
  handle("session_reconnect", [](const Call& c) {
    peer_engine().reconnect(c.text(0), c.flag(1));
    return Answer::of(nullptr);
  });
  handle("session_send_mouse", [](const Call& c) {
    // {"x": "..", "y": "..", ...}: numbers as texts or as numbers.
    try {
      const Json m = kestrune::parseJson<Json>(c.text(1));
      // A missing key or a value of another kind gives nothing, but a text that does not start
      // with a number makes stoi throw, and the catch below then drops the whole message. "12" and
      // 12 both give 12.
      auto num = [&](const char* k) -> std::optional<int> {
        if (!m.contains(k)) return std::nullopt;
        if (m[k].is_number()) return m[k].get<int>();
        if (m[k].is_string()) return std::stoi(m[k].get<std::string>());
        return std::nullopt;
      };
      auto x = num("x"), y = num("y");
      // Messages lacking either coordinate never reach the peer, yet the call still answers null.
      if (x && y) peer_engine().mouse(c.text(0), *x, *y);
    } catch (const std::exception&) {
    }
    return Answer::of(nullptr);
  });
  handle("session_take_screenshot", [](const Call& c) {
    peer_engine().take_screenshot(c.text(0), display_arg(c, 1));
    return Answer::of(nullptr);
  });
  handle("session_handle_screenshot", [](const Call& c) {
    return Answer::of(peer_engine().handle_screenshot(c.text(0), c.text(1)));
  });
  handle("session_change_resolution", [](const Call& c) {
    peer_engine().change_resolution(c.text(0), static_cast<int>(c.number(1)), static_cast<int>(c.number(2)),
                                    static_cast<int>(c.number(3)));
    return Answer::of(nullptr);
  });
  handle("session_toggle_virtual_display", [](const Call& c) {
    peer_engine().toggle_virtual_display(c.text(0), static_cast<int>(c.number(1)), c.flag(2));
    return Answer::of(nullptr);
  });
  handle("peer_get_sessions_count", [](const Call& c) {
    const auto& kind = c.args.at(1);
    // A kind that is not an integer is counted as -1 instead of failing the call.
    return Answer::of(static_cast<uint64_t>(
        peer_engine().sessions_count(c.text(0), kind.is_number_integer() ? kind.get<int>() : -1)));
  });
  handle("main_get_use_texture_render", [](const Call&) {
    return Answer::of(peer_engine().config().use_texture_render);
  });
}

// Built during static initialization, so install is made known to the core without any other code
// having to name this module.
ModuleRegistration reg("peers", install, 200);

}  // namespace
}  // namespace standin
