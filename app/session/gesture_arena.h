// The arena in which touch gesture recognizers compete for each pointer (enter, hold open
// past release, release, accept, reject), and the router of each pointer's further events.
#pragma once
#include <QPointF>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

enum class PointerDeviceKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };

struct GesturePointerEvent {
  enum class Type { down, move, up, cancel };
  Type type = Type::down;
  int pointer = 0;  // unique per contact, never reused
  PointerDeviceKind kind = PointerDeviceKind::touch;
  int buttons = 1;
  QPointF position;  // global, logical pixels
  QPointF localPosition;
  QPointF delta;  // since this pointer's last event
};

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena;

// A member's place in one pointer's arena.
class GestureArenaEntry {
 public:
  GestureArenaEntry(GestureArena* arena, int pointer, GestureArenaMember* member)
      : arena_(arena), pointer_(pointer), member_(member) {}
  void resolve(GestureDisposition d);
  int pointer() const { return pointer_; }

 private:
  GestureArena* arena_;
  int pointer_;
  GestureArenaMember* member_;
};

// One arena per pointer: members join while the pointer goes down; the arena closes
// after the down, is swept at the up (the first member wins) unless a member holds it
// open, and a lone remaining member wins once the current event is done.
class GestureArena {
 public:
  std::shared_ptr<GestureArenaEntry> add(int pointer, GestureArenaMember* member);
  void close(int pointer);
  void sweep(int pointer);
  void hold(int pointer);
  void release(int pointer);
  void resolve(int pointer, GestureArenaMember* member, GestureDisposition d);
  // Default wins queued during an event (run after it).
  void flush();
  bool empty() const { return arenas_.empty(); }
  void forget(GestureArenaMember* member);

 private:
  struct State {
    std::vector<GestureArenaMember*> members;
    bool isOpen = true, isHeld = false, hasPendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void tryToResolve(int pointer, State& s);
  void resolveInFavorOf(int pointer, GestureArenaMember* member);
  std::map<int, State> arenas_;
  std::vector<int> pendingDefault_;
};

// Each pointer's further events go to the handlers that track it, in the order they
// started; a handler removed during an event is skipped.
class PointerRouter {
 public:
  using Handler = std::function<void(const GesturePointerEvent&)>;
  void add(int pointer, const void* owner, Handler h);
  void remove(int pointer, const void* owner);
  void route(const GesturePointerEvent& e);
  void clear(int pointer) { routes_.erase(pointer); }
  bool empty() const { return routes_.empty(); }

 private:
  std::map<int, std::vector<std::pair<const void*, std::shared_ptr<Handler>>>> routes_;
};

struct GestureBinding {
  GestureArena arena;
  PointerRouter router;
};

}  // namespace kestrune
