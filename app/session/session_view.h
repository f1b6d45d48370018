// The view models of one session's page: its canvas and its remote cursor, fed by the
// session object and read by the image view.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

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

 private:
  // Made before the models, which read them.
  std::shared_ptr<MoveMouse> moveMouse_ = std::make_shared<MoveMouse>();
  std::shared_ptr<std::function<void(bool)>> remoteCursorMoved_ = std::make_shared<std::function<void(bool)>>();

 public:
  CanvasModel* const canvas;
  CursorModel* const cursor;

  // The first picture after a wait (the styles were read already): the cursor placed.
  void onFirstImage();
  // Moves the remote pointer (the input model's); the cursor model uses it.
  void setMoveMouse(MoveMouse fn) { *moveMouse_ = std::move(fn); }
  // The peer's "remote cursor moved" state, which the cursor model sets.
  void setRemoteCursorMovedState(std::function<void(bool)> fn) { *remoteCursorMoved_ = std::move(fn); }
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
