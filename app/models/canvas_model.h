// Where a session's remote image lies in the window and at which scale: view styles,
// scroll styles (scroll-auto, scroll bars, edge scroll) and the window chrome around it.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <stdexcept>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "runtime/task.h"

namespace kestrune {

// The inputs of the scale rule, compared to two decimals of the view size.
struct ViewStyle {
  QString style;
  double width = 1080.0;
  double height = 720.0;
  int displayWidth = 1080;
  int displayHeight = 720;

  static ViewStyle defaultViewStyle() { return ViewStyle{}; }
  static qint64 double2Int(double v) { return qRound64(v * 100); }
  bool operator==(const ViewStyle& o) const {
    return style == o.style && displayWidth == o.displayWidth && displayHeight == o.displayHeight &&
           double2Int(width) == double2Int(o.width) && double2Int(height) == double2Int(o.height);
  }
  // Adaptive fits the display into the view; everything else starts at 1.
  double scale() const;
};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
QString scrollStyleName(ScrollStyle s);
// Throws std::invalid_argument for a text that names no style.
ScrollStyle scrollStyleFromString(const QString& text);
enum class EdgeScrollState { inactive, armed, active };

// One scroll view's position as the view reports it.
class ScrollController {
 public:
  struct Position {
    std::function<double()> pixels;
    std::function<double()> maxScrollExtent;
    std::function<double()> viewport;
    std::function<void(double)> jumpTo;
  };
  void attach(Position p) { pos_ = std::move(p); }
  void detach() { pos_.reset(); }
  bool hasClients() const { return pos_.has_value(); }
  double pixels() const { return pos_ ? pos_->pixels() : 0; }
  double maxScrollExtent() const { return pos_ ? pos_->maxScrollExtent() : 0; }
  double viewport() const { return pos_ ? pos_->viewport() : 0; }
  void jumpTo(double v) const {
    if (pos_) pos_->jumpTo(v);
  }

 private:
  std::optional<Position> pos_;
};

// Chrome of a remote window around the view area, logical pixels.
struct WindowChrome {
  static double windowBorderWidth(bool fullScreen) { return fullScreen ? 0 : 1.0; }
  static double tabBarHeight(bool fullScreen) { return fullScreen ? 0 : 28; }
  static double leftToEdge(bool fs) { return windowBorderWidth(fs); }
  static double rightToEdge(bool fs) { return windowBorderWidth(fs); }
  static double bottomToEdge(bool fs) { return windowBorderWidth(fs); }
  static double topToEdge(bool fs) { return tabBarHeight(fs) + windowBorderWidth(fs); }
};

// What the canvas reads and calls outside itself; every member may be left empty.
struct CanvasEnv {
  std::function<Future<std::optional<QString>>()> getViewStyle;
  std::function<Future<std::optional<QString>>()> getScrollStyle;
  std::function<Future<std::optional<int32_t>>()> getEdgeScrollEdgeThickness;
  // The session option "custom_scale_percent".
  std::function<Future<std::optional<QString>>()> getCustomScalePercent;
  std::function<Future<void>(const QString& key, const QString& value)> setUiOption;
  std::function<QSizeF()> windowSize;
  // The view area itself when the view knows it; the window less its chrome otherwise.
  std::function<QSizeF()> viewArea;
  std::function<bool()> fullScreen;
  std::function<double()> devicePixelRatio;
  // The shown display rectangle, in the peer's screen coordinates.
  std::function<std::optional<QRect>()> displayRect;
  std::function<bool()> cursorEmbedded;
  std::function<bool()> keyboardPermission;
  std::function<void(bool)> setRemoteCursorMoved;
  std::function<void()> refreshMousePos;
  // The main window moves the system pointer; true when it could.
  std::function<Future<bool>(int dx, int dy)> bumpMouse;
};

class CanvasModel;

// Keeps scrolling, one step a frame, where the system pointer cannot be pushed back.
class EdgeScrollFallbackState : public QObject {
  Q_OBJECT
 public:
  explicit EdgeScrollFallbackState(CanvasModel* canvas);
  void start();
  void stop();
  bool isRunning() const { return timer_.isActive(); }
  // One frame, `elapsedUs` since the ticker started.
  void emitTick(qint64 elapsedUs);
  QPointF velocity;

 private:
  CanvasModel* canvas_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastTickUs_ = 0;
  bool isFirstTick_ = true;
};

class CanvasModel : public QObject {
  Q_OBJECT
 public:
  explicit CanvasModel(CanvasEnv env, QObject* parent = nullptr);

  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  double devicePixelRatio() const { return devicePixelRatio_; }
  QSizeF size() const { return size_; }
  const ViewStyle& viewStyle() const { return viewStyle_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  int edgeScrollEdgeThickness() const { return edgeThickness_; }
  EdgeScrollState edgeScrollState() const { return edgeState_; }
  bool bumpMouseIsWorking() const { return bumpMouseIsWorking_; }
  EdgeScrollFallbackState* edgeScrollFallback() const { return fallback_; }
  Obs<bool> imageOverflow{false};
  ScrollController horizontal, vertical;
  QString id;

  QSizeF getSize() const;
  QSizeF updateSize() { return size_ = getSize(); }
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  bool cursorEmbedded() const { return env_.cursorEmbedded && env_.cursorEmbedded(); }
  // (pixels, maxScrollExtent) of the horizontal and vertical positions.
  std::pair<QPointF, QPointF> getScrollInfo() const;

  Task<void> updateViewStyle(bool refreshMousePos = true);
  Task<void> updateScrollStyle();
  Task<void> tryUpdateScrollStyle(int delayMs, std::optional<QString> style);
  void updateScrollPercent();
  void setScrollPercent(double x, double y);
  void resetOffset();
  Task<void> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int pixels);
  void initializeEdgeScrollFallback();
  void rearmEdgeScroll() { edgeState_ = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();
  void moveDesktopMouse(double x, double y);
  Task<void> edgeScrollMouse(double x, double y);
  void performEdgeScroll(QPointF delta);
  void pushScrollPositionToUI(double x, double y);
  void updateLocalCursor();
  void activateLocalCursor();
  void clear();

 signals:
  void changed();

 private:
  CanvasEnv env_;
  double x_ = 0, y_ = 0, scale_ = 1.0, devicePixelRatio_ = 1.0;
  QSizeF size_;
  double scrollX_ = 0, scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  int edgeThickness_ = 100;
  EdgeScrollState edgeState_ = EdgeScrollState::inactive;
  EdgeScrollFallbackState* fallback_ = nullptr;
  bool bumpMouseIsWorking_ = true;
  ViewStyle viewStyle_;
};

// The canvas record a session stores when it closes (session option "canvas").
QString canvasConfigText(int display, double xCursor, double yCursor, double xCanvas, double yCanvas,
                         double scale);
Future<void> setCanvasConfig(const CanvasEnv& env, int display, double xCursor, double yCursor, double xCanvas,
                             double yCanvas, double scale);

}  // namespace kestrune
