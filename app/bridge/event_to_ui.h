// Items of the session streams.
#pragma once
#include <QString>
#include <cstdint>
#include <variant>

namespace kestrune {

struct EventToUI_Event {
  QString field0;  // a session event as JSON text, or "close"
  bool operator==(const EventToUI_Event&) const = default;
};
struct EventToUI_Rgba {
  int64_t field0;  // display whose next frame is ready
  bool operator==(const EventToUI_Rgba&) const = default;
};
struct EventToUI_Texture {
  int64_t field0;  // display drawn into a texture
  bool field1;     // true: GPU texture; false: pixel buffer
  bool operator==(const EventToUI_Texture&) const = default;
};

class EventToUI {
 public:
  using Variant = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture>;
  EventToUI(EventToUI_Event e) : v_(std::move(e)) {}  // NOLINT: each variant is an EventToUI
  EventToUI(EventToUI_Rgba r) : v_(r) {}              // NOLINT
  EventToUI(EventToUI_Texture t) : v_(t) {}           // NOLINT
  const Variant& variant() const { return v_; }
  const EventToUI_Event* event() const { return std::get_if<EventToUI_Event>(&v_); }
  const EventToUI_Rgba* rgba() const { return std::get_if<EventToUI_Rgba>(&v_); }
  const EventToUI_Texture* texture() const { return std::get_if<EventToUI_Texture>(&v_); }
  bool operator==(const EventToUI&) const = default;

 private:
  Variant v_;
};

}  // namespace kestrune
