/*
 * Plays the macOS input, keyboard layout, display, event tap and application calls in memory. One
 * SimulatedPlatform serves the five interfaces returned at the end, so a change made through one
 * is seen by the scripting methods of the same object. Those methods set up displays, failures and
 * input and read back what was asked; many interface calls also write a trace entry, before they
 * report a scripted failure. mutex_ guards the state, and callbacks run after it is released, so
 * they may call back in. A tap gets events once its source is created and added, while it is
 * enabled.
 */
#include "platform/macos/simulated.h"

#include <algorithm>

#include "platform/macos/trace.h"

namespace platform {
namespace {

// Evenly spaced values from 0 to 1: n = 5 gives 0, 0.25, 0.5, 0.75, 1. A single entry is 1, which
// avoids a division by zero.
std::vector<float> ramp(std::uint32_t n) {
  std::vector<float> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 1.0f;
  return v;
}

float max_of(const float* values, std::uint32_t n) {
  float m = 0;
  for (std::uint32_t i = 0; i < n; ++i) m = std::max(m, values[i]);
  return m;
}

std::int32_t source_state(const CgEventSource* source) {
  // A null source is allowed and counts as the private state.
  return source ? source->state_id : cg::kSourceStatePrivate;
}

CgEventRef new_event(const CgEventSource* source, std::uint32_t type) {
  auto e = std::make_unique<CgEvent>();
  e->type = type;
  e->set_integer_field(cg::kFieldSourceStateId, source_state(source));
  return e;
}

SimulatedPlatform*& current() {
  // Callers get the pointer itself by reference to read or replace it, and hold current_mutex
  // while doing so.
  static SimulatedPlatform* p = nullptr;
  return p;
}
std::mutex& current_mutex() {
  // Not destroyed at exit, so late calls can still lock it.
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

SimulatedPlatform::SimulatedPlatform() = default;

// ---------------------------------------------------------------- scripting: displays

SimDisplay& SimulatedPlatform::add_display(std::uint32_t id, std::optional<std::string> uuid,
                                           std::uint32_t capacity) {
  std::lock_guard lock(mutex_);
  SimDisplay d;
  d.id = id;
  d.uuid = std::move(uuid);
  d.capacity = capacity;
  // Live and profile tables start as the same ramp, so restoring an untouched display changes
  // nothing.
  d.red = d.green = d.blue = ramp(capacity);
  d.profile_red = d.profile_green = d.profile_blue = d.red;
  displays_.push_back(std::move(d));
  // The reference is used after the lock is gone: changes made through it are not covered by
  // mutex_, so make them while no other thread uses the simulation.
  return displays_.back();
}

void SimulatedPlatform::remove_display(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Ends the life of pointers that display() gave out for this id.
  std::erase_if(displays_, [&](const SimDisplay& d) { return d.id == id; });
}

SimDisplay* SimulatedPlatform::display(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (auto& d : displays_)
    if (d.id == id) return &d;
  return nullptr;
}

// Puts back the profile tables by display id, without the trace entry and counter that
// restore_color_sync_settings leaves.
void SimulatedPlatform::reset_gamma(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (auto& d : displays_) {
    if (d.id != id) continue;
    d.red = d.profile_red;
    d.green = d.profile_green;
    d.blue = d.profile_blue;
  }
}

void SimulatedPlatform::set_own_gamma(std::uint32_t id, std::vector<float> red,
                                      std::vector<float> green, std::vector<float> blue) {
  std::lock_guard lock(mutex_);
  for (auto& d : displays_) {
    if (d.id != id) continue;
    // Assigned right to left: the profile takes over the buffer and the live table copies it, so a
    // later restore returns to these values.
    d.red = d.profile_red = std::move(red);
    d.green = d.profile_green = std::move(green);
    d.blue = d.profile_blue = std::move(blue);
  }
}

bool SimulatedPlatform::is_blacked_out(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (auto& d : displays_) {
    if (d.id != id) continue;
    auto zero = [](const std::vector<float>& v) {
      // An empty table would satisfy all_of, so it is ruled out first. The comparison is exact: a
      // sample of 0.001 means the display is not black.
      return !v.empty() && std::all_of(v.begin(), v.end(), [](float f) { return f == 0.0f; });
    };
    return zero(d.red) && zero(d.green) && zero(d.blue);
  }
  return false;
}

void SimulatedPlatform::fire_reconfiguration(std::uint32_t id, std::uint32_t flags) {
  std::vector<std::pair<DisplayReconfigurationFn, void*>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy so that a callback may register or remove callbacks without blocking on
    // mutex_. One removed during the round is still called.
    callbacks = reconfig_callbacks_;
  }
  for (auto& [fn, user] : callbacks) fn(id, flags, user);
}

std::size_t SimulatedPlatform::reconfiguration_callback_count() {
  std::lock_guard lock(mutex_);
  return reconfig_callbacks_.size();
}

int SimulatedPlatform::color_sync_restores() {
  std::lock_guard lock(mutex_);
  return color_sync_restores_;
}

void SimulatedPlatform::set_display_list_error(std::int32_t error) {
  std::lock_guard lock(mutex_);
  // Nonzero makes online_display_list fail with this code; 0 ends the failure.
  list_error_ = error;
}

// ---------------------------------------------------------------- scripting: taps

void SimulatedPlatform::fail_tap_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_tap_ = fail;
}

std::size_t SimulatedPlatform::live_tap_count() {
  std::lock_guard lock(mutex_);
  return taps_.size();
}

std::optional<SimTap> SimulatedPlatform::tap(EventTapId id) {
  std::lock_guard lock(mutex_);
  auto it = taps_.find(id);
  if (it == taps_.end()) return std::nullopt;
  return it->second;
}

// Passes the event through the taps as a chain and returns what is left of it, or nullopt once a
// tap swallows it. The list is copied first, so a tap disabled by an earlier callback still sees
// this event.
std::optional<CgEvent> SimulatedPlatform::deliver(CgEvent event) {
  std::vector<SimTap> active;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, t] : taps_)
      if (t.enabled && t.source_in_run_loop) active.push_back(t);
  }
  for (auto& t : active) {
    // Bit number equals event type: type 10 needs mask bit 0x400. Shifting a 64-bit value by 64 or
    // more is undefined, so such types skip the taps.
    if (event.type >= 64 || !(t.mask & (std::uint64_t{1} << event.type))) continue;
    CgEvent* out = t.fn(nullptr, event.type, &event, t.user_info);
    if (!out) return std::nullopt;
    // A tap may edit the event in place or return another, which is copied; later taps see the
    // result, and its new type is what their masks are tested against.
    if (out != &event) event = *out;
  }
  return event;
}

