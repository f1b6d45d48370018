/*
 * Plays scripted remote peers: each started session has a thread that goes through login, checks
 * and connection, then sends painted frames and scripted events to a sink. PeerEngine maps session
 * ids to sessions and forwards calls to them. Calls leave their requests in fields guarded by m_,
 * and cv_ wakes the thread to act on them. add() or add_existed() makes a session, start() gives
 * it a sink and sets it going, and close() or reset() stops it. A frame is painted, announced,
 * read through rgba() and handed back by next_rgba(), unless it goes into a registered texture.
 */
#include "peer_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "kestrune/wire.h"
#include "frame_painter.h"
#include "png_writer.h"
#include "kestrune/json_depth.h"

namespace standin::peers {

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// A number counts only if the whole text parses and lies in range; otherwise the default stays.
// "30" is taken, "30fps" is not. A rate of 0 is allowed and makes run() send frames as fast as
// they are handed back.
EngineConfig EngineConfig::from_env() {
  EngineConfig c;
  if (const char* v = std::getenv("KR_STANDIN_FPS"); v && *v) {
    char* end = nullptr;
    double fps = std::strtod(v, &end);
    if (end && *end == '\0' && fps >= 0 && fps <= 1000) c.fps = fps;
  }
  if (const char* v = std::getenv("KR_STANDIN_FIRST_FRAME_DELAY_MS"); v && *v) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end && *end == '\0' && ms >= 0 && ms <= 600000) c.first_frame_delay_ms = static_cast<int>(ms);
  }
  if (const char* v = std::getenv("KR_STANDIN_SCENARIO_DIR")) c.scenario_dir = v;
  if (const char* v = std::getenv("KR_STANDIN_TEXTURE_RENDER"))
    c.use_texture_render = std::string(v) == "1" || std::string(v) == "Y";
  return c;
}

namespace {

std::string event_text(const ordered_json& j) { return j.dump(); }

ordered_json msgbox(const std::string& type, const std::string& title, const std::string& text) {
  return {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""},
          {"hasRetry", ""}};
}

}  // namespace

// One simulated connection as one session id sees it.
class Session {
 public:
  // Only prepares state; no thread runs until start(). The config is kept by reference, so the
  // engine that owns it must outlive the session.
  Session(const EngineConfig& config, Scenario scenario, std::string sid, AddOptions opts,
          std::function<void(const std::string&)> on_connected = {})
      : config_(config), scenario_(std::move(scenario)), sid_(std::move(sid)), opts_(std::move(opts)),
        on_connected_(std::move(on_connected)) {
    for (size_t i = 0; i < scenario_.displays.size(); ++i) {
      Display d;
      d.spec = scenario_.displays[i];
      // The size a display starts at is its native one unless the scenario says otherwise.
      if (!d.spec.original_width) d.spec.original_width = d.spec.width;
      if (!d.spec.original_height) d.spec.original_height = d.spec.height;
      disp_.push_back(std::move(d));
    }
    // Additions that do not parse count as an empty object, so a bad scenario text does not stop
    // the session from being made.
    try {
      additions_ = kestrune::parseJson<nlohmann::ordered_json>(scenario_.platform_additions.empty() ? "{}" : scenario_.platform_additions);
    } catch (const std::exception&) {
      additions_ = ordered_json::object();
    }
    // An index outside the display list falls back to display 0.
    int cur = scenario_.current_display;
    if (cur < 0 || cur >= static_cast<int>(disp_.size())) cur = 0;
    shown_ = {cur};
  }

  ~Session() { stop(); }

  const Scenario& scenario() const { return scenario_; }
  const AddOptions& options() const { return opts_; }

  // The first call starts the peer's thread. A later call finds the thread joinable and only swaps
  // the sink, so the session goes on where it was, without a new login.
  void start(std::shared_ptr<SessionSink> sink, std::optional<std::vector<int32_t>> displays) {
    std::unique_lock lock(m_);
    if (thread_.joinable()) {
      // A window took the session over: its stream gets the items from now on, and a
      // frame the old window never handed back is given up.
      sink_ = std::move(sink);
      // Without this the loop would wait for the old window to hand back a frame, and the new
      // window would get no picture.
      for (auto& d : disp_) d.announced = false;
      if (displays) set_shown_locked(*displays);
      lock.unlock();
      cv_.notify_all();
      return;
    }
    sink_ = std::move(sink);
    if (displays) set_shown_locked(*displays);
    thread_ = std::thread([this] { run(); });
  }

  // Stops the thread; the caller then posts "close" and ends the stream.
  std::shared_ptr<SessionSink> stop() {
    {
      std::lock_guard lock(m_);
      closing_ = true;
    }
    cv_.notify_all();
    // A thread cannot join itself, so a stop that comes from the peer's own thread skips the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    std::lock_guard lock(m_);
    return std::exchange(sink_, nullptr);
  }

