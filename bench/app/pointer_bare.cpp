// The floor of the pointer-to-photon benchmark: a bare viewer that does no more than any
// viewer must for one pointer move. It holds the stand-in default peer's 1280x720 picture and, on
// every mouse move, puts the peer's dot where the pointer is, copies the whole frame once
// into the picture it shows and paints what changed, scaled into its window as the remote
// view scales it. No frame pacing, no core, no session.
//
//   bench_pointer_bare X Y WIDTH HEIGHT
#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_painter.h"

namespace {

constexpr int kW = 1280, kH = 720, kDot = 4;  // the dot is 9x9 around the pointer

class Viewer : public QWidget {
 public:
  explicit Viewer(QSize size)
      : painter_(kW, kH, 0), frame_(painter_.byte_size()), background_(painter_.byte_size()),
        image_(kW, kH, QImage::Format_RGB32), scale_(double(size.width()) / kW) {
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::BlankCursor);
    painter_.paint(background_.data(), 0, -1, -1);
    frame_ = background_;
    std::memcpy(image_.bits(), frame_.data(), frame_.size());
    resize(size);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    const int x = int(e->position().x() / scale_), y = int(e->position().y() / scale_);
    QRegion changed = dotArea(dotX_, dotY_);
    paintDot(dotX_, dotY_, false);
    dotX_ = x, dotY_ = y;
    paintDot(dotX_, dotY_, true);
    changed += dotArea(dotX_, dotY_);
    // The one copy: the frame into the picture shown.
    std::memcpy(image_.bits(), frame_.data(), frame_.size());
    update(changed);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(scale_ - 1) > 0.001);
    p.scale(scale_, scale_);
    p.drawImage(0, 0, image_);
  }

 private:
  QRegion dotArea(int x, int y) const {
    if (x < 0) return {};
    const int m = 2;  // smoothing reads the neighbours
    return QRect(int((x - kDot) * scale_) - m, int((y - kDot) * scale_) - m, int((2 * kDot + 1) * scale_) + 2 * m,
                 int((2 * kDot + 1) * scale_) + 2 * m);
  }
  void paintDot(int cx, int cy, bool on) {
    if (cx < 0) return;
    for (int y = std::max(0, cy - kDot); y <= std::min(kH - 1, cy + kDot); ++y)
      for (int x = std::max(0, cx - kDot); x <= std::min(kW - 1, cx + kDot); ++x) {
        const size_t at = (size_t(y) * kW + x) * 4;
        if (on) {
          frame_[at] = 0, frame_[at + 1] = 220, frame_[at + 2] = 255, frame_[at + 3] = 255;
        } else {
          std::memcpy(&frame_[at], &background_[at], 4);
        }
      }
  }

  standin::peers::FramePainter painter_;
  std::vector<uint8_t> frame_, background_;
  QImage image_;
  double scale_;
  int dotX_ = -1, dotY_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) return 2;
  Viewer v(QSize(std::atoi(argv[3]), std::atoi(argv[4])));
  v.move(std::atoi(argv[1]), std::atoi(argv[2]));
  v.show();
  return app.exec();
}