void SimulatedPlatform::disable_taps(std::uint32_t reason_type) {
  std::vector<SimTap> disabled;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, t] : taps_) {
      if (!t.enabled) continue;
      t.enabled = false;
      disabled.push_back(t);
    }
  }
  // The notice goes out regardless of the mask, and the return value is ignored. With the lock
  // released, the callback can call enable_tap to switch itself on again.
  for (auto& t : disabled) {
    CgEvent note;
    note.type = reason_type;
    t.fn(nullptr, reason_type, &note, t.user_info);
  }
}

// ---------------------------------------------------------------- scripting: input

void SimulatedPlatform::fail_source_creation(std::int32_t state, bool fail) {
  std::lock_guard lock(mutex_);
  fail_source_[state] = fail;
}

void SimulatedPlatform::fail_event_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_event_ = fail;
}

void SimulatedPlatform::set_pointer_location(CgPoint p) {
  std::lock_guard lock(mutex_);
  pointer_ = p;
}

// Same order as posted_taps, so equal indexes describe the same post.
std::vector<CgEvent> SimulatedPlatform::posted_events() {
  std::lock_guard lock(mutex_);
  std::vector<CgEvent> out;
  for (auto& [tap, e] : posted_) out.push_back(e);
  return out;
}

std::vector<std::uint32_t> SimulatedPlatform::posted_taps() {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> out;
  for (auto& [tap, e] : posted_) out.push_back(tap);
  return out;
}

void SimulatedPlatform::clear_posted() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

void SimulatedPlatform::set_keyboard_input_source(std::optional<InputSource> s) {
  std::lock_guard lock(mutex_);
  keyboard_source_ = std::move(s);
}
void SimulatedPlatform::set_keyboard_layout_input_source(std::optional<InputSource> s) {
  std::lock_guard lock(mutex_);
  layout_source_ = std::move(s);
}
void SimulatedPlatform::set_ascii_capable_input_source(std::optional<InputSource> s) {
  std::lock_guard lock(mutex_);
  ascii_source_ = std::move(s);
}
int SimulatedPlatform::translate_calls() {
  std::lock_guard lock(mutex_);
  return translate_calls_;
}