  size_t rgba_size(int d) {
    std::lock_guard lock(m_);
    if (!valid(d) || !disp_[d].announced) return 0;
    return disp_[d].buf.size();
  }

  // The pointer leads into the session's own buffer, not to a copy. It is given out only while the
  // frame is announced; next_rgba() or refresh() lets the peer's thread paint over it.
  const uint8_t* rgba(int d) {
    std::lock_guard lock(m_);
    if (!valid(d) || !disp_[d].announced) return nullptr;
    return disp_[d].buf.data();
  }

  // Ends the loan of the buffer. The wake-up matters: run() may be waiting for just this display
  // before it paints again.
  void next_rgba(int d) {
    {
      std::lock_guard lock(m_);
      if (!valid(d)) return;
      disp_[d].announced = false;
    }
    cv_.notify_all();
  }

  // Taking texture_m_ first waits for a draw in progress, so once this returns the thread no
  // longer uses the previous pointer. A pointer of 0 sends the frames back to the announced
  // buffer. Clearing texture_told makes the next draw tell the sink about the new texture.
  void register_texture(int d, uintptr_t ptr) {
    std::lock_guard tl(texture_m_);
    std::lock_guard lock(m_);
    if (!valid(d)) return;
    disp_[d].texture = ptr;
    disp_[d].texture_told = false;
  }

  void refresh(int d) {
    {
      std::lock_guard lock(m_);
      if (!valid(d)) return;
      ++refreshes_;
      disp_[d].announced = false;  // a complete new picture replaces one still out
    }
    cv_.notify_all();
  }

  // Only a switch to a single display is reported as an event; with several shown, the frames just
  // follow the new set. The event is built under the lock but posted after it, because
  // post_events() locks m_ itself and the mutex is not recursive.
  void switch_display(const std::vector<int32_t>& displays) {
    std::vector<std::string> events;
    {
      std::lock_guard lock(m_);
      set_shown_locked(displays);
      if (shown_.size() == 1 && started_) events.push_back(switch_event(shown_[0]));
    }
    cv_.notify_all();
    post_events(events);
  }

  // Keeps only the latest attempt. One that comes before the prompt stays here until play_login()
  // or play_checks() takes it out, and each attempt is used once.
  void login(const std::string& os_username, const std::string& os_password, const std::string& password,
             bool remember) {
    {
      std::lock_guard lock(m_);
      pending_login_ = Login{os_username, os_password, password, remember};
    }
    cv_.notify_all();
  }

  void send_2fa(const std::string& code) {
    {
      std::lock_guard lock(m_);
      pending_code_ = code;
    }
    cv_.notify_all();
  }

  // An offline peer answers with its error box again; a connected one repeats its connection
  // events at its next frame, without asking for the password again.
  void reconnect() {
    {
      std::lock_guard lock(m_);
      reconnect_ = true;
    }
    cv_.notify_all();
  }

  // Coordinates are those of the whole peer desktop; paint_and_announce() makes them relative to a
  // display. No wake-up is needed, as the next frame picks up the latest place.
  void mouse(int x, int y) {
    std::lock_guard lock(m_);
    mouse_x_ = x;
    mouse_y_ = y;
  }

  // Ignored before the connection stands. An invalid display is answered with a message and leaves
  // an earlier screenshot in place.
  void screenshot(int d) {
    std::string text;
    {
      std::lock_guard lock(m_);
      if (!started_) return;
      text = event_text({{"name", "screenshot"}, {"msg", valid(d) ? "" : "Invalid display"}});
      if (valid(d)) {
        // The picture is the display's pattern (of its first frame), painted afresh.
        const DisplaySpec& spec = disp_[d].spec;
        FramePainter painter(spec.frame_width, spec.frame_height, d);
        shot_.assign(painter.byte_size(), 0);
        painter.paint(shot_.data(), 0, -1, -1);
        shot_w_ = spec.frame_width;
        shot_h_ = spec.frame_height;
      }
    }
    post_events({text});
  }

  // Saves ("0:" path), copies ("1") or discards ("2") the last screenshot.
  std::string handle_screenshot(const std::string& action) {
    std::lock_guard lock(m_);
    if (action.rfind("0:", 0) == 0) {
      if (action.size() <= 2) return "Empty file path";
      if (shot_.empty()) return "No screenshot taken";
      const std::string err = write_png(action.substr(2), shot_.data(), shot_w_, shot_h_);
      if (err.empty()) shot_.clear();
      return err;
    }
    shot_.clear();
    return "";
  }

  uint64_t frames_announced() {
    std::lock_guard lock(m_);
    return frames_announced_;
  }

