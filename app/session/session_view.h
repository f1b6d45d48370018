// The view models of one session's page: its canvas and its remote cursor, fed by the
// session object and read by the image view.
#pragma once
#include <QObject>
#include <QPointer>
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

  CanvasModel* const canvas;
  CursorModel* const cursor;

  // The first picture after a wait: styles read again, cursor and canvas placed.
  Future<void> onFirstImage();
  // Session events the cursor model takes ("cursor_data", "cursor_id", "cursor_position").
  bool handleEvent(const nlohmann::json& event);
  // Stores the canvas record; called before the models are cleared at close.
  Future<void> storeCanvas();
  void clear();

 private:
  QPointer<FFI> ffi_;
  QPointer<QWidget> view_;
  bool hadImage_ = false;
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
  void tryUpdateScrollStyle(int delayMs) override;
  void clearCanvas() override;
};

}  // namespace kestrune
