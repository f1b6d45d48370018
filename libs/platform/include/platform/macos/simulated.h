// The simulated back-end of the macOS facilities: scriptable displays, layouts, tap,
// pointer and failures; every call is recorded in the trace. It serves the service on
// Linux and the tests.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/app_runtime.h"
#include "platform/macos/cg_events.h"
#include "platform/macos/displays.h"
#include "platform/macos/event_tap.h"
#include "platform/macos/text_input.h"

namespace platform {

struct SimDisplay {
  std::uint32_t id = 0;
  std::optional<std::string> uuid;
  std::uint32_t capacity = 256;
  // The current tables; a fresh display has an identity ramp of `capacity` samples.
  std::vector<float> red, green, blue;
  // What the ColorSync restore loads: the display's profile (at first the identity ramp).
  std::vector<float> profile_red, profile_green, profile_blue;
  std::int32_t get_error = 0;  // returned by every read of the tables when not 0
  std::int32_t set_error = 0;  // returned by every write of the tables when not 0
};

struct SimTap {
  std::uint64_t mask = 0;
  EventTapFn fn = nullptr;
  void* user_info = nullptr;
  bool enabled = false;
  RunLoopSourceId source = 0;
  bool source_in_run_loop = false;
};

class SimulatedPlatform : public InputEvents,
                          public TextInputSources,
                          public Displays,
                          public EventTaps,
                          public AppRuntime {
 public:
  SimulatedPlatform();

  // --- scripting: displays
  SimDisplay& add_display(std::uint32_t id, std::optional<std::string> uuid,
                          std::uint32_t capacity = 256);
  void remove_display(std::uint32_t id);
  SimDisplay* display(std::uint32_t id);
  // Loads the display's profile tables again, as the system does when it restores gamma.
  void reset_gamma(std::uint32_t id);
  // Gives the display its own tables, which are also what its profile restores.
  void set_own_gamma(std::uint32_t id, std::vector<float> red, std::vector<float> green,
                     std::vector<float> blue);
  bool is_blacked_out(std::uint32_t id);
  // Delivers a reconfiguration to every registered callback (outside the lock).
  void fire_reconfiguration(std::uint32_t id, std::uint32_t flags);
  std::size_t reconfiguration_callback_count();
  int color_sync_restores();
  void set_display_list_error(std::int32_t error);

  // --- scripting: event taps
  void fail_tap_creation(bool fail);
  std::size_t live_tap_count();
  std::optional<SimTap> tap(EventTapId id);
  // Offers an event to the taps of the main run loop as hardware would. Gives the event
  // that comes out, or none when a tap swallowed it.
  std::optional<CgEvent> deliver(CgEvent event);
  // The system disables every enabled tap and tells it with the given event type
  // (time-out or user input).
  void disable_taps(std::uint32_t reason_type);

  // --- scripting: input events and sources
  void fail_source_creation(std::int32_t state, bool fail);
  void fail_event_creation(bool fail);
  void set_pointer_location(CgPoint p);
  std::vector<CgEvent> posted_events();
  std::vector<std::uint32_t> posted_taps();
  void clear_posted();

  // --- scripting: text input
  // Each of the three current sources; none clears it.
  void set_keyboard_input_source(std::optional<InputSource> s);
  void set_keyboard_layout_input_source(std::optional<InputSource> s);
  void set_ascii_capable_input_source(std::optional<InputSource> s);
  int translate_calls();
  static std::shared_ptr<KeyLayoutData> us_layout();

  // --- scripting: object runtime and launcher
  void set_ns_event_class(bool present);
  void set_double_click_interval(double seconds);
  void throw_on_double_click_interval(std::optional<std::string> description);
  void fail_launch(bool fail);
  int terminate_requests();
  std::vector<std::vector<std::string>> launches();

  // --- InputEvents
  CgEventSourceRef create_source(std::int32_t state) override;
  CgEventRef create_keyboard_event(const CgEventSource* source, std::uint16_t code,
                                   bool key_down) override;
  CgEventRef create_mouse_event(const CgEventSource* source, std::uint32_t type,
                                CgPoint location, std::uint32_t button) override;
  CgEventRef create_scroll_wheel_event(const CgEventSource* source, std::uint32_t units,
                                       std::uint32_t wheel_count, std::int32_t wheel1,
                                       std::int32_t wheel2, std::int32_t wheel3) override;
  CgEventRef create_event(const CgEventSource* source) override;
  CgPoint event_location(const CgEvent& event) override;
  void post(std::uint32_t tap, const CgEvent& event) override;

  // --- TextInputSources
  std::optional<InputSource> current_keyboard_input_source() override;
  std::optional<InputSource> current_keyboard_layout_input_source() override;
  std::optional<InputSource> current_ascii_capable_keyboard_layout_input_source() override;
  std::uint32_t keyboard_type() override;
  std::int32_t key_translate(const KeyLayoutData& layout, std::uint16_t code,
                             std::uint16_t action, std::uint32_t modifier_state,
                             std::uint32_t keyboard_type, std::uint32_t options,
                             std::uint32_t* dead_key_state, std::size_t max_length,
                             std::u16string& out) override;

  // --- Displays
  std::int32_t online_display_list(std::uint32_t max, std::uint32_t* ids,
                                   std::uint32_t* count) override;
  std::optional<std::string> display_uuid_string(std::uint32_t display) override;
  std::uint32_t gamma_table_capacity(std::uint32_t display) override;
  std::int32_t get_transfer_by_table(std::uint32_t display, std::uint32_t capacity, float* red,
                                     float* green, float* blue,
                                     std::uint32_t* sample_count) override;
  std::int32_t set_transfer_by_table(std::uint32_t display, std::uint32_t size,
                                     const float* red, const float* green,
                                     const float* blue) override;
  void restore_color_sync_settings() override;
  std::int32_t register_reconfiguration_callback(DisplayReconfigurationFn fn,
                                                 void* user_info) override;
  std::int32_t remove_reconfiguration_callback(DisplayReconfigurationFn fn,
                                               void* user_info) override;

  // --- EventTaps
  EventTapId create_tap(std::uint32_t location, std::uint32_t placement, std::uint32_t options,
                        std::uint64_t mask, EventTapFn fn, void* user_info) override;
  RunLoopSourceId create_run_loop_source(EventTapId tap, std::int64_t order) override;
  void add_source_to_main_run_loop(RunLoopSourceId source) override;
  void remove_source_from_main_run_loop(RunLoopSourceId source) override;
  void enable_tap(EventTapId tap, bool enable) override;
  void release_tap(EventTapId tap) override;
  void release_source(RunLoopSourceId source) override;

  // --- AppRuntime
  bool class_exists(std::string_view name) override;
  double double_click_interval() override;
  void terminate_application() override;
  bool launch(const std::string& program, const std::vector<std::string>& args) override;

 private:
  std::mutex mutex_;
  std::list<SimDisplay> displays_;  // references stay valid as displays come and go
  std::int32_t list_error_ = 0;
  int color_sync_restores_ = 0;
  std::vector<std::pair<DisplayReconfigurationFn, void*>> reconfig_callbacks_;

  bool fail_tap_ = false;
  std::uint64_t next_id_ = 1;
  std::map<EventTapId, SimTap> taps_;
  std::map<RunLoopSourceId, EventTapId> sources_;

  std::map<std::int32_t, bool> fail_source_;
  bool fail_event_ = false;
  CgPoint pointer_;
  std::vector<std::pair<std::uint32_t, CgEvent>> posted_;

  std::optional<InputSource> keyboard_source_, layout_source_, ascii_source_;
  int translate_calls_ = 0;

  bool ns_event_ = true;
  double double_click_ = 0.5;
  std::optional<std::string> runtime_exception_;
  bool fail_launch_ = false;
  int terminates_ = 0;
  std::vector<std::vector<std::string>> launches_;
};

// The back-end in use; on Linux the simulated one, created on first use with one display
// (id 1) and the US layout.
SimulatedPlatform& simulated_platform();
// Replaces it with a fresh, empty simulation (no display, no layout) for a test.
SimulatedPlatform& install_simulated_platform();

}  // namespace platform
