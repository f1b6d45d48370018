// The view models of one session's page: its canvas and its remote cursor, fed by the
// session object and read by the image view.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "models/input_model.h"
#include "models/session_hooks.h"
#include "runtime/future.h"

namespace kestrune {

class FFI;
class CanvasModel;
class CursorModel;
class ImageView;

class SessionView : public QObject {
  Q_OBJECT
 public:
  // `view` is the widget whose size is the view area.
  SessionView(FFI& ffi, QWidget* view, QObject* parent = nullptr);
  using MoveMouse = std::function<Future<void>(double x, double y)>;
  // What the models call of the page, filled in once the page made its parts.
  struct PageHooks {
    MoveMouse moveMouse;                            // the input model's
    std::function<void(bool)> remoteCursorMoved;    // the peer's "remote cursor moved" state
    std::function<void()> refreshMousePos;          // the input model's
    FetchRemoteWindows fetchRemoteWindows;          // the window's
    std::function<void(const QString&)> deleteCursor;  // a custom cursor the view made
  };

 private:
  // Made before the models, which read them.
  std::shared_ptr<PageHooks> hooks_ = std::make_shared<PageHooks>();

 public:
  CanvasModel* const canvas;
  CursorModel* const cursor;

  PageHooks& pageHooks() { return *hooks_; }
  // The first picture after a wait (the styles were read already): the cursor placed.
  void onFirstImage();
  // Moves the remote pointer (the input model's); the cursor model uses it.
  void setMoveMouse(MoveMouse fn) { hooks_->moveMouse = std::move(fn); }
  // The peer's "remote cursor moved" state, which the cursor and canvas models set.
  void setRemoteCursorMovedState(std::function<void(bool)> fn) { hooks_->remoteCursorMoved = std::move(fn); }
  // Session events the cursor model takes ("cursor_data", "cursor_id", "cursor_position").
  bool handleEvent(const nlohmann::json& event);
  // Stores the canvas record of that display; the session object calls it at close.
  Future<void> storeCanvas(int currentDisplay);
  void clear();

 private:
  QPointer<FFI> ffi_;
  QPointer<QWidget> view_;
};

// The session object's way into the page's canvas and cursor.
class ViewHooks : public SessionHooks {
 public:
  QPointer<SessionView> view;
  void setPeerId(const QString& peerId) override;
  void setCurrentCursorId(const nlohmann::json& id) override;
  Future<void> updateCursorData(const nlohmann::json& e) override;
  void updateCursorId() override;
  Future<void> updateCursorPosition(const nlohmann::json& e, const QString& peerId) override;
  void updateDisplayOrigin(double x, double y, bool updateCursorPos) override;
  void clearCursor() override;
  Future<void> updateViewStyle(bool refreshMousePos) override;
  Future<void> updateScrollStyle() override;
  Future<void> initializeEdgeScrollEdgeThickness() override;
  Future<void> storeCanvas(int currentDisplay) override;
  void tryUpdateScrollStyle(int delayMs) override;
  void clearCanvas() override;
};

}  // namespace kestrune