  // The display runs at the new size from its next frame on; the peer reports it.
  void change_resolution(int d, int width, int height) {
    std::vector<std::string> events;
    {
      std::lock_guard lock(m_);
      if (!valid(d) || width <= 0 || height <= 0 || width > 16384 || height > 16384) return;
      auto& spec = disp_[d].spec;
      spec.width = spec.frame_width = width;
      spec.height = spec.frame_height = height;
      // A scaled width belongs to the old size; without it peer_info() reports the new width.
      spec.scaled_width.reset();
      if (started_ && std::find(shown_.begin(), shown_.end(), d) != shown_.end()) events.push_back(switch_event(d));
    }
    cv_.notify_all();
    post_events(events);
  }

  // Plugs (on) or unplugs a virtual display of the peer's driver; index -1 with on false
  // unplugs them all. The displays themselves stay as announced; the peer information
  // reports the plugged ones.
  void toggle_virtual_display(int index, bool on) {
    std::vector<std::string> events;
    {
      std::lock_guard lock(m_);
      const std::string impl = additions_.value("idd_impl", "");
      // This driver is kept as a bare count from 0 to 4, so the index matters only for the -1 that
      // unplugs all. With 4 plugged, one more stays at 4.
      if (impl == "amyuni_idd") {
        int n = additions_.value("amyuni_virtual_displays", 0);
        n = index == -1 && !on ? 0 : std::clamp(n + (on ? 1 : -1), 0, 4);
        additions_["amyuni_virtual_displays"] = n;
      } else {
        // Other drivers keep a sorted list of indices without repeats: unplugging 1 from [1, 3]
        // leaves [3], and plugging 3 again changes nothing.
        std::vector<int> plugged;
        if (auto it = additions_.find("kestrune_virtual_displays"); it != additions_.end() && it->is_array())
          for (const auto& v : *it)
            if (v.is_number_integer()) plugged.push_back(v.get<int>());
        if (index == -1 && !on)
          plugged.clear();
        else if (on && std::find(plugged.begin(), plugged.end(), index) == plugged.end())
          plugged.push_back(index);
        else if (!on)
          plugged.erase(std::remove(plugged.begin(), plugged.end(), index), plugged.end());
        std::sort(plugged.begin(), plugged.end());
        additions_["kestrune_virtual_displays"] = plugged;
      }
      if (started_) events.push_back(peer_info());
    }
    post_events(events);
  }

 private:
  // The painter and the contents of buf belong to the peer's thread; the other fields are shared
  // under m_. While announced is true the buffer is lent to the UI and must not be painted.
  struct Display {
    DisplaySpec spec;
    std::unique_ptr<FramePainter> painter;
    std::vector<uint8_t> buf;
    bool announced = false;
    uintptr_t texture = 0;
    bool texture_told = false;
  };

  bool valid(int d) const { return d >= 0 && d < static_cast<int>(disp_.size()); }
  // Terminal and port-forward sessions carry no pictures.
  bool pictureless() const { return opts_.is_terminal || opts_.is_port_forward; }

  // Drops indices that name no display. If none is left the old set stays, so shown_ is never
  // empty and its entries can be used as indices unchecked. The caller holds m_.
  void set_shown_locked(const std::vector<int32_t>& displays) {
    std::vector<int> shown;
    for (int32_t d : displays)
      if (valid(d)) shown.push_back(d);
    if (!shown.empty()) shown_ = shown;
  }

  // The caller holds m_. Numbers go out as strings here, unlike those inside the display list of
  // peer_info().
  std::string switch_event(int d) const {
    const auto& s = disp_[d].spec;
    return event_text({{"name", "switch_display"}, {"display", std::to_string(d)},
                       {"x", std::to_string(s.x)}, {"y", std::to_string(s.y)},
                       {"width", std::to_string(s.width)}, {"height", std::to_string(s.height)},
                       {"cursor_embedded", "0"}, {"original_width", std::to_string(s.original_width.value_or(s.width))},
                       {"original_height", std::to_string(s.original_height.value_or(s.height))},
                       {"resolutions", scenario_.resolutions}});
  }

