// Setting controls shared by the settings window, the session dialogs, the server dialog
// and the home page: the defaults of new sessions, the image-quality and frame-rate
// sliders, the server configuration's import and export, the trackpad-speed slider and an
// icon button that turns once around when pressed.
#pragma once
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/debouncer.h"
#include "common/env.h"
#include "common/server_config_store.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;
class QVariantAnimation;

namespace kestrune {

class AppInstance;

// A mutable holder of one value that a dialog and the control it hosts share.
template <class T>
struct SimpleWrapper {
  T value;
};

// (label key, user-default option key) of the on/off defaults of new sessions, in order.
QList<QPair<QString, QString>> otherDefaultSettings();

inline constexpr double kQualityDefault = 50, kFpsDefault = 30;

// The quality row ("More" widens it to 10-2000) and, when shown, the frame-rate row; each
// setter runs 1 s after its slider last moved. A missing setter disables its slider.
class CustomImageQualityWidget : public QWidget {
  Q_OBJECT
 public:
  using Setter = std::function<void(double)>;
  CustomImageQualityWidget(Setter fpsSetter, Setter qualitySetter, bool showFps, bool showMoreQuality,
                           double initialFps, double initialQuality, const TranslateFn& tr, QWidget* parent = nullptr);

  double quality() const { return qualityDebounce_.value(); }
  double fps() const { return fpsDebounce_.value(); }
  bool moreChecked() const { return more_; }
  QSlider* qualitySlider() const { return qualitySlider_; }
  QSlider* fpsSlider() const { return fpsSlider_; }
  QCheckBox* moreBox() const { return moreBox_; }
  bool isPending() const { return qualityDebounce_.isPending() || fpsDebounce_.isPending(); }

  void setQuality(double v);
  void setFps(double v);
  void onMoreChanged(bool on);

 private:
  void showQuality();
  Setter fpsSetter_, qualitySetter_;
  bool more_ = false;
  Debouncer<double> qualityDebounce_, fpsDebounce_;
  QSlider* qualitySlider_ = nullptr;
  QSlider* fpsSlider_ = nullptr;
  QLabel* qualityText_ = nullptr;
  QLabel* fpsText_ = nullptr;
  QCheckBox* moreBox_ = nullptr;
};

CustomImageQualityWidget* customImageQualityWidget(CustomImageQualityWidget::Setter fpsSetter,
                                                   CustomImageQualityWidget::Setter qualitySetter, bool showFps,
                                                   bool showMoreQuality, double initialFps, double initialQuality,
                                                   const TranslateFn& tr);
// Both sliders over the user-default options "custom_image_quality" and "custom-fps"; an
// option fixed by the deployment cannot be moved.
CustomImageQualityWidget* customImageQualitySetting(AppInstance& app);

// A slider from 10 to 1000 % and a number field; the holder follows within those limits,
// onDebouncer runs 1 s after the last change.
class TrackpadSpeedWidget : public QWidget {
  Q_OBJECT
 public:
  TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, std::function<void(int)> onDebouncer = {},
                      QWidget* parent = nullptr);
  QSlider* slider() const { return slider_; }
  QLineEdit* field() const { return field_; }
  // Submitting the number field: an integer updates, anything else changes nothing.
  void submit();
  void update(int speed);

 private:
  std::shared_ptr<SimpleWrapper<int>> value_;
  std::function<void(int)> onDebouncer_;
  Debouncer<int> debouncerSpeed_;
  QSlider* slider_;
  QLineEdit* field_;
};

// Export: the four trimmed fields as the server-configuration text to the clipboard;
// import: the clipboard's text through importConfig.
QList<QWidget*> ServerConfigImportExportWidgets(const ServerConfigFields& fields, const ServerConfigErrors& errors,
                                                const ServerConfigBackend& backend);

// An icon button that turns one full turn (200 ms) on every press, then runs onPressed.
class AnimatedRotationWidget : public QWidget {
  Q_OBJECT
 public:
  AnimatedRotationWidget(std::function<void()> onPressed, std::function<void(bool)> onHover, QWidget* child,
                         QWidget* parent = nullptr);
  int turns() const { return turns_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  std::function<void()> onPressed_;
  std::function<void(bool)> onHover_;
  QPointer<QWidget> child_;
  int turns_ = 0;
  double angle_ = 0;
  QVariantAnimation* spin_;
};

}  // namespace kestrune
