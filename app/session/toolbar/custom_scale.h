// The custom scale row: minus, a non-linear slider (left third 5-100 %, right two thirds
// 100-1000 %) and plus; changes show at once and reach the session 300 ms after the last.
#pragma once
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "session/toolbar/toolbar_session.h"

class QToolButton;

namespace kestrune::toolbar {

int clampCustomScalePercent(int p);
double mapPercentToPos(int percent);
int mapPosToPercent(double pos);
double snapNormalizedPos(double pos);
// A stored text as a percent: not a number (or none) reads as 100, others are clamped.
int parseCustomScalePercent(const std::optional<QString>& text);

// A value that runs its callback `delayMs` after the last change; equal values are ignored.
class Debounced : public QObject {
 public:
  Debounced(int initial, int delayMs, std::function<void(int)> apply, QObject* parent = nullptr);
  int value() const { return value_; }
  void setValue(int v);
  void cancel();
  QTimer& timer() { return timer_; }

 private:
  int value_;
  std::function<void(int)> apply_;
  QTimer timer_;
  bool cancelled_ = false;
};

// The slider's thumb: a rounded 52 x 24 rectangle that shows the value.
struct RectValueThumbShape {
  double min = 5.0;
  double max = 1000.0;
  int width = 52;
  int height = 24;
  int radius = 4;
  QString unit = "%";
  std::function<int(double)> labelBuilder{};
  QString label(double normalized) const;
  void paint(QPainter& p, QPointF center, double normalized, QColor color) const;
};

class ScaleSlider : public QSlider {
 public:
  explicit ScaleSlider(QWidget* parent = nullptr);
  RectValueThumbShape thumb;
  double normalized() const { return double(value()) / maximum(); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

class CustomScaleControls : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 300;
  CustomScaleControls(ToolbarSession* session, QWidget* parent = nullptr);
  ~CustomScaleControls() override;

  int scaleValue() const { return scaleValue_; }
  double sliderPos() const { return sliderPos_; }
  void nudgeScale(int delta);
  void onSliderChanged(double raw);
  void applyScale(int v);
  std::function<void(int)> onScaleChanged;
  Debounced& debouncer() { return debouncer_; }
  ScaleSlider* slider() const { return slider_; }
  QToolButton* minusButton() const { return minus_; }
  QToolButton* plusButton() const { return plus_; }
  // Reads the session's stored percent (done once after the first show).
  void readInitial();

 private:
  void show_(int percent, double pos);
  ToolbarSession* session_;
  int scaleValue_ = 100;
  double sliderPos_ = 0.0;
  Debounced debouncer_;
  ScaleSlider* slider_;
  QToolButton* minus_;
  QToolButton* plus_;
  bool syncing_ = false;
};

}  // namespace kestrune::toolbar
