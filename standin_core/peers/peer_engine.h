// Simulated peers of the stand-in core: one thread per started session that plays a
// scripted peer (chosen by peer id, or by a scenario file) and paints BGRA frames.
//
// The engine knows nothing of ports or wire messages: the core's session hook gives it a
// SessionSink per started stream and forwards the session calls to it. Every method is
// safe to call from any thread; none waits for the UI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scenario.h"

struct kr_pixelbuffer_texture;

namespace standin::peers {

// Where a session's stream items go (the core turns them into wire messages).
class SessionSink {
 public:
  virtual ~SessionSink() = default;
  virtual void event(const std::string& text) = 0;  // a JSON session event, or "close"
  virtual void rgba(int display) = 0;               // a frame of the display is ready
  virtual void texture(int display, bool gpu) = 0;  // the display is drawn into a texture
  virtual void end() = 0;                           // end of the stream
};

struct AddOptions {
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_port_forward = false;
  bool is_rdp = false;
  bool is_terminal = false;
  std::string switch_uuid;
  bool force_relay = false;
  std::string password;
  bool is_shared_password = false;
  std::optional<std::string> conn_token;
};

struct EngineConfig {
  double fps = 10;                  // 0: as fast as the UI releases frames
  int first_frame_delay_ms = 0;
  std::string scenario_dir;         // <dir>/<peer id>.json overrides the built-in peers
  bool use_texture_render = false;  // draw into registered pixel-buffer textures

  // KR_STANDIN_FPS, KR_STANDIN_FIRST_FRAME_DELAY_MS, KR_STANDIN_SCENARIO_DIR,
  // KR_STANDIN_TEXTURE_RENDER ("1"/"Y").
  static EngineConfig from_env();
};

class Session;

class PeerEngine {
 public:
  explicit PeerEngine(EngineConfig config = EngineConfig::from_env());
  ~PeerEngine();
  PeerEngine(const PeerEngine&) = delete;
  PeerEngine& operator=(const PeerEngine&) = delete;

  const EngineConfig& config() const { return config_; }

  // session_add_sync: registers the session; the result text is "" (the UI ignores it).
  std::string add(const std::string& session_id, const std::string& peer_id, const AddOptions& opts);
  // session_add_existed_sync: a second session id on the connection of an added session
  // with that peer; "" on success, else an error text.
  std::string add_existed(const std::string& peer_id, const std::string& session_id,
                          const std::vector<int32_t>& displays, bool is_view_camera);
  // session_start / session_start_with_displays. A session that was never added is added
  // on the fly (a tab moved to a new window reuses a known id; unknown ids still play).
  void start(const std::string& session_id, const std::string& peer_id,
             std::shared_ptr<SessionSink> sink,
             std::optional<std::vector<int32_t>> displays = std::nullopt);
  // session_close: stops the peer, forgets the session and, with post_close, posts
  // "close" and ends the stream (the core's own close path posts them itself).
  void close(const std::string& session_id, bool post_close = true);
  // Stops every session without posting anything.
  void reset();

  // Frames. rgba_size is the byte size of the announced frame (0 when none is announced);
  // rgba gives its bytes (valid until next_rgba); next_rgba hands it back.
  size_t rgba_size(const std::string& session_id, int display);
  const uint8_t* rgba(const std::string& session_id, int display);
  void next_rgba(const std::string& session_id, int display);
  void register_pixelbuffer_texture(const std::string& session_id, int display, uintptr_t ptr);
  void refresh(const std::string& session_id, int display);
  void switch_display(const std::string& session_id, const std::vector<int32_t>& displays);

  // Log-in and input.
  void login(const std::string& session_id, const std::string& os_username,
             const std::string& os_password, const std::string& password, bool remember);
  // session_send2fa: the code the peer waits for.
  void send_2fa(const std::string& session_id, const std::string& code);
  void reconnect(const std::string& session_id, bool force_relay);
  void mouse(const std::string& session_id, int x, int y);
  void take_screenshot(const std::string& session_id, int display);
  std::string handle_screenshot(const std::string& session_id, const std::string& action);
  // Display settings the peer answers with new display or peer information.
  void change_resolution(const std::string& session_id, int display, int width, int height);
  void toggle_virtual_display(const std::string& session_id, int index, bool on);
  // The scenario an added session plays; none for an unknown session.
  std::optional<Scenario> session_scenario(const std::string& session_id);

  // For tests and the control API.
  bool has_session(const std::string& session_id);
  uint64_t frames_announced(const std::string& session_id);
  size_t session_count();
  // peer_get_sessions_count: sessions of this peer and connection kind (the UI's numbering).
  size_t sessions_count(const std::string& peer_id, int conn_type);

  // The scenario a peer id plays (built-ins, or the scenario folder's file).
  Scenario scenario_for(const std::string& peer_id) const;

  // Called on the peer's thread once a file-transfer session's peer has told its information.
  void set_on_connected(std::function<void(const std::string& session_id)> fn);

 private:
  std::shared_ptr<Session> find(const std::string& session_id);

  EngineConfig config_;
  std::function<void(const std::string&)> on_connected_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace standin::peers