std::shared_ptr<KeyLayoutData> SimulatedPlatform::us_layout() {
  // Pairs are character, then key code; the layout is keyed by the code, so 'c' ends up as
  // keys[0x08] = "c". Codes not listed translate to empty text.
  static const std::pair<char16_t, std::uint16_t> rows[] = {
      {u'a', 0x00}, {u's', 0x01}, {u'd', 0x02}, {u'f', 0x03}, {u'h', 0x04}, {u'g', 0x05},
      {u'z', 0x06}, {u'x', 0x07}, {u'c', 0x08}, {u'v', 0x09}, {u'b', 0x0B}, {u'q', 0x0C},
      {u'w', 0x0D}, {u'e', 0x0E}, {u'r', 0x0F}, {u'y', 0x10}, {u't', 0x11}, {u'1', 0x12},
      {u'2', 0x13}, {u'3', 0x14}, {u'4', 0x15}, {u'6', 0x16}, {u'5', 0x17}, {u'=', 0x18},
      {u'9', 0x19}, {u'7', 0x1A}, {u'-', 0x1B}, {u'8', 0x1C}, {u'0', 0x1D}, {u']', 0x1E},
      {u'o', 0x1F}, {u'u', 0x20}, {u'[', 0x21}, {u'i', 0x22}, {u'p', 0x23}, {u'\r', 0x24},
      {u'l', 0x25}, {u'j', 0x26}, {u'\'', 0x27}, {u'k', 0x28}, {u';', 0x29}, {u'\\', 0x2A},
      {u',', 0x2B}, {u'/', 0x2C}, {u'n', 0x2D}, {u'm', 0x2E}, {u'.', 0x2F}, {u'\t', 0x30},
      {u' ', 0x31}, {u'`', 0x32}};
  auto layout = std::make_shared<KeyLayoutData>();
  for (auto [c, code] : rows) layout->keys[code] = std::u16string(1, c);
  return layout;
}

void SimulatedPlatform::set_ns_event_class(bool present) {
  std::lock_guard lock(mutex_);
  ns_event_ = present;
}
void SimulatedPlatform::set_double_click_interval(double seconds) {
  std::lock_guard lock(mutex_);
  double_click_ = seconds;
}
// While a text is set, double_click_interval throws it; nullopt restores the number.
void SimulatedPlatform::throw_on_double_click_interval(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  runtime_exception_ = std::move(description);
}
void SimulatedPlatform::fail_launch(bool fail) {
  std::lock_guard lock(mutex_);
  fail_launch_ = fail;
}
int SimulatedPlatform::terminate_requests() {
  std::lock_guard lock(mutex_);
  return terminates_;
}
std::vector<std::vector<std::string>> SimulatedPlatform::launches() {
  std::lock_guard lock(mutex_);
  return launches_;
}

// ---------------------------------------------------------------- InputEvents

CgEventSourceRef SimulatedPlatform::create_source(std::int32_t state) {
  std::lock_guard lock(mutex_);
  // A state not scripted before is added as false, so creation succeeds by default.
  bool fail = fail_source_[state];
  trace_record(TraceEntry("event_source_create").num("state", state).flag("ok", !fail));
  if (fail) return nullptr;
  auto s = std::make_shared<CgEventSource>();
  s->state_id = state;
  return s;
}

CgEventRef SimulatedPlatform::create_keyboard_event(const CgEventSource* source,
                                                    std::uint16_t code, bool key_down) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("keyboard_event_create").unum("code", code).flag("down", key_down)
                   .flag("ok", !fail_event_));
  // One switch, fail_event_, covers the keyboard, mouse, scroll and plain event calls; the attempt
  // is traced with ok false before null is returned.
  if (fail_event_) return nullptr;
  auto e = new_event(source, key_down ? cg::kKeyDown : cg::kKeyUp);
  e->keycode = code;
  return e;
}

