// Scaled session pictures painted by our own scaler look as QPainter's smooth drawImage
// makes them (within rounding), stay inside the clip, and anything the scaler does not
// take is left to QPainter.
#include <QPainter>
#include <QWidget>
#include <QtTest>
#include <functional>

#include "models/frame_paint.h"

using namespace kestrune;

namespace {

// Sharp edges everywhere: a wrong neighbour or an edge pixel off by one shows at once.
QImage pattern(QSize size, QImage::Format format = QImage::Format_RGB32) {
  QImage img(size, format);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      img.setPixel(x, y, qRgb((x * 37) & 255, (y * 53) & 255, ((x ^ y) * 29) & 255));
  return img;
}

constexpr QRgb kUntouched = 0xff123456;

// Paints `src` into a fresh 300x200 picture through `paint`, with the painter set as the
// image view sets it: clip first (device pixels), then origin and scale, smoothing on.
QImage paintWith(const QImage& src, QPointF origin, double scale, const QRect& clip,
                 const std::function<void(QPainter&, const QRectF&, const QImage&)>& paint) {
  QImage out(300, 200, QImage::Format_RGB32);
  out.fill(kUntouched);
  QPainter p(&out);
  if (!clip.isNull()) p.setClipRect(clip);
  p.translate(origin);
  p.scale(scale, scale);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  paint(p, QRectF(QPointF(0, 0), QSizeF(src.size())), src);
  return out;
}

void qtDraw(QPainter& p, const QRectF& target, const QImage& src) { p.drawImage(target, src); }

int maxChannelDifference(const QImage& a, const QImage& b, QPoint* where) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      if (d > worst) worst = d, *where = QPoint(x, y);
    }
  return worst;
}

// A widget that paints a picture as the image view does, fast or through QPainter alone.
class FrameWidget : public QWidget {
 public:
  FrameWidget(QImage src, bool fast) : src_(std::move(src)), fast_(fast) {
    resize(260, 170);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.translate(3.5, 2);
    p.scale(0.6, 0.6);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target(QPointF(0, 0), QSizeF(src_.size()));
    fast_ ? paintFrame(p, target, src_) : p.drawImage(target, src_);
  }

 private:
  QImage src_;
  bool fast_;
};

}  // namespace

