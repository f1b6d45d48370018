/*
 * Remembers which keys are down and since when, and sends key-ups for those never released.
 * record_pressed_key fills the registry; release_pressed_keys takes out the entries that are due
 * and queues post_key_event for each on the main queue. Raw keys then go through the event
 * simulator, the others through the locked input simulator. The key-ups are merely queued when
 * release_pressed_keys returns, so the main queue must still run before the process ends.
 */
#include "close/key_release.h"

#include <atomic>
#include <mutex>

#include "platform/macos/main_queue.h"
#include "qzx_common/log.h"
#include "vollan/macos/event_simulator.h"
#include "vollan/macos/macos_impl.h"

namespace service {
namespace {

constexpr const char* kTarget = "libkestrune::server::input_service";

struct Registry {
  std::mutex mutex;
  std::unordered_map<PressedKey, std::uint64_t, PressedKeyHash> keys;  // key -> press (ms)
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// A key's number is its place in the list, counted from 1: 1 is Alt, 2 is Backspace, and 0 has no
// key. Inserting or moving an entry renumbers those after it. Alt appears twice on purpose of the
// numbering, at 1 and 45.
const std::unordered_map<std::uint32_t, vollan::Key>& control_key_table() {
  static const auto* table = [] {
    using K = vollan::Key;
    auto* t = new std::unordered_map<std::uint32_t, K>;
    t->reserve(75);
    const K order[] = {K::Alt,      K::Backspace, K::CapsLock,  K::Control,   K::Delete,
                       K::DownArrow, K::End,      K::Escape,    K::F1,        K::F10,
                       K::F11,      K::F12,       K::F2,        K::F3,        K::F4,
                       K::F5,       K::F6,        K::F7,        K::F8,        K::F9,
                       K::Home,     K::LeftArrow, K::Meta,      K::Option,    K::PageDown,
                       K::PageUp,   K::Return,    K::RightArrow, K::Shift,    K::Space,
                       K::Tab,      K::UpArrow,   K::Numpad0,   K::Numpad1,   K::Numpad2,
                       K::Numpad3,  K::Numpad4,   K::Numpad5,   K::Numpad6,   K::Numpad7,
                       K::Numpad8,  K::Numpad9,   K::Cancel,    K::Clear,     K::Alt,
                       K::Pause,    K::Kana,      K::Hangul,    K::Junja,     K::Final,
                       K::Hanja,    K::Kanji,     K::Convert,   K::Select,    K::Print,
                       K::Execute,  K::Snapshot,  K::Insert,    K::Help,      K::Sleep,
                       K::Separator, K::Scroll,   K::NumLock,   K::RWin,      K::Apps,
                       K::Multiply, K::Add,       K::Subtract,  K::Decimal,   K::Divide,
                       K::Equals,   K::NumpadEnter, K::RightShift, K::RightControl, K::RightAlt};
    static_assert(sizeof(order) / sizeof(order[0]) == 75);
    for (std::uint32_t i = 0; i < 75; ++i) (*t)[i + 1] = order[i];
    return t;
  }();
  return *table;
}

std::atomic<bool>& fixed_once() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

// Mixes in only the fields that belong to the tag. For a raw key the kind sits above the code, so
// kind 4 with code 0x35 gives 0x40035 before mixing.
std::size_t PressedKeyHash::operator()(const PressedKey& k) const noexcept {
  std::size_t h = static_cast<std::size_t>(k.tag);
  if (k.tag == PressedKey::Tag::Raw)
    h = h * 1000003u ^ (static_cast<std::size_t>(k.kind) << 16 | k.code);
  else
    h = h * 1000003u ^ std::hash<std::uint64_t>{}(k.value);
  return h;
}

std::optional<vollan::InputKey> control_key(std::uint32_t number) {
  auto& t = control_key_table();
  auto it = t.find(number);
  if (it == t.end()) return std::nullopt;
  return vollan::InputKey::of(it->second);
}

// One number holds two ranges: up to 9998 it is a control key number, and from 9999 on it is a
// code point plus 9999. So 10096 is 97, the letter 'a'. Surrogates and values above 0x10FFFF
// become the NUL character, whereas an unknown control number gives none.
std::optional<vollan::InputKey> key_of_code(std::uint64_t value) {
  if (value <= 9998) {
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return control_key(static_cast<std::uint32_t>(value));
  }
  std::uint64_t cp = value - 9999;
  bool valid = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  return vollan::InputKey::layout(valid ? static_cast<char32_t>(cp) : U'\0');
}

// A repeated press renews the time, so the timeout counts from the latest one. Releasing a key
// that is not recorded does nothing.
void record_pressed_key(const PressedKey& key, bool down) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (down)
    r.keys[key] = platform::monotonic_ms();
  else
    r.keys.erase(key);
}

std::vector<PressedKey> pressed_keys_snapshot() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<PressedKey> out;
  for (auto& [k, t] : r.keys) out.push_back(k);
  return out;
}

void release_pressed_keys(bool force) {
  // Works on a copy because record_pressed_key locks the same non-recursive mutex and erases from
  // the map; calling it from a loop under the lock would deadlock.
  std::vector<std::pair<PressedKey, std::uint64_t>> entries;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    entries.assign(r.keys.begin(), r.keys.end());
  }
  if (entries.empty()) return;
  const std::uint64_t now = platform::monotonic_ms();
  for (auto& [key, pressed_at] : entries) {
    if (!force) {
      // The times are unsigned, so a press time later than now must count as 0 instead of wrapping
      // to a huge value.
      std::uint64_t held = now > pressed_at ? now - pressed_at : 0;
      if (held < kStuckKeyTimeoutMs) continue;
    }
    // Forgotten before its key-up is queued, so a later pass does not send the same release again.
    record_pressed_key(key, false);
    // The key is captured by value, since the local list may be gone when the main queue runs
    // this.
    platform::dispatch_async_main([key = key] { post_key_event(key); });
  }
}

void fix_key_down_timeout_at_exit() {
  // exchange sets the flag and returns its old value in one step, so just one caller gets past
  // even if two arrive together.
  if (fixed_once().exchange(true)) return;
  release_pressed_keys(true);
  LOG_INFO(kTarget, "fix_key_down_timeout_at_exit");
}

void post_key_event(PressedKey key) {
  if (key.tag == PressedKey::Tag::Raw) {
    vollan::post_simulated_event(
        vollan::InputEventType::key_up(vollan::PhysicalKey::raw(key.kind, key.code)));
    return;
  }
  auto input_key = key_of_code(key.value);
  if (!input_key) return;
  {
    // The guard lives only in this block, so the simulator is unlocked again before the log line
    // is written.
    vollan::LockedInputSimulator sim;
    std::uint16_t code = vollan::virtual_key_code(*sim, *input_key);
    if (sim->event_source) {
      auto event = platform::input_events().create_keyboard_event(sim->event_source.get(), code, false);
      if (event)
        vollan::post_marked_event(sim->modifier_flags, sim->flags_ignored, std::move(event), code);
    }
  }
  LOG_DEBUG(kTarget, "Fixed {} timeout", vollan::debug_string(*input_key));
}

}  // namespace service