CgEventRef SimulatedPlatform::create_mouse_event(const CgEventSource* source, std::uint32_t type,
                                                 CgPoint location, std::uint32_t button) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("mouse_event_create").unum("type", type).real("x", location.x)
                   .real("y", location.y).unum("button", button).flag("ok", !fail_event_));
  if (fail_event_) return nullptr;
  auto e = new_event(source, type);
  e->location = location;
  e->mouse_button = button;
  return e;
}

CgEventRef SimulatedPlatform::create_scroll_wheel_event(const CgEventSource* source,
                                                        std::uint32_t units,
                                                        std::uint32_t wheel_count,
                                                        std::int32_t w1, std::int32_t w2,
                                                        std::int32_t w3) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("scroll_event_create").unum("units", units).unum("wheels", wheel_count)
                   .num("w1", w1).num("w2", w2).num("w3", w3).flag("ok", !fail_event_));
  if (fail_event_) return nullptr;
  auto e = new_event(source, cg::kScrollWheel);
  e->scroll_units = units;
  e->wheel_count = wheel_count;
  // The three values are stored whatever wheel_count says, so a reader has to apply the count
  // itself.
  e->wheel[0] = w1;
  e->wheel[1] = w2;
  e->wheel[2] = w3;
  return e;
}

CgEventRef SimulatedPlatform::create_event(const CgEventSource* source) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("event_create").flag("ok", !fail_event_));
  if (fail_event_) return nullptr;
  auto e = new_event(source, cg::kNull);
  // Takes the scripted pointer position, so create_event followed by event_location tells where
  // the pointer is.
  e->location = pointer_;
  return e;
}

CgPoint SimulatedPlatform::event_location(const CgEvent& event) { return event.location; }

void SimulatedPlatform::post(std::uint32_t tap, const CgEvent& event) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("event_post").unum("tap", tap).unum("type", event.type)
                   .unum("code", event.keycode).unum("flags", event.flags)
                   .num("user_data", event.integer_field(cg::kFieldSourceUserData))
                   .real("x", event.location.x).real("y", event.location.y));
  // Keeps a copy for posted_events. Posting does not run deliver, so taps do not see the event,
  // and pointer_ stays where it was.
  posted_.emplace_back(tap, event);
}

// ---------------------------------------------------------------- TextInputSources

std::optional<InputSource> SimulatedPlatform::current_keyboard_input_source() {
  std::lock_guard lock(mutex_);
  return keyboard_source_;
}
std::optional<InputSource> SimulatedPlatform::current_keyboard_layout_input_source() {
  std::lock_guard lock(mutex_);
  return layout_source_;
}
std::optional<InputSource> SimulatedPlatform::current_ascii_capable_keyboard_layout_input_source() {
  std::lock_guard lock(mutex_);
  return ascii_source_;
}
std::uint32_t SimulatedPlatform::keyboard_type() { return 40; }

// Looks up the code alone: the four unnamed arguments change nothing, and no dead key is left
// pending. An unknown code also returns 0, with empty text; max_length counts UTF-16 units.
std::int32_t SimulatedPlatform::key_translate(const KeyLayoutData& layout, std::uint16_t code,
                                              std::uint16_t, std::uint32_t, std::uint32_t,
                                              std::uint32_t, std::uint32_t* dead_key_state,
                                              std::size_t max_length, std::u16string& out) {
  std::lock_guard lock(mutex_);
  ++translate_calls_;
  if (dead_key_state) *dead_key_state = 0;
  out.clear();
  auto it = layout.keys.find(code);
  if (it != layout.keys.end()) out = it->second.substr(0, max_length);
  return 0;
}

// ---------------------------------------------------------------- Displays

std::int32_t SimulatedPlatform::online_display_list(std::uint32_t max, std::uint32_t* ids,
                                                    std::uint32_t* count) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("display_list").unum("max", max).flag("ids", ids != nullptr));
  if (list_error_) return list_error_;
  auto n = static_cast<std::uint32_t>(displays_.size());
  // With null ids the count is the full number of displays, for sizing a buffer. With a buffer it
  // is what was written: 3 displays and max 2 give two ids and count 2.
  if (ids) {
    n = std::min(n, max);
    auto it = displays_.begin();
    for (std::uint32_t i = 0; i < n; ++i, ++it) ids[i] = it->id;
  }
  if (count) *count = n;
  return cg::kErrorSuccess;
}

// nullopt stands both for an unknown id and for a display without a uuid.
std::optional<std::string> SimulatedPlatform::display_uuid_string(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (auto& d : displays_)
    if (d.id == id) return d.uuid;
  return std::nullopt;
}