  // Reads the current displays and additions, so the caller holds m_. The display list is dumped
  // to text first and sits in the event as a string, which the receiver has to parse a second
  // time.
  std::string peer_info() const {
    ordered_json displays = ordered_json::array();
    for (const auto& d : disp_) {
      if (!d.spec.listed) continue;
      ordered_json o{{"x", d.spec.x}, {"y", d.spec.y}, {"width", d.spec.width},
                     {"height", d.spec.height}, {"cursor_embedded", d.spec.cursor_embedded ? 1 : 0}};
      // A display without an explicit native size reports its own; one with a scaled
      // width reports that, else its width (scale 1).
      o["original_width"] = d.spec.original_width.value_or(d.spec.width);
      o["original_height"] = d.spec.original_height.value_or(d.spec.height);
      o["scaled_width"] = d.spec.scaled_width.value_or(d.spec.width);
      displays.push_back(o);
    }
    int cur = shown_.empty() ? 0 : shown_[0];
    return event_text({{"name", "peer_info"}, {"version", scenario_.version},
                       {"username", scenario_.username}, {"hostname", scenario_.hostname},
                       {"platform", scenario_.platform}, {"sas_enabled", scenario_.sas_enabled ? "true" : "false"},
                       {"current_display", std::to_string(cur)}, {"displays", displays.dump()},
                       {"features", scenario_.privacy_mode ? "{\"privacy_mode\":true}" : "{\"privacy_mode\":false}"},
                       {"resolutions", scenario_.resolutions},
                       {"platform_additions", scenario_.platform_additions.empty() ? "" : additions_.dump()}});
  }

  // Copies the sink under the lock and calls it without, so a sink that calls back into the
  // session does not block on m_. Must be called with m_ free. Once closing_ is set nothing more
  // is posted.
  void post_events(const std::vector<std::string>& events) {
    std::shared_ptr<SessionSink> sink;
    {
      std::lock_guard lock(m_);
      if (closing_) return;
      sink = sink_;
    }
    if (!sink) return;
    for (const auto& e : events) sink->event(e);
  }

