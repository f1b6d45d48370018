#include "session/pointer_capture.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/kr_platform_channel.h"

namespace kestrune {

PointerCapture::PointerCapture(QObject* parent) : QObject(parent) {}

PointerCapture::~PointerCapture() { release(); }

QString PointerCapture::name() const { return KrPlatformChannel::kChannelName; }

Future<QVariant> PointerCapture::invokeMethod(const QString& method, const QVariant&) {
  Promise<QVariant> p;
  // Answers come on a later turn, as a host's would.
  if (method == QLatin1String("enableNativeRelativeMouseMode")) {
    const bool ok = grab();
    QTimer::singleShot(0, this, [p, ok] { p.resolve(QVariant(ok)); });
  } else if (method == QLatin1String("disableNativeRelativeMouseMode")) {
    release();
    QTimer::singleShot(0, this, [p] { p.resolve(QVariant()); });
  } else {
    QTimer::singleShot(0, this, [p] { p.reject(std::make_exception_ptr(std::runtime_error("notImplemented"))); });
  }
  return p.future();
}

bool PointerCapture::grab() {
  QWidget* w = target_;
  if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0) return false;
  if (grabbed_ && grabbed_ != w) release();
  if (!grabbed_) {
    grabbed_ = w;
    w->installEventFilter(this);
    w->grabMouse(Qt::BlankCursor);
  }
  centre_ = w->mapToGlobal(w->rect().center());
  const QPoint now = QCursor::pos();
  if (w->rect().contains(w->mapFromGlobal(now))) {
    // Over the view already: moves count from here, the pointer goes back once it strays.
    last_ = now;
    settling_ = false;
  } else {
    last_ = centre_;
    settling_ = true;
    sinceGrab_.start();
    QCursor::setPos(centre_);
  }
  return true;
}

void PointerCapture::release() {
  if (!grabbed_) return;
  QWidget* w = grabbed_;
  grabbed_ = nullptr;
  w->removeEventFilter(this);
  w->releaseMouse();
}

bool PointerCapture::eventFilter(QObject* watched, QEvent* event) {
  if (watched != grabbed_) return false;
  switch (event->type()) {
    case QEvent::MouseMove: {
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (settling_) {
        // Moves from before the capture may still come in until the first warp lands.
        if (at == centre_ || sinceGrab_.elapsed() > kSettleMs) settling_ = false;
        if (settling_ || at == centre_) break;
      }
      const QPoint d = at - last_;
      last_ = at;
      if (d.isNull()) break;
      const QPoint off = at - centre_;
      const int reach = std::max(8, std::min(grabbed_->width(), grabbed_->height()) / 4);
      if (std::abs(off.x()) > reach || std::abs(off.y()) > reach) {
        // The display server may merge the warp's own move with later ones: the pointer
        // is taken to be at the centre from now on.
        QCursor::setPos(centre_);
        last_ = centre_;
      }
      if (handler_) handler_(QStringLiteral("onMouseDelta"), QVariantMap{{"dx", d.x()}, {"dy", d.y()}});
      break;
    }
    case QEvent::Resize:
    case QEvent::Move:
      if (grabbed_) centre_ = grabbed_->mapToGlobal(grabbed_->rect().center());
      break;
    case QEvent::Hide:
      // A hidden view cannot hold the pointer; the session hears of it as a lost capture.
      release();
      if (lost_) lost_();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace kestrune