std::uint32_t SimulatedPlatform::gamma_table_capacity(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  for (auto& d : displays_)
    if (d.id == id) return d.capacity;
  return 0;
}

std::int32_t SimulatedPlatform::get_transfer_by_table(std::uint32_t id, std::uint32_t capacity,
                                                      float* red, float* green, float* blue,
                                                      std::uint32_t* sample_count) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("gamma_get").unum("display", id).unum("capacity", capacity));
  for (auto& d : displays_) {
    if (d.id != id) continue;
    if (d.get_error) return d.get_error;
    // Samples are cut, not rescaled: capacity 100 on 256-entry tables copies the first 100. The
    // count comes from red alone, so green and blue must be at least as long.
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, d.red.size()));
    std::copy_n(d.red.begin(), n, red);
    std::copy_n(d.green.begin(), n, green);
    std::copy_n(d.blue.begin(), n, blue);
    if (sample_count) *sample_count = n;
    return cg::kErrorSuccess;
  }
  return cg::kErrorIllegalArgument;
}

std::int32_t SimulatedPlatform::set_transfer_by_table(std::uint32_t id, std::uint32_t size,
                                                      const float* red, const float* green,
                                                      const float* blue) {
  std::lock_guard lock(mutex_);
  // Worked out before the lookup because the trace line for an unknown display carries it as well.
  float top = std::max({max_of(red, size), max_of(green, size), max_of(blue, size)});
  for (auto& d : displays_) {
    if (d.id != id) continue;
    trace_record(TraceEntry("gamma_set").unum("display", id).unum("size", size).real("max", top)
                     .num("error", d.set_error));
    if (d.set_error) return d.set_error;
    // The live tables take the length of the caller's data, whatever the capacity; the profile
    // tables stay, which lets a restore undo this.
    d.red.assign(red, red + size);
    d.green.assign(green, green + size);
    d.blue.assign(blue, blue + size);
    return cg::kErrorSuccess;
  }
  trace_record(TraceEntry("gamma_set").unum("display", id).unum("size", size).real("max", top)
                   .num("error", cg::kErrorIllegalArgument));
  return cg::kErrorIllegalArgument;
}

void SimulatedPlatform::restore_color_sync_settings() {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("color_sync_restore"));
  ++color_sync_restores_;
  for (auto& d : displays_) {
    d.red = d.profile_red;
    d.green = d.profile_green;
    d.blue = d.profile_blue;
  }
}

std::int32_t SimulatedPlatform::register_reconfiguration_callback(DisplayReconfigurationFn fn,
                                                                  void* user) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("reconfiguration_callback_register"));
  // Pairs are not checked for duplicates: one registered twice is called twice and needs two
  // removals.
  reconfig_callbacks_.emplace_back(fn, user);
  return cg::kErrorSuccess;
}

std::int32_t SimulatedPlatform::remove_reconfiguration_callback(DisplayReconfigurationFn fn,
                                                                void* user) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("reconfiguration_callback_remove"));
  // Function and user pointer must both match the registration.
  auto it = std::find(reconfig_callbacks_.begin(), reconfig_callbacks_.end(), std::make_pair(fn, user));
  if (it == reconfig_callbacks_.end()) return cg::kErrorIllegalArgument;
  reconfig_callbacks_.erase(it);
  return cg::kErrorSuccess;
}

// ---------------------------------------------------------------- EventTaps

EventTapId SimulatedPlatform::create_tap(std::uint32_t location, std::uint32_t placement,
                                         std::uint32_t options, std::uint64_t mask,
                                         EventTapFn fn, void* user) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("event_tap_create").unum("location", location)
                   .unum("placement", placement).unum("options", options).unum("mask", mask)
                   .flag("ok", !fail_tap_));
  if (fail_tap_) return 0;
  // Taps and run loop sources draw from one counter, so their ids do not overlap.
  EventTapId id = next_id_++;
  SimTap t;
  // location, placement and options go to the trace only; deliver does not consider them.
  t.mask = mask;
  t.fn = fn;
  t.user_info = user;
  taps_[id] = t;
  return id;
}