  // Waits until pred() or closing; false when closing.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    // closing_ is part of the condition, so stop() can end a wait whose own condition never comes
    // true.
    cv_.wait(lock, [&] { return closing_ || pred(); });
    return !closing_;
  }
  // Other wake-ups do not cut the sleep short; only closing does. A time already past returns at
  // once.
  bool sleep_until(std::unique_lock<std::mutex>& lock, Clock::time_point t) {
    cv_.wait_until(lock, t, [&] { return closing_; });
    return !closing_;
  }

  // Offline peer: the error box, again on every reconnect. False when closing.
  bool play_offline() {
    for (;;) {
      post_events({event_text(msgbox("error", "Connection Error", *scenario_.offline_text))});
      std::unique_lock lock(m_);
      if (!wait(lock, [&] { return reconnect_; })) return false;
      reconnect_ = false;
    }
  }

  // Asks for the password until the right one arrives. False when closing.
  bool play_login() {
    if (!scenario_.password || opts_.password == *scenario_.password) return true;
    post_events({event_text(msgbox("input-password", "Password Required", ""))});
    for (;;) {
      Login given;
      {
        std::unique_lock lock(m_);
        if (!wait(lock, [&] { return pending_login_.has_value(); })) return false;
        // Takes the attempt out of the field, so a wrong password is not tested again and the loop
        // waits for a new one.
        given = *std::exchange(pending_login_, std::nullopt);
      }
      if (given.password == *scenario_.password) return true;
      post_events({event_text(msgbox("re-input-password", "Password Required", "Wrong Password"))});
    }
  }

  // The code, then the system account, then the remote user's accept. False when closing.
  bool play_checks() {
    if (scenario_.tfa_code) {
      post_events({event_text(msgbox("input-2fa", "2FA", ""))});
      for (;;) {
        std::string code;
        {
          std::unique_lock lock(m_);
          if (!wait(lock, [&] { return pending_code_.has_value(); })) return false;
          code = *std::exchange(pending_code_, std::nullopt);
        }
        if (code == *scenario_.tfa_code) break;
        post_events({event_text(msgbox("input-2fa", "2FA", "Wrong 2FA Code"))});
      }
    }
    if (scenario_.os_username) {
      post_events({event_text(msgbox("session-login", "", ""))});
      for (;;) {
        Login given;
        {
          std::unique_lock lock(m_);
          if (!wait(lock, [&] { return pending_login_.has_value(); })) return false;
          given = *std::exchange(pending_login_, std::nullopt);
        }
        // A scenario that names a user but no password expects an empty one.
        if (given.os_username == *scenario_.os_username && given.os_password == scenario_.os_password.value_or(""))
          break;
        post_events({event_text(msgbox("session-re-login", "", "Wrong user name or password"))});
      }
    }
    if (scenario_.wait_accept_ms > 0) {
      post_events({event_text(msgbox("wait-remote-accept-nook", "Prompt", "Please wait for the remote side to accept your session request..."))});
      std::unique_lock lock(m_);
      // The wait gives up m_ while it sleeps, so calls from the UI go through in the meantime.
      if (!sleep_until(lock, Clock::now() + std::chrono::milliseconds(scenario_.wait_accept_ms))) return false;
    }
    return true;
  }

  // Posts the opening events in order: connection, fingerprint if there is one, peer information,
  // permissions and, for picture sessions, the waiting box. Also used for a reconnect. From
  // started_ on, display changes are reported as events of their own.
  bool play_connected() {
    std::vector<std::string> events;
    {
      std::lock_guard lock(m_);
      started_ = true;
      events.push_back(event_text({{"name", "connection_ready"}, {"secure", scenario_.secure ? "true" : "false"},
                                   {"direct", scenario_.direct ? "true" : "false"}, {"stream_type", ""}}));
      if (scenario_.fingerprint)
        events.push_back(event_text({{"name", "fingerprint"}, {"fingerprint", *scenario_.fingerprint}}));
      events.push_back(peer_info());
      events.push_back(event_text({{"name", "permission"}, {"keyboard", "true"},
                                   {"clipboard", "true"}, {"audio", "true"}, {"file", "true"},
                                   {"restart", "true"}}));
      // Shells, forwarded ports and file transfers have no picture to wait for.
      if (!pictureless() && !opts_.is_file_transfer)
        events.push_back(event_text(msgbox("success", "Successful", "Connected, waiting for image...")));
    }
    post_events(events);
    return true;
  }

  // Body of the peer's thread. A silent peer ends it at once and posts nothing; the session still
  // exists until it is closed.
  void run() {
    if (scenario_.silent) return;
    if (scenario_.offline_text) {
      play_offline();
      return;
    }
    if (!play_login() || !play_checks()) return;
    play_connected();
    if (pictureless()) {
      // Shells and forwarded ports are other modules'; the peer only waits to be closed.
      std::unique_lock lock(m_);
      // The condition never holds, so only closing ends this wait.
      wait(lock, [] { return false; });
      return;
    }
    if (opts_.is_file_transfer) {
      // Called on the peer's thread with no session lock held, after the connection events and
      // before the scripted ones.
      if (on_connected_) on_connected_(sid_);
      play_file_transfer();
      return;
    }

    // All scripted times count from here. A reconnect does not reset it, so events already sent
    // are not played again.
    const auto connected_at = Clock::now();
    std::vector<TimedEvent> timed = scenario_.events;
    // A stable sort keeps the scenario's order for events with the same time.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.after_ms < b.after_ms; });
    size_t next_event = 0;
    std::vector<Notice> notices = scenario_.notices;
    std::stable_sort(notices.begin(), notices.end(),
                     [](const Notice& a, const Notice& b) { return a.after_ms < b.after_ms; });
    size_t next_notice = 0;

    // The scenario's rate goes before the configured one. 25 frames a second give a period of 40
    // ms; a rate of 0 gives a zero period, meaning no fixed pace.
    const double fps = scenario_.fps.value_or(config_.fps);
    const auto period = fps > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))
                                : Clock::duration::zero();
    const int delay = scenario_.first_frame_delay_ms.value_or(config_.first_frame_delay_ms);
    auto next_frame = connected_at + std::chrono::milliseconds(delay);

    for (;;) {
      // Scripted events due before the next frame go first.
      while (next_event < timed.size() &&
             connected_at + std::chrono::milliseconds(timed[next_event].after_ms) <= next_frame) {
        // With frames at 40 and 80 ms, an event set for 50 ms is sent after the first: the loop
        // sleeps to 50, posts it, then goes on to the frame at 80.
        std::unique_lock lock(m_);
        if (!sleep_until(lock, connected_at + std::chrono::milliseconds(timed[next_event].after_ms))) return;
        lock.unlock();
        post_events({timed[next_event++].json});
      }
      while (next_notice < notices.size() &&
             connected_at + std::chrono::milliseconds(notices[next_notice].after_ms) <= next_frame) {
        std::unique_lock lock(m_);
        if (!sleep_until(lock, connected_at + std::chrono::milliseconds(notices[next_notice].after_ms))) return;
        // deliver() locks m_ itself, so it has to be free here.
        lock.unlock();
        deliver(notices[next_notice++]);
      }
      // The displays to paint are copied out under the lock, because a switch may replace shown_
      // while the painting goes on without it.
      std::vector<int> due;
      {
        std::unique_lock lock(m_);
        if (!sleep_until(lock, next_frame)) return;
        // A display gets its next frame only once the UI handed back the last one.
        if (!wait(lock, [&] {
              for (int d : shown_)
                if (!disp_[d].announced) return true;
              return false;
            }))
          return;
        for (int d : shown_)
          if (!disp_[d].announced) due.push_back(d);
        if (reconnect_) {
          reconnect_ = false;
          // play_connected() takes m_ itself, so holding it here would block the thread on its own
          // lock.
          lock.unlock();
          play_connected();
          lock.lock();
        }
      }
      bool drawn_into_texture = false;
      // The |= calls the function for each due display; a short-circuiting || would skip the rest
      // after the first texture.
      for (int d : due) drawn_into_texture |= paint_and_announce(d);
      // Displays painted in the same round show the same number. Only the peer's thread touches
      // the counter, so it needs no lock.
      ++counter_;
      const auto now = Clock::now();
      // Texture frames are never handed back, so "as fast as released" needs a floor.
      const auto step = period != Clock::duration::zero() ? period
                        : drawn_into_texture           ? std::chrono::milliseconds(1)
                                                       : Clock::duration::zero();
      // Steps from the planned time, not from now, so small delays do not add up: with a 40 ms
      // step, a frame planned for 100 and done at 103 is followed by one at 140. If it is done
      // only at 250, the next is due at 250, without a burst to catch up.
      next_frame = step == Clock::duration::zero() ? now : std::max(next_frame + step, now);
    }
  }

  // A file-transfer peer sends no frames: only its scripted events, until it closes.
  void play_file_transfer() {
    const auto connected_at = Clock::now();
    std::vector<TimedEvent> timed = scenario_.events;
    std::stable_sort(timed.begin(), timed.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.after_ms < b.after_ms; });
    for (const auto& e : timed) {
      std::unique_lock lock(m_);
      if (!sleep_until(lock, connected_at + std::chrono::milliseconds(e.after_ms))) return;
      lock.unlock();
      post_events({e.json});
    }
    std::unique_lock lock(m_);
    wait(lock, [] { return false; });
  }

  // A scripted notice, on the peer's own thread.
  void deliver(const Notice& n) {
    std::shared_ptr<SessionSink> sink;
    bool out = false;
    {
      std::lock_guard lock(m_);
      if (closing_) return;
      sink = sink_;
      // Checks the index before using it, since a notice may name a display that does not exist.
      out = valid(n.display) && disp_[n.display].announced;
    }
    if (!sink) return;
    if (n.texture) {
      // Only reports a texture with the scenario's gpu flag; nothing is drawn.
      sink->texture(n.display, n.gpu);
    } else if (valid(n.display)) {
      // Like the loop's own frames: never a second one while the last is still out.
      if (!out) paint_and_announce(n.display);
    } else {
      sink->rgba(n.display);  // nothing to read: the UI only hands it back
    }
  }

  // True when the frame went into a texture instead of being announced.
  bool paint_and_announce(int d) {
    Display& disp = disp_[d];
    int mx, my;
    {
      std::lock_guard lock(m_);
      // A display at x 1920 turns a mouse at 2000 into 80. A mouse at 100 gives -1820, and a
      // negative value draws no dot, so the dot shows only on the display the mouse is on.
      mx = mouse_x_ < 0 ? -1 : mouse_x_ - disp.spec.x;
      my = mouse_y_ < 0 ? -1 : mouse_y_ - disp.spec.y;
    }
    int fw, fh;
    {
      std::lock_guard lock(m_);
      fw = disp.spec.frame_width;
      fh = disp.spec.frame_height;
    }
    // A new size (a resolution change) gets a painter of its own; the buffer is not lent out now.
    if (!disp.painter || disp.painter->width() != fw || disp.painter->height() != fh) {
      // A new painter has painted nothing yet, so its first paint_next() fills the whole resized
      // buffer.
      disp.painter = std::make_unique<FramePainter>(fw, fh, d);
      disp.buf.resize(disp.painter->byte_size());
    }
    // Only this thread writes the buffer, and only while it is not announced. Only what
    // moved is painted again: the frame goes out sooner, with the pointer's latest place.
    disp.painter->paint_next(disp.buf.data(), counter_, mx, my);

    if (config_.use_texture_render) {
      // Held until the frame is drawn and reported, so register_texture() cannot swap the pointer
      // halfway.
      std::lock_guard tl(texture_m_);
      uintptr_t ptr;
      bool tell;
      {
        std::lock_guard lock(m_);
        ptr = disp.texture;
        // The sink hears about each registered texture once, with its first frame, not with every
        // frame.
        tell = ptr && !disp.texture_told;
        if (tell) disp.texture_told = true;
      }
      if (ptr) {
        auto* tex = reinterpret_cast<kr_pixelbuffer_texture*>(ptr);
        if (tex->on_frame)
          tex->on_frame(tex->self, disp.buf.data(), disp.painter->width(), disp.painter->height(),
                        disp.painter->width() * 4);
        std::shared_ptr<SessionSink> sink;
        {
          std::lock_guard lock(m_);
          ++frames_announced_;
          if (!closing_) sink = sink_;
        }
        // texture_m_ is still held here, so the sink must not register a texture from inside this
        // call.
        if (tell && sink) sink->texture(d, false);
        return true;
      }
    }
    std::shared_ptr<SessionSink> sink;
    {
      std::lock_guard lock(m_);
      if (closing_) return false;
      // Set before the sink is called: the UI may ask for the pixels at once, and rgba() gives
      // null for a frame that is not announced.
      disp.announced = true;
      ++frames_announced_;
      sink = sink_;
    }
    if (sink) sink->rgba(d);
    return false;
  }

  const EngineConfig& config_;
  Scenario scenario_;
  std::string sid_;
  AddOptions opts_;
  std::function<void(const std::string&)> on_connected_;

  std::mutex texture_m_;  // held while the core draws into a texture; taken before m_
  std::mutex m_;
  std::condition_variable cv_;
  std::shared_ptr<SessionSink> sink_;
  // Whether it is joinable tells start() if the session is already playing.
  std::thread thread_;
  // Set once by stop() and never cleared, so a stopped session cannot be played again.
  bool closing_ = false;
  bool started_ = false;
  bool reconnect_ = false;
  struct Login {
    std::string os_username, os_password, password;
    bool remember = false;
  };
  // Requests from the UI, empty when there is nothing for the thread to take.
  std::optional<Login> pending_login_;
  std::optional<std::string> pending_code_;
  std::vector<Display> disp_;
  ordered_json additions_ = ordered_json::object();  // platform additions as they are now
  // Indices into disp_; the first one is reported as the current display.
  std::vector<int> shown_;
  uint64_t counter_ = 0;
  // The last screenshot's BGRA pixels; empty means there is none to save.
  std::vector<uint8_t> shot_;
  int shot_w_ = 0, shot_h_ = 0;
  // Counts frames drawn into textures too, though those are not announced.
  uint64_t frames_announced_ = 0;
  uint64_t refreshes_ = 0;
  // Negative until the first mouse report.
  int mouse_x_ = -1, mouse_y_ = -1;
};