class FramePaintTest : public QObject {
  Q_OBJECT
 private slots:
  void matchesQPainter_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("clip");
    const QRect none;
    QTest::newRow("two thirds, whole") << QSize(420, 280) << QPointF(0, 0) << 2.0 / 3 << none;
    QTest::newRow("two thirds, clipped inside") << QSize(420, 280) << QPointF(0, 0) << 2.0 / 3 << QRect(97, 31, 61, 140);
    QTest::newRow("clip over the right and bottom edges")
        << QSize(420, 280) << QPointF(0, 0) << 2.0 / 3 << QRect(250, 150, 50, 50);
    QTest::newRow("offset by fractions") << QSize(401, 263) << QPointF(13.25, 7.5) << 0.5625 << none;
    QTest::newRow("a third") << QSize(899, 599) << QPointF(0, 0) << 1.0 / 3 << none;
    QTest::newRow("enlarged") << QSize(120, 90) << QPointF(4, 3) << 1.75 << QRect(0, 0, 150, 100);
    QTest::newRow("picture smaller than the clip") << QSize(100, 60) << QPointF(20, 30) << 0.8 << QRect(0, 0, 300, 200);
  }
  void matchesQPainter() {
    QFETCH(QSize, size);
    QFETCH(QPointF, origin);
    QFETCH(double, scale);
    QFETCH(QRect, clip);
    const QImage src = pattern(size);
    const QImage want = paintWith(src, origin, scale, clip, qtDraw);
    const QImage got = paintWith(src, origin, scale, clip, paintFrame);
    QPoint at;
    const int d = maxChannelDifference(want, got, &at);
    QVERIFY2(d <= 2, qPrintable(QString("off by %1 at %2,%3: %4 instead of %5")
                                    .arg(d)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(got.pixel(at), 8, 16)
                                    .arg(want.pixel(at), 8, 16)));
    // Nothing outside the clip is written.
    if (!clip.isNull())
      for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
          if (!clip.contains(x, y)) QCOMPARE(got.pixel(x, y), kUntouched);
  }

  // A widget painted over part of a larger picture: only its update area, at its place.
  void widgetPaintKeepsToItsArea_data() {
    QTest::addColumn<QRegion>("area");
    QTest::newRow("whole") << QRegion(0, 0, 260, 170);
    QTest::newRow("part") << QRegion(37, 21, 150, 90);
    QTest::newRow("two parts") << QRegion(0, 0, 40, 40) + QRegion(100, 100, 60, 50);
  }
  void widgetPaintKeepsToItsArea() {
    QFETCH(QRegion, area);
    const QImage src = pattern(QSize(420, 280));
    auto shot = [&](bool fast) {
      FrameWidget w(src, fast);
      QImage out(300, 200, QImage::Format_RGB32);
      out.fill(kUntouched);
      w.render(&out, QPoint(11, 7), area, {});
      return out;
    };
    const QImage want = shot(false), got = shot(true);
    QPoint at;
    QVERIFY2(maxChannelDifference(want, got, &at) <= 2, qPrintable(QString("at %1,%2").arg(at.x()).arg(at.y())));
    QCOMPARE(got.pixel(5, 5), kUntouched);
  }

  // A picture of twice the pixels per point (a Retina screen's backing store).
  void doubleDensityDevice() {
    const QImage src = pattern(QSize(420, 280));
    auto paint = [&](const std::function<void(QPainter&, const QRectF&, const QImage&)>& draw) {
      QImage out(600, 400, QImage::Format_RGB32);
      out.setDevicePixelRatio(2);
      out.fill(kUntouched);
      QPainter p(&out);
      p.setClipRect(QRect(20, 10, 200, 150));
      p.translate(1.25, 0.5);
      p.scale(2.0 / 3, 2.0 / 3);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      draw(p, QRectF(0, 0, 420, 280), src);
      return out;
    };
    const QImage want = paint(qtDraw), got = paint(paintFrame);
    QPoint at;
    QVERIFY2(maxChannelDifference(want, got, &at) <= 2, qPrintable(QString("at %1,%2").arg(at.x()).arg(at.y())));
  }

  // Rows of the picture that are longer than its width (a view into a larger buffer).
  void paddedRowsAreRead() {
    const QImage whole = pattern(QSize(500, 300));
    const QImage view(whole.constBits() + 4 * 30, 400, 300, whole.bytesPerLine(), QImage::Format_RGB32);
    QImage out(300, 200, QImage::Format_RGB32), want(300, 200, QImage::Format_RGB32);
    out.fill(kUntouched);
    QVERIFY(scaleBilinear(out, out.rect(), view, QRectF(0, 0, 300, 225)));
    want.fill(kUntouched);
    QPainter p(&want);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, 300, 225), view);
    p.end();
    QPoint at;
    QVERIFY(maxChannelDifference(want, out, &at) <= 2);
  }

  // What the scaler does not take goes to QPainter unchanged.
  void otherCasesAreQPaintersOwn_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("translucent picture") << "argb";
    QTest::newRow("turned painter") << "rotate";
    QTest::newRow("no smoothing") << "fast";
    QTest::newRow("clip of two rectangles") << "region";
    QTest::newRow("half opacity") << "opacity";
  }
  void otherCasesAreQPaintersOwn() {
    QFETCH(QString, what);
    QImage src = pattern(QSize(200, 150), what == "argb" ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (what == "argb") src.setPixel(5, 5, qRgba(10, 20, 30, 40));
    auto paint = [&](const std::function<void(QPainter&, const QRectF&, const QImage&)>& draw) {
      QImage out(300, 200, QImage::Format_RGB32);
      out.fill(kUntouched);
      QPainter p(&out);
      if (what == "region") p.setClipRegion(QRegion(0, 0, 50, 50) + QRegion(100, 100, 50, 50));
      if (what == "rotate") p.rotate(10);
      if (what == "opacity") p.setOpacity(0.5);
      p.scale(0.7, 0.7);
      p.setRenderHint(QPainter::SmoothPixmapTransform, what != "fast");
      draw(p, QRectF(0, 0, 200, 150), src);
      return out;
    };
    QCOMPARE(paint(paintFrame), paint(qtDraw));
  }
};

QTEST_MAIN(FramePaintTest)
#include "frame_paint_test.moc"
