// Pointer-lock mouse mode of a session: the host captures the pointer and reports raw
// movement, which goes to the peer as relative moves; buttons go as plain presses.
#pragma once
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/input_model.h"
#include "platform/relative_mouse_accumulator.h"
#include "runtime/observable.h"

namespace kestrune {

class MethodChannel;
class RelativeMouseModel;

// Shared by the sessions of one window: the host channel and who holds the native mode.
struct RelativeMouseWindowState {
  MethodChannel* hostChannel = nullptr;
  QPointer<RelativeMouseModel> activeNativeModel;
};

struct RelativeMouseEnv {
  RelativeMouseWindowState* window = nullptr;
  std::function<void(const QString&)> sendMouse;  // to the core; throws on failure
  std::function<void(const QString& key)> toast;  // the translation key of a tip
  std::function<std::optional<QRectF>()> windowFrame;  // none for the main window
  std::function<bool(int x, int y)> setCursorPos;      // QCursor::setPos when empty
  std::function<void(bool blank)> setBlankCursor;
  std::function<int(const QString&, const QString&)> versionCmp;
  std::function<double()> viewHeight;  // the view's logical height; the frame holds the title bar above it
  // Runs before the host is asked to capture the pointer (tells it which view holds it).
  std::function<void()> beforeNativeEnable;
};

class RelativeMouseModel : public QObject, public RelativeMouseHooks {
  Q_OBJECT
 public:
  RelativeMouseModel(InputModel* input, RelativeMouseEnv env, QObject* parent = nullptr);
  ~RelativeMouseModel() override;

  bool isSupported() const override;
  bool setRelativeMouseMode(bool on) override;
  bool handleKeyEvent(const InputKeyEvent& e, bool alt, bool command, bool ctrl) override;
  bool handleRelativeMouseMove(QPointF local) override;
  void sendRelativeMouseButton(const nlohmann::json& map) override;
  void updatePointerRegionTopLeftGlobal(const InputPointerEvent& e) override;
  void updateImageViewSize(QSizeF size) override;
  void updatePointerLockCenter() override;
  void onEnterOrLeaveImage(bool enter) override;
  void onWindowBlur() override;
  void onWindowFocus() override;
  void dispose() override;

  // A call of the host on the window's channel ("onMouseDelta" {"dx", "dy"}).
  static void handleHostCall(RelativeMouseWindowState& w, const QString& method, const QVariantMap& args);
  void sendRelativeMouseMove(double dx, double dy);
  static int edgeThreshold(QSizeF size);

  bool enabled() const { return input_->relativeMouseMode.get(); }
  bool holdsNativeMode() const { return env_.window && env_.window->activeNativeModel == this; }
  std::optional<QPointF> pointerLockCenterScreen;
  std::optional<QPointF> pointerLockCenterLocal;
  int pendingDx = 0, pendingDy = 0;
  const RelativeMouseAccumulator& accumulator() const { return accumulator_; }
  bool skipNextDelta = false;
  int recenterTries = 0;

 private:
  bool send(nlohmann::ordered_json m, bool disableOnError = true, bool bypassKeyboardPerm = false);
  void completeEnable();
  Future<bool> enableNative();
  void disableNative();
  void disableWithCleanup();
  void performCleanupCore();
  void resetState();
  void flushPendingDelta();
  void recenterIfNearEdge();
  void recenterMouse(int attempt = 0);
  void ensurePointerLockEngaged();
  void onNativeMouseDelta(int dx, int dy);

  QPointer<InputModel> input_;
  RelativeMouseEnv env_;
  RelativeMouseAccumulator accumulator_;
  std::optional<QPointF> pointerRegionTopLeftGlobal_;
  std::optional<QPointF> lastPointerPosition_;
  std::optional<QSizeF> imageViewSize_;
  bool isRecentering_ = false;
  int enableRequestId_ = 0;
  QTimer flushTimer_;
  bool disposed_ = false;
};

}  // namespace kestrune