PeerEngine::PeerEngine(EngineConfig config) : config_(std::move(config)) {}

// The sessions refer to config_, so their threads are stopped while it still exists.
PeerEngine::~PeerEngine() { reset(); }

// Each session gets its copy when add() makes it, so sessions that exist already keep what they
// had, and those of add_existed() get none.
void PeerEngine::set_on_connected(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mutex_);
  on_connected_ = std::move(fn);
}

// The file is read anew for every session, so an edited scenario applies from the next add on. The
// id becomes part of a path; one with a slash or ".." is not looked up on disk. A missing file
// falls back to the built-in scenario quietly, one that does not parse with a line in the log.
Scenario PeerEngine::scenario_for(const std::string& peer_id) const {
  if (!config_.scenario_dir.empty() && !peer_id.empty() &&
      peer_id.find('/') == std::string::npos && peer_id.find("..") == std::string::npos) {
    std::ifstream in(config_.scenario_dir + "/" + peer_id + ".json");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      if (auto s = parse_scenario(peer_id, text.str(), &error)) return *s;
      std::cerr << "[core] scenario of " << peer_id << " ignored: " << error << std::endl;
    }
  }
  return builtin_scenario(peer_id);
}

// The shared pointer keeps the session alive for the caller even if close() removes it meanwhile,
// and mutex_ is free again before the session is called.
std::shared_ptr<Session> PeerEngine::find(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second;
}

