// Frames brought into the stored picture in place: what changed is copied and reported as
// whole tiles clipped to the picture; nothing else is touched.
#include <QSignalSpy>
#include <QtTest>
#include <vector>

#include "models/frame_damage.h"
#include "models/image_model.h"

using namespace kestrune;

namespace {

constexpr int kW = 150, kH = 70;  // three tile columns (the last 22 wide), two bands (the last 6 high)

std::vector<uint8_t> picture(int w, int h, uint8_t seed) {
  std::vector<uint8_t> b(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x + seed), p[1] = uint8_t(y * 3), p[2] = uint8_t(x ^ y), p[3] = 255;
    }
  return b;
}

void setPixel(std::vector<uint8_t>& b, int w, QPoint at, uint8_t blue) { b[(size_t(at.y()) * w + at.x()) * 4] = blue; }

using Rects = QList<QRect>;

}  // namespace

class FrameDamageTest : public QObject {
  Q_OBJECT
 private slots:
  void changedTilesAreCopiedAndReported_data() {
    QTest::addColumn<QList<QPoint>>("changed");
    QTest::addColumn<bool>("everyPixel");
    QTest::addColumn<Rects>("expected");
    QTest::addColumn<int>("padding");
    for (int padding : {0, 24}) {
      const QByteArray rows = padding ? " (padded rows)" : "";
      QTest::newRow("nothing" + rows) << QList<QPoint>{} << false << Rects{} << padding;
      QTest::newRow("one pixel" + rows) << QList<QPoint>{{70, 10}} << false << Rects{{64, 0, 64, 64}} << padding;
      QTest::newRow("last corner" + rows) << QList<QPoint>{{149, 69}} << false << Rects{{128, 64, 22, 6}} << padding;
      QTest::newRow("two tiles apart" + rows)
          << QList<QPoint>{{1, 1}, {140, 63}} << false << Rects{{0, 0, 64, 64}, {128, 0, 22, 64}} << padding;
      QTest::newRow("neighbours in one rectangle" + rows)
          << QList<QPoint>{{1, 1}, {70, 60}} << false << Rects{{0, 0, 128, 64}} << padding;
      QTest::newRow("two bands" + rows)
          << QList<QPoint>{{1, 1}, {1, 65}} << false << Rects{{0, 0, 64, 64}, {0, 64, 64, 6}} << padding;
      QTest::newRow("every pixel" + rows) << QList<QPoint>{} << true << Rects{{0, 0, kW, kH}} << padding;
    }
  }
  void changedTilesAreCopiedAndReported() {
    QFETCH(QList<QPoint>, changed);
    QFETCH(bool, everyPixel);
    QFETCH(Rects, expected);
    QFETCH(int, padding);
    const auto before = picture(kW, kH, 0);
    auto after = everyPixel ? picture(kW, kH, 1) : before;
    for (QPoint p : changed) setPixel(after, kW, p, 7);
    // The stored picture may have longer rows than the frame; the padding stays untouched.
    const size_t stride = size_t(kW) * 4 + size_t(padding);
    std::vector<uint8_t> stored(stride * kH, 0xAB);
    for (int y = 0; y < kH; ++y) std::memcpy(&stored[y * stride], &before[size_t(y) * kW * 4], size_t(kW) * 4);

    const QRegion got = copyChangedPixels(stored.data(), stride, after.data(), size_t(kW) * 4, kW, kH);

    QRegion want;
    for (const QRect& r : expected) want += r;
    QVERIFY2(got.xored(want).isEmpty(), qPrintable(QString("changed area %1 rectangles, bounding (%2,%3 %4x%5)")
                                                       .arg(got.rectCount())
                                                       .arg(got.boundingRect().x())
                                                       .arg(got.boundingRect().y())
                                                       .arg(got.boundingRect().width())
                                                       .arg(got.boundingRect().height())));
    QVERIFY(got.rectCount() >= int(expected.size()));  // tiles apart stay apart
    for (int y = 0; y < kH; ++y) {
      QVERIFY2(std::memcmp(&stored[y * stride], &after[size_t(y) * kW * 4], size_t(kW) * 4) == 0,
               qPrintable(QString("row %1 differs from the frame").arg(y)));
      for (int i = 0; i < padding; ++i) QCOMPARE(stored[y * stride + size_t(kW) * 4 + i], uint8_t(0xAB));
    }
  }

  // A large frame is compared in runs of bands on several threads: every band, at the
  // seams between runs too, is copied and reported once.
  void largeFrameChangesAreFoundInEveryBand() {
    constexpr int w = 1500, h = 1030;  // 17 bands, the last 6 rows high
    const auto before = picture(w, h, 0);
    auto after = before;
    QRegion want;
    for (int band = 0; band * kDamageTile < h; ++band) {
      const int first = band * kDamageTile, last = std::min(h, first + kDamageTile) - 1;
      const int x = (band * 389) % w;
      setPixel(after, w, {x, band % 2 ? first : last}, uint8_t(before[(size_t(first) * w + x) * 4] + 1));
      want += QRect(x / kDamageTile * kDamageTile, first, kDamageTile, last - first + 1).intersected(QRect(0, 0, w, h));
    }
    auto stored = before;
    const QRegion got = copyChangedPixels(stored.data(), size_t(w) * 4, after.data(), size_t(w) * 4, w, h);
    QVERIFY(got.xored(want).isEmpty());
    QCOMPARE(got.rectCount(), want.rectCount());
    QVERIFY(stored == after);
  }

  void modelReportsWhatEachFrameChanged() {
    ImageModel m;
    QSignalSpy shown(&m, &ImageModel::imageChanged);
    auto frame = picture(kW, kH, 0);
    QVERIFY(m.onRgba(0, frame.data(), frame.size(), kW, kH));
    QCOMPARE(m.changedRegion(0), QRegion(0, 0, kW, kH));  // a first picture is new everywhere

    QVERIFY(m.onRgba(0, frame.data(), frame.size(), kW, kH));
    QVERIFY(m.changedRegion(0).isEmpty());
    QCOMPARE(shown.count(), 2);  // a frame that changed nothing is still a frame shown

    // A copy someone holds (a screenshot, a painter) keeps the pixels it had.
    const QImage held = m.image(0);
    setPixel(frame, kW, {5, 5}, 9);
    QVERIFY(m.onRgba(0, frame.data(), frame.size(), kW, kH));
    QCOMPARE(m.changedRegion(0), QRegion(0, 0, 64, 64));
    QCOMPARE(qBlue(m.image(0).pixel(5, 5)), 9);
    QCOMPARE(held.pixel(5, 5), QImage(picture(kW, kH, 0).data(), kW, kH, QImage::Format_RGB32).pixel(5, 5));

    // Another size is a new picture.
    const auto small = picture(20, 10, 3);
    QVERIFY(m.onRgba(0, small.data(), small.size(), 20, 10));
    QCOMPARE(m.changedRegion(0), QRegion(0, 0, 20, 10));
    QCOMPARE(m.image(0).size(), QSize(20, 10));
    m.clear();
    QVERIFY(m.changedRegion(0).isEmpty());
  }
};

QTEST_MAIN(FrameDamageTest)
#include "frame_damage_test.moc"
