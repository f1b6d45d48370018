// Where the session's cursor, canvas and input models plug into the event handling. The
// defaults do what a session without those models needs: nothing, and no relative mouse.
#pragma once
#include <QString>
#include <nlohmann/json.hpp>

#include "runtime/future.h"

namespace kestrune {

class SessionHooks {
 public:
  virtual ~SessionHooks() = default;
  // A remote-desktop session starts: its peer id for the cursor and canvas models.
  virtual void setPeerId(const QString& peerId) { (void)peerId; }
  // Cursor model.
  virtual void setCurrentCursorId(const nlohmann::json& id) { (void)id; }
  virtual Future<void> updateCursorData(const nlohmann::json& e) {
    (void)e;
    return Future<void>::ready();
  }
  virtual void updateCursorId() {}
  virtual Future<void> updateCursorPosition(const nlohmann::json& e, const QString& peerId) {
    (void)e, (void)peerId;
    return Future<void>::ready();
  }
  virtual void updateDisplayOrigin(double x, double y, bool updateCursorPos) { (void)x, (void)y, (void)updateCursorPos; }
  virtual void clearCursor() {}
  // Canvas model.
  virtual Future<void> updateViewStyle(bool refreshMousePos) {
    (void)refreshMousePos;
    return Future<void>::ready();
  }
  virtual Future<void> updateScrollStyle() { return Future<void>::ready(); }
  virtual Future<void> initializeEdgeScrollEdgeThickness() { return Future<void>::ready(); }
  virtual void tryUpdateScrollStyle(int delayMs) { (void)delayMs; }
  // Stores the view of the shown display (the session UI option "canvas").
  virtual Future<void> storeCanvas(int currentDisplay) {
    (void)currentDisplay;
    return Future<void>::ready();
  }
  virtual void clearCanvas() {}
  // Input model.
  virtual bool relativeMouseMode() const { return relativeMouseMode_; }
  virtual void setRelativeMouseMode(bool on) { relativeMouseMode_ = on; }
  virtual Future<void> updateKeyboardMode() { return Future<void>::ready(); }
  virtual void updateTrackpadSpeed() {}
  virtual void exitRelativeMouseModeWithKeyRelease() { setRelativeMouseMode(false); }
  virtual void updatePointerLockCenter() {}
  virtual void resetModifiers() {}
  virtual void disposeRelativeMouseMode() { relativeMouseMode_ = false; }

 protected:
  bool relativeMouseMode_ = false;
};

}  // namespace kestrune