// Replaces a session of the same id without posting "close" to the old one's sink. The returned
// text is empty, meaning no error.
std::string PeerEngine::add(const std::string& session_id, const std::string& peer_id,
                            const AddOptions& opts) {
  auto session = std::make_shared<Session>(config_, scenario_for(peer_id), session_id, opts, on_connected_);
  std::shared_ptr<Session> old;
  {
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[session_id];
    old = std::exchange(slot, session);
  }
  // Stopping joins a thread whose callbacks may call the engine, so it is done after mutex_ is
  // released.
  if (old) old->stop();
  return "";
}

size_t PeerEngine::sessions_count(const std::string& peer_id, int conn_type) {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [id, s] : sessions_) {
    // The first flag that is set decides: a session marked as both file transfer and camera counts
    // as kind 1.
    const AddOptions& o = s->options();
    // The UI's numbering: 0 desktop, 1 file transfer, 2 port forward, 4 terminal, 5 camera.
    const int kind = o.is_file_transfer ? 1 : o.is_view_camera ? 5 : o.is_port_forward ? 2 : o.is_terminal ? 4 : 0;
    if (s->scenario().peer_id == peer_id && kind == conn_type) ++n;
  }
  return n;
}

// For a further window on a peer that already has a session under some other id. The new session
// loads its own scenario and has its own thread, displays and frame counter; nothing is shared
// with the first. A non-empty return is the error text.
std::string PeerEngine::add_existed(const std::string& peer_id, const std::string& session_id,
                                    const std::vector<int32_t>& displays, bool is_view_camera) {
  std::lock_guard lock(mutex_);
  bool known = false;
  for (const auto& [id, s] : sessions_)
    if (s->scenario().peer_id == peer_id) known = true;
  if (!known) return "No connection to " + peer_id;
  if (sessions_.count(session_id)) return "Session " + session_id + " exists";
  AddOptions opts;
  opts.is_view_camera = is_view_camera;
  auto session = std::make_shared<Session>(config_, scenario_for(peer_id), session_id, opts);
  (void)displays;  // the displays arrive again with the stream
  sessions_[session_id] = session;
  return "";
}

