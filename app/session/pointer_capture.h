// The host side of the pointer-lock mode, done inside the application on this platform:
// the image view grabs the pointer with a blank cursor, every movement is reported as
// "onMouseDelta", and the pointer is put back at the view's centre once it strays a
// quarter of the view from it.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QVariantMap>
#include <functional>

#include "platform/method_channel.h"

class QWidget;

namespace kestrune {

class PointerCapture : public QObject, public MethodChannel {
  Q_OBJECT
 public:
  using CallHandler = std::function<void(const QString& method, const QVariantMap& args)>;
  explicit PointerCapture(QObject* parent = nullptr);
  ~PointerCapture() override;

  QString name() const override;
  // "enableNativeRelativeMouseMode" (true when the pointer was grabbed) and
  // "disableNativeRelativeMouseMode"; other methods fail as not implemented.
  Future<QVariant> invokeMethod(const QString& method, const QVariant& argument) override;

  // The widget the next capture grabs the pointer for.
  void setTarget(QWidget* target) { target_ = target; }
  // Receives the calls of the host side ("onMouseDelta" {"dx", "dy"}).
  void setCallHandler(CallHandler h) { handler_ = std::move(h); }
  // Runs when the grab ends without being asked to (the view was hidden).
  void setLostHandler(std::function<void()> h) { lost_ = std::move(h); }
  bool active() const { return grabbed_ != nullptr; }
  QPoint centre() const { return centre_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool grab();
  void release();

  QPointer<QWidget> target_;
  QPointer<QWidget> grabbed_;
  QPoint centre_;
  QPoint last_;
  bool settling_ = false;
  QElapsedTimer sinceGrab_;
  static constexpr int kSettleMs = 50;
  CallHandler handler_;
  std::function<void()> lost_;
};

}  // namespace kestrune
