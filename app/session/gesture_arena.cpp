/*
 * Decides which of several competing members gets a pointer, and passes that pointer's events to
 * the handlers registered for it. Members join with add while the arena is open; close, sweep, a
 * member's own resolve or the queue run by flush then picks one winner. An arena leaves the map
 * before its winner and losers are called, so a member that calls back in finds the matter
 * settled.
 */
#include "session/gesture_arena.h"

#include <algorithm>

namespace kestrune {

// Arena

void GestureArenaEntry::resolve(GestureDisposition d) { arena_->resolve(pointer_, member_, d); }

std::shared_ptr<GestureArenaEntry> GestureArena::add(int pointer, GestureArenaMember* member) {
  arenas_[pointer].members.push_back(member);
  return std::make_shared<GestureArenaEntry>(this, pointer, member);
}

void GestureArena::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.isOpen = false;
  tryToResolve(pointer, it->second);
}

void GestureArena::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  if (it->second.isHeld) {
    it->second.hasPendingSweep = true;
    return;
  }
  // A copy, because the arena is erased before the callbacks and they may change the map.
  const auto members = it->second.members;
  arenas_.erase(it);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer) {
  auto it = arenas_.find(pointer);
  // Holding is a flag and not a count: when several members hold the same pointer, the first
  // release ends it for all of them.
  if (it != arenas_.end()) it->second.isHeld = true;
}

void GestureArena::release(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // Cleared before the sweep, which would otherwise see the hold and only note itself as pending
  // again.
  it->second.isHeld = false;
  if (it->second.hasPendingSweep) sweep(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, GestureDisposition d) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;  // already decided
  State& s = it->second;
  if (d == GestureDisposition::rejected) {
    auto m = std::find(s.members.begin(), s.members.end(), member);
    if (m == s.members.end()) return;
    s.members.erase(m);
    member->rejectGesture(pointer);
    // Looked up afresh because rejectGesture may have resolved or erased this arena, leaving s
    // dangling.
    auto again = arenas_.find(pointer);
    if (again != arenas_.end() && !again->second.isOpen) tryToResolve(pointer, again->second);
  } else if (s.isOpen) {
    // While members can still join, the first to accept is only remembered; close acts on it.
    if (!s.eagerWinner) s.eagerWinner = member;
  } else {
    resolveInFavorOf(pointer, member);
  }
}

void GestureArena::tryToResolve(int pointer, State& s) {
  if (s.members.size() == 1) {
    // A lone member is queued, not accepted here, so it wins only when flush runs.
    pendingDefault_.push_back(pointer);
  } else if (s.members.empty()) {
    arenas_.erase(pointer);
  } else if (s.eagerWinner) {
    resolveInFavorOf(pointer, s.eagerWinner);
  }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember* member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  const auto members = it->second.members;
  arenas_.erase(it);
  for (auto* m : members)
    if (m != member) m->rejectGesture(pointer);
  member->acceptGesture(pointer);
}

void GestureArena::flush() {
  while (!pendingDefault_.empty()) {
    const int pointer = pendingDefault_.front();
    pendingDefault_.erase(pendingDefault_.begin());
    auto it = arenas_.find(pointer);
    // The arena may have been decided since it was queued.
    if (it == arenas_.end() || it->second.members.size() != 1) continue;
    auto* m = it->second.members.front();
    arenas_.erase(it);
    m->acceptGesture(pointer);
  }
}

// Takes the member out of all arenas without calling it, so none keeps a pointer to it.
void GestureArena::forget(GestureArenaMember* member) {
  for (auto it = arenas_.begin(); it != arenas_.end();) {
    auto& v = it->second.members;
    v.erase(std::remove(v.begin(), v.end(), member), v.end());
    if (it->second.eagerWinner == member) it->second.eagerWinner = nullptr;
    it = v.empty() ? arenas_.erase(it) : std::next(it);
  }
}

// Router

void PointerRouter::add(int pointer, const void* owner, Handler h) {
  routes_[pointer].emplace_back(owner, std::make_shared<Handler>(std::move(h)));
}

void PointerRouter::remove(int pointer, const void* owner) {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  auto& v = it->second;
  v.erase(std::remove_if(v.begin(), v.end(), [owner](const auto& p) { return p.first == owner; }), v.end());
  if (v.empty()) routes_.erase(it);
}

void PointerRouter::route(const GesturePointerEvent& e) {
  auto it = routes_.find(e.pointer);
  if (it == routes_.end()) return;
  const auto copy = it->second;
  for (const auto& [owner, h] : copy) {
    // Checked before each call, since an earlier handler may have removed this one; the copied
    // shared_ptr keeps a running handler alive even if it removes itself.
    auto now = routes_.find(e.pointer);
    if (now == routes_.end()) return;
    const bool still = std::any_of(now->second.begin(), now->second.end(),
                                   [&h = h](const auto& p) { return p.second == h; });
    if (still) (*h)(e);
  }
}

}  // namespace kestrune