// An unknown session id is added on the spot with default options, so a stream may come without an
// add() before it.
void PeerEngine::start(const std::string& session_id, const std::string& peer_id,
                       std::shared_ptr<SessionSink> sink, std::optional<std::vector<int32_t>> displays) {
  auto session = find(session_id);
  if (!session) {
    add(session_id, peer_id, {});
    session = find(session_id);
  }
  session->start(std::move(sink), std::move(displays));
}

// The map is emptied under the lock and the threads are joined outside it. No sink gets a "close"
// or an end.
void PeerEngine::reset() {
  std::map<std::string, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (auto& [id, s] : sessions) s->stop();
}

// Removing the session first means later calls no longer find it. An unknown id is ignored, so
// closing twice does no harm.
void PeerEngine::close(const std::string& session_id, bool post_close) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    session = it->second;
    sessions_.erase(it);
  }
  auto sink = session->stop();
  // The thread is joined and post_events() refuses after closing, so the peer posts nothing behind
  // this "close". A session that was never started has no sink and ends silently.
  if (sink && post_close) {
    sink->event("close");
    sink->end();
  }
}

// This and the forwarding calls below treat an unknown session id as nothing to do: they return 0,
// null or an error text, or just ignore the call.
size_t PeerEngine::rgba_size(const std::string& sid, int d) {
  auto s = find(sid);
  return s ? s->rgba_size(d) : 0;
}
// The pointer is only good while the session exists, since the buffer goes with it.
const uint8_t* PeerEngine::rgba(const std::string& sid, int d) {
  auto s = find(sid);
  return s ? s->rgba(d) : nullptr;
}
void PeerEngine::next_rgba(const std::string& sid, int d) {
  if (auto s = find(sid)) s->next_rgba(d);
}
void PeerEngine::register_pixelbuffer_texture(const std::string& sid, int d, uintptr_t ptr) {
  if (auto s = find(sid)) s->register_texture(d, ptr);
}
void PeerEngine::refresh(const std::string& sid, int d) {
  if (auto s = find(sid)) s->refresh(d);
}
void PeerEngine::switch_display(const std::string& sid, const std::vector<int32_t>& displays) {
  if (auto s = find(sid)) s->switch_display(displays);
}
void PeerEngine::login(const std::string& sid, const std::string& os_username, const std::string& os_password,
                       const std::string& password, bool remember) {
  if (auto s = find(sid)) s->login(os_username, os_password, password, remember);
}
void PeerEngine::send_2fa(const std::string& sid, const std::string& code) {
  if (auto s = find(sid)) s->send_2fa(code);
}
void PeerEngine::reconnect(const std::string& sid, bool) {
  if (auto s = find(sid)) s->reconnect();
}
void PeerEngine::mouse(const std::string& sid, int x, int y) {
  if (auto s = find(sid)) s->mouse(x, y);
}
void PeerEngine::take_screenshot(const std::string& sid, int d) {
  if (auto s = find(sid)) s->screenshot(d);
}
void PeerEngine::change_resolution(const std::string& sid, int d, int width, int height) {
  if (auto s = find(sid)) s->change_resolution(d, width, height);
}
void PeerEngine::toggle_virtual_display(const std::string& sid, int index, bool on) {
  if (auto s = find(sid)) s->toggle_virtual_display(index, on);
}
std::string PeerEngine::handle_screenshot(const std::string& sid, const std::string& action) {
  auto s = find(sid);
  if (!s) return "No such session";
  return s->handle_screenshot(action);
}
// A copy of the scenario as it was loaded; later changes of resolution or virtual displays are not
// in it.
std::optional<Scenario> PeerEngine::session_scenario(const std::string& sid) {
  auto s = find(sid);
  if (!s) return std::nullopt;
  return s->scenario();
}
bool PeerEngine::has_session(const std::string& sid) { return find(sid) != nullptr; }
uint64_t PeerEngine::frames_announced(const std::string& sid) {
  auto s = find(sid);
  return s ? s->frames_announced() : 0;
}
// Sessions that were added but not started count as well.
size_t PeerEngine::session_count() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace standin::peers