RunLoopSourceId SimulatedPlatform::create_run_loop_source(EventTapId tap, std::int64_t order) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("run_loop_source_create").unum("tap", tap).num("order", order));
  auto it = taps_.find(tap);
  if (it == taps_.end()) return 0;
  RunLoopSourceId id = next_id_++;
  // The link is stored both ways: source to tap for the run loop calls, tap to source in the
  // SimTap.
  sources_[id] = tap;
  it->second.source = id;
  return id;
}

void SimulatedPlatform::add_source_to_main_run_loop(RunLoopSourceId source) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("run_loop_source_add").unum("source", source));
  auto s = sources_.find(source);
  if (s == sources_.end()) return;
  // The flag sits on the tap, and deliver needs it along with enabled. An id whose tap was
  // released is passed over.
  if (auto t = taps_.find(s->second); t != taps_.end()) t->second.source_in_run_loop = true;
}

void SimulatedPlatform::remove_source_from_main_run_loop(RunLoopSourceId source) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("run_loop_source_remove").unum("source", source));
  auto s = sources_.find(source);
  if (s == sources_.end()) return;
  if (auto t = taps_.find(s->second); t != taps_.end()) t->second.source_in_run_loop = false;
}

void SimulatedPlatform::enable_tap(EventTapId tap, bool enable) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("event_tap_enable").unum("tap", tap).flag("enable", enable));
  if (auto t = taps_.find(tap); t != taps_.end()) t->second.enabled = enable;
}

void SimulatedPlatform::release_tap(EventTapId tap) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("event_tap_release").unum("tap", tap));
  // The entry in sources_ stays until release_source; run loop calls on it then find no tap and do
  // nothing more.
  taps_.erase(tap);
}

void SimulatedPlatform::release_source(RunLoopSourceId source) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("run_loop_source_release").unum("source", source));
  // Take the source out of the run loop first: after this its id leads nowhere, while the tap
  // keeps source_in_run_loop and would still get events.
  sources_.erase(source);
}

// ---------------------------------------------------------------- AppRuntime

bool SimulatedPlatform::class_exists(std::string_view name) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("class_lookup").str("name", name));
  // NSEvent is the one class known here, and set_ns_event_class can hide it.
  return name == "NSEvent" && ns_event_;
}

double SimulatedPlatform::double_click_interval() {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("double_click_interval"));
  if (runtime_exception_) throw RuntimeException(*runtime_exception_);
  return double_click_;
}

void SimulatedPlatform::terminate_application() {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("application_terminate"));
  ++terminates_;
}

bool SimulatedPlatform::launch(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  trace_record(TraceEntry("launch").str("program", program).strs("args", args)
                   .flag("ok", !fail_launch_));
  if (fail_launch_) return false;
  // Nothing is started: program and arguments are kept as one list, program first. A failed launch
  // shows in the trace but not in launches().
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  launches_.push_back(std::move(all));
  return true;
}

// ---------------------------------------------------------------- selection

SimulatedPlatform& simulated_platform() {
  std::lock_guard lock(current_mutex());
  if (!current()) {
    // First use sets up display 1 and a US layout for the three input source queries. The pointer
    // is stored last, once the setup is complete.
    auto* p = new SimulatedPlatform;
    p->add_display(1, "6F1D7C2A-0B4E-4C55-9A1E-3D2B8F6A0C11");
    InputSource us{"com.apple.keylayout.US", SimulatedPlatform::us_layout()};
    p->set_keyboard_input_source(us);
    p->set_keyboard_layout_input_source(us);
    p->set_ascii_capable_input_source(us);
    current() = p;
  }
  return *current();
}

SimulatedPlatform& install_simulated_platform() {
  std::lock_guard lock(current_mutex());
  // The old simulation stays alive (and reachable): callers may still hold references.
  static auto* retired = new std::vector<SimulatedPlatform*>;
  if (current()) retired->push_back(current());
  // Nothing is added here, in contrast to simulated_platform: displays and input sources are up to
  // the caller.
  current() = new SimulatedPlatform;
  return *current();
}

// The current simulation is looked up at each call, so a reference kept from before
// install_simulated_platform still leads to the old one.
InputEvents& input_events() { return simulated_platform(); }
TextInputSources& text_input_sources() { return simulated_platform(); }
Displays& displays() { return simulated_platform(); }
EventTaps& event_taps() { return simulated_platform(); }
AppRuntime& app_runtime() { return simulated_platform(); }

}  // namespace platform
