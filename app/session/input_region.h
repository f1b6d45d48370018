// Feeds the Qt events of the remote image view to the session's input model: mouse
// presses, moves, hovers and wheel, trackpad scrolls and pinches, keys, and entering or
// leaving the image. Over a camera picture only hovering moves the view (scroll-auto);
// nothing reaches the peer.
#pragma once
#include <QObject>
#include <QSet>
#include <QPointF>
#include <QPointer>
#include <optional>

namespace kestrune {

class InputModel;

class InputRegion : public QObject {
  Q_OBJECT
 public:
  enum class Kind { remote, camera };
  // Watches `view` (its focus policy becomes strong, mouse tracking on) for `model`.
  InputRegion(QWidget* view, InputModel* model, Kind kind = Kind::remote);
  ~InputRegion() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool cameraEvent(QEvent* event);
  QPointer<QWidget> view_;
  QPointer<InputModel> model_;
  Kind kind_;
  std::optional<QPointF> lastPointer_;  // the last place the pointer was seen over the view
  double trackpadScale_ = 1.0;
  // Keys pressed while this view had the keyboard: a release of any other key (its press
  // went to a dialog over the view, say) is not the peer's.
  QSet<int> down_;
  bool focused_ = false;
};

}  // namespace kestrune
